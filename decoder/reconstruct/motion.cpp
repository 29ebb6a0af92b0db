// The source of a quadrant straddles up to four macroblocks, perhaps of two strips, so it is
// fetched as up to four rectangles.

#include "decoder/reconstruct/motion.h"

#include <algorithm>

#include "decoder/reconstruct/colour.h"
#include "decoder/reconstruct/frame_store.h"

namespace zarko {
namespace {

constexpr uint32_t pure_red = 0xFF0000;

// One side of a rectangle: it lies in one macroblock at either end.
struct extent {
  int to;    // within the target macroblock
  int from;  // from the strip's origin; it may be negative
  int length;

  int source_mb() const { return from >> 4; }
  int source_pixel() const { return from & (mb_size - 1); }
};

// The second part may be empty.
std::array<extent, 2> split(int mb, int to, int offset) {
  extent first{to, mb_size * mb + to + offset, 0};
  first.length = std::min(+quadrant_size, mb_size - first.source_pixel());
  return {first, {to + first.length, first.from + first.length, quadrant_size - first.length}};
}

void copy_rectangle(const pixel_block& source, extent rows, extent columns, pixel_block& target) {
  for (int y = 0; y < rows.length; ++y) {
    std::copy_n(&source[mb_size * (rows.source_pixel() + y) + columns.source_pixel()],
                columns.length, &target[mb_size * (rows.to + y) + columns.to]);
  }
}

// Tints it blue, and draws the macroblock's border in red.
void mark_cache_hit(extent rows, extent columns, pixel_block& target) {
  const auto on_border = [](int i) { return i == 0 || i == mb_size - 1; };
  for (int y = rows.to; y < rows.to + rows.length; ++y) {
    for (int x = columns.to; x < columns.to + columns.length; ++x) {
      uint32_t& pixel = target[mb_size * y + x];
      pixel = on_border(x) || on_border(y) ? pure_red : brighten(pixel, blue_shift);
    }
  }
}

void fetch_rectangle(const motion_source& source, extent rows, extent columns,
                     pixel_block& target) {
  const sZUVO_IMG_DECODER_SLICE& slice = source.slice;
  const int strip = slice.fsp + (rows.source_mb() >> 2);
  const int mb_y = rows.source_mb() & (strip_mb_rows - 1);
  const int mb_x = columns.source_mb();
  if (mb_x < 0 || mb_x >= slice.frame_store->columns) return;

  const auto copy_from_strip = [&](const column_mask& planes) {
    const pixel_block& shown =
        frame_store_shown_block(slice.frame_stores[strip], planes, mb_x, mb_y);
    copy_rectangle(shown, rows, columns, target);
  };
  if (strip == slice.fsp) {
    if (slice.ref_slice0_valid) copy_from_strip(slice.plane_select);
    return;
  }

  const auto reference = std::ranges::find(slice.references, strip, &strip_reference::strip);
  if (reference == slice.references.end() || !reference->valid) return;
  if (strip > slice.fsp || !slice.temporal_refs_valid) return copy_from_strip(reference->ref_desc);

  if (!source.temporal_cache) return;
  const auto held = source.temporal_cache->get_block(reference->temporal_key, mb_x, mb_y);
  if (!held.block) return;
  copy_rectangle(*held.block, rows, columns, target);
  if (source.show_cache_hits) mark_cache_hit(rows, columns, target);
}

}  // namespace

void fetch_motion_quadrant(const motion_source& source, int mb_x, int mb_y, int quadrant,
                           pixel_block& target) {
  for (const extent rows : split(mb_y, quadrant_y(quadrant), source.slice.vert_offset)) {
    for (const extent columns : split(mb_x, quadrant_x(quadrant), source.slice.hor_offset)) {
      if (rows.length > 0 && columns.length > 0) fetch_rectangle(source, rows, columns, target);
    }
  }
}

}  // namespace zarko
