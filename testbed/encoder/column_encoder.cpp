// Coding macroblocks.

#include "testbed/encoder/column_encoder.h"

#include <algorithm>
#include <functional>

#include "decoder/reconstruct/colour.h"

namespace zarko::testbed {
namespace {

struct colour_count {
  uint32_t colour = 0;
  int count = 0;
};

// The commonest colour, as near as a small hash table finds it.
colour_count commonest_colour(const pixel_block& pixels, const mb_bits& inside) {
  std::array<colour_count, 256> seen{};
  colour_count best;
  for_each_pixel(inside, [&](unsigned pixel) {
    // The product wraps at 32 bits, and its top 8 bits pick one of the 256 entries.
    colour_count& entry = seen[pixels[pixel] * 0x9E3779B1 >> 24];
    // An entry belongs to the first colour that lands on it; others that land there later go
    // uncounted, so a common colour can be missed. With no pixels inside, the result is colour 0
    // with count 0.
    if (entry.count == 0) entry.colour = pixels[pixel];
    if (entry.colour == pixels[pixel] && ++entry.count > best.count) best = entry;
  });
  return best;
}

int pixel_count(const mb_bits& pixels) {
  int count = 0;
  for (const quadrant_bits quadrant : pixels) count += std::popcount(quadrant);
  return count;
}

// How many pixels have one of the `kinds` commonest colours.
int pixels_of_commonest(const pixel_block& pixels, const mb_bits& inside, size_t kinds) {
  // Exact, unlike the hash table: sorting brings equal colours together, and the lengths of the
  // runs are their counts. Runs of 100, 60, 50 and 30 with three kinds give 210.
  std::array<uint32_t, mb_size * mb_size> colours;
  size_t count = 0;
  for_each_pixel(inside, [&](unsigned pixel) { colours[count++] = pixels[pixel]; });
  std::sort(colours.begin(), colours.begin() + count);
  std::array<int, mb_size * mb_size> runs;
  size_t run_count = 0;
  for (size_t i = 0; i < count; ++run_count) {
    const size_t start = i;
    while (i < count && colours[i] == colours[start]) ++i;
    runs[run_count] = static_cast<int>(i - start);
  }
  // There may be fewer colours than `kinds`; the sort and the sum must not go past the runs that
  // were filled in.
  kinds = std::min(kinds, run_count);
  std::partial_sort(runs.begin(), runs.begin() + kinds, runs.begin() + run_count, std::greater{});
  int covered = 0;
  for (size_t i = 0; i < kinds; ++i) covered += runs[i];
  return covered;
}

// Text lies on a colour that fills at least this part of the macroblock; or, as on the edge of a
// window, on a few colours that together fill this part.
constexpr int background_share = 3;
constexpr size_t background_kinds = 3;
// Both shares are divisors: 3 stands for a third of the pixels, 2 for a half.
constexpr int backgrounds_share = 2;

mb_bits only_quadrant(const mb_bits& inside, int quadrant) {
  mb_bits one{};
  one[quadrant] = inside[quadrant];
  return one;
}

}  // namespace

bool macroblock_record::finished() const {
  const auto exact = [](block_state block) { return block.quality == exact_quality; };
  return !changed && std::ranges::all_of(blocks, exact);
}

// text_ and residuals_ write into out_, so out_ has to stay declared before them. The schedule and
// the wavelet encoder are held by reference and must outlive this object.
column_encoder::column_encoder(picture_view image, int fsp, const quality_schedule& schedule,
                               wavelet_encoder& wavelet, bool lossless_colours, bool prefilter)
    : image_(image),
      top_(strip_height * fsp),
      schedule_(schedule),
      wavelet_(wavelet),
      text_(out_, lossless_colours, prefilter) {}

void column_encoder::encode(int mb_x, std::span<macroblock_record> column) {
  // A gap in the columns leaves no left neighbour to predict from, so both writers forget theirs.
  // After column 4, column 5 goes on and column 7 resets; a slice that starts at column 0 needs no
  // reset.
  if (mb_x != next_column_) {
    out_.reset_neighbours();
    text_.reset_neighbours();
  }
  for (int mb_y = 0; mb_y < std::ssize(column); ++mb_y) encode_macroblock(mb_x, mb_y, column[mb_y]);
  out_.next_column();
  text_.next_column();
  next_column_ = mb_x + 1;
}

std::vector<uint8_t> column_encoder::finish(const slice_header& header) {
  // The text encoder still writes into out_, so it has to finish first.
  text_.finish();
  return out_.finish(header);
}

column_encoder::source_block column_encoder::read_block(int mb_x, int mb_y) const {
  const int left = mb_size * mb_x;
  const int top = top_ + mb_size * mb_y;
  // At the right and bottom edges the block is cut short; its remaining pixels stay 0 and are left
  // out of `inside`.
  const int width = std::min<int>(image_.width - left, mb_size);
  const int height = std::min<int>(image_.height - top, mb_size);
  source_block block;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      block.pixels[mb_size * y + x] = image_.at(left + x, top + y) & colour_bits;
    }
  }
  for (int q = 0; q < mb_quadrants; ++q) {
    block.inside[q] = quadrant_corner(width - quadrant_x(q), height - quadrant_y(q));
  }
  return block;
}

// Flags go out for each quadrant even when nothing else does. After them a macroblock gets at most
// one of a wavelet pass and residuals in a call, and its record then moves to the new state.
void column_encoder::encode_macroblock(int mb_x, int mb_y, macroblock_record& record) {
  const bool finished = record.finished();
  if (!record.changed) {
    for (int q = 0; q < mb_quadrants; ++q) out_.put_flags(mb_x, mb_y, q, {});
  }
  if (finished) return;

  const source_block source = read_block(mb_x, mb_y);
  // The wavelet encoder is shared between macroblocks, so an unchanged one is loaded again before
  // a pass or residuals can use it. For a changed one, put_change loads it if it may be a picture.
  if (!record.changed) wavelet_.load(source.pixels, source.inside);
  const mb_change change = record.changed ? put_change(mb_x, mb_y, source) : mb_change{};
  const mb_step step = update_block_states(record.blocks, change, schedule_);
  if (const auto window = plane_window_of(step, wavelet_.config())) {
    wavelet_.put_pass(*window, out_.stream(stream_wavelet));
  } else if (!record.changed) {
    put_residuals(step, source);
  }
  record = {.blocks = step.new_state, .changed = false};
}

// Text is written here; a picture is left loaded for its first pass.
mb_change column_encoder::put_change(int mb_x, int mb_y, const source_block& source) {
  const colour_count background = commonest_colour(source.pixels, source.inside);
  const int count = pixel_count(source.inside);
  // Both tests must fail to find a background. Of 240 pixels, a commonest colour with 80 makes it
  // text, as 3 * 80 is not below 240; with 79, and 119 for the top three together, it is a
  // picture.
  bool is_picture =
      background_share * background.count < count &&
      backgrounds_share * pixels_of_commonest(source.pixels, source.inside, background_kinds) <
          count;
  if (is_picture) {
    wavelet_.load(source.pixels, source.inside);
    // A block that does not pass in_range() once loaded is coded as text after all.
    is_picture = wavelet_.in_range();
  }

  block_flags picture_flags;
  for (const block_flag flag : {changed, has_picture, picture_full}) picture_flags.add(flag);
  mb_change change{.any_picture = is_picture};
  for (int q = 0; q < mb_quadrants; ++q) {
    change.changed[q] = true;
    // Flags are the same for all quadrants of a picture, but one wholly outside the image is
    // recorded as having no picture.
    change.no_picture[q] = !is_picture || source.inside[q] == 0;
    out_.put_flags(mb_x, mb_y, q,
                   is_picture ? picture_flags
                              : text_.encode(mb_y, q, source.pixels, source.inside[q],
                                             quadrant_background(source, q, background.colour)));
  }
  return change;
}

// Each quadrant lies on its own commonest colour; one outside the picture, on the macroblock's.
uint32_t column_encoder::quadrant_background(const source_block& source, int quadrant,
                                             uint32_t macroblock_background) {
  // Without pixels to count, commonest_colour would answer 0, a colour that the macroblock may not
  // hold.
  if (source.inside[quadrant] == 0) return macroblock_background;
  return commonest_colour(source.pixels, only_quadrant(source.inside, quadrant)).colour;
}

void column_encoder::put_residuals(const mb_step& step, const source_block& source) {
  // Needs the macroblock loaded, as encode_macroblock has done. Each residual is coded from the
  // pixel that the wavelet passes give and the true one.
  const pixel_block shown = wavelet_.best_pixels();
  for (int q = 0; q < mb_quadrants; ++q) {
    // The step from the old state to the new one picks the pixels whose turn it is; those beyond
    // the picture's edge are dropped.
    const quadrant_bits due = pixels_due_residuals(step.old_state[q], step.new_state[q]);
    for_each_pixel(q, due & source.inside[q],
                   [&](unsigned pixel) { residuals_.encode(shown[pixel], source.pixels[pixel]); });
  }
}

}  // namespace zarko::testbed
