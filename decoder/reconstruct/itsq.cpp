// Building a macroblock's pixels.

#include "decoder/reconstruct/itsq.h"

#include <cstring>

#include "decoder/reconstruct/motion.h"

namespace zarko {
namespace {

// Those of the wavelet's pixels that take part in this step's pass.
mb_bits refreshed_pixels(const mb_step& step, const mb_bits& picture_mask) {
  mb_bits pixels;
  for (int q = 0; q < mb_quadrants; ++q) pixels[q] = step.refresh[q] ? picture_mask[q] : 0;
  return pixels;
}

// Takes the colours of one quadrant from the same places in another macroblock. A partial mask is
// walked bit by bit, and a whole one is copied by rows.
void copy_pixels(int quadrant, quadrant_bits pixels, const pixel_block& from, pixel_block& to) {
  if (pixels != whole_quadrant) {
    return for_each_pixel(quadrant, pixels, [&](unsigned pixel) { to[pixel] = from[pixel]; });
  }
  // A quadrant's rows are mb_size pixels apart, with the neighbouring quadrant between them, so
  // each row needs its own copy.
  for (int y = 0; y < quadrant_size; ++y) {
    const int first = quadrant_origin(quadrant) + mb_size * y;
    std::memcpy(&to[first], &from[first], quadrant_size * sizeof(uint32_t));
  }
}

}  // namespace

// Both tiles need the same shifts, because run_wavelet_pass picks one of them anew for each
// macroblock.
void cSW_CLIENT_ITSQ::set_band_shifts(const band_shifts& table) {
  tile_->set_band_shifts(table);
  masked_tile_.set_band_shifts(table);
}

// The order of the steps matters. The masks come first, since the step is worked out from their
// change. Pixels for the pass are picked before the residuals clear bits of picture_mask, and the
// old pixels are fetched before anything is written over them.
bool cSW_CLIENT_ITSQ::process_macroblock(const sZUVO_IMG_DECODER_MB_CONTEXT& mb) {
  const sZUVO_IMG_DECODER_SLICE& slice = in_.slice;
  sZUVO_IMG_DECODER_FRAME_STORE& store = *slice.frame_store;
  sZUVO_IMG_DECODER_MB_STATE& state = frame_store_mb_state(store, mb.mb_x, mb.mb_y);
  const pixel_block& shown = frame_store_shown_block(store, slice.plane_select, mb.mb_x, mb.mb_y);
  pixel_block& target = frame_store_target_block(store, slice.plane_select, mb.mb_x, mb.mb_y);

  // A slice that does not build on its strip starts from black.
  const mb_change change = update_pixel_masks(mb, state.picture_mask);
  const mb_step step = update_block_states(
      slice.ref_slice0_valid ? state.block_state : mb_block_states{}, change, slice);
  const auto window = plane_window_of(step, in_.config);
  const mb_bits in_pass = window ? refreshed_pixels(step, state.picture_mask) : mb_bits{};

  // Fetching the old pixels costs more than anything else in a simple macroblock.
  mb_bits overwritten = in_pass;
  for (int q = 0; q < mb_quadrants; ++q) overwritten[q] |= mb.masks[q].coded_map;
  // One pixel left uncovered is enough to fetch the whole block, as the target plane still holds
  // an older picture. Residual pixels are not counted here, so the fill has to come before they
  // are written, or it would wipe them out.
  if (!is_whole(overwritten)) {
    if (slice.ref_slice0_valid) {
      target = shown;
    } else {
      target = {};
    }
  }

  const bool made_exact = apply_lossless_residuals(step, change, shown, state.picture_mask, target);
  if (window) run_wavelet_pass(in_pass, *window, step.any_refresh, state.samples, target);
  // Colours go in after the pass, so its inversion does not touch them.
  place_motion_and_colours(mb, target);
  state.block_state = step.new_state;
  // Residuals count as refinement whatever the pass did. A pass counts only if it is not a first
  // build.
  return made_exact || (window && !step.any_refresh);
}

// Brings the stored mask up to date and sums up what this macroblock says about its quadrants. An
// unchanged quadrant keeps its stored mask, from which residuals may have cleared pixels, while
// no_picture is judged from the new masks in either case.
mb_change cSW_CLIENT_ITSQ::update_pixel_masks(const sZUVO_IMG_DECODER_MB_CONTEXT& mb,
                                              mb_bits& picture_mask) const {
  const bool all_picture = mb.full && mb.all_picture();
  mb_change change;
  for (int q = 0; q < mb_quadrants; ++q) {
    const quadrant_masks& masks = mb.masks[q];
    const quadrant_bits pixels = masks.wavelet_coded(in_.slice.mask_mode);
    change.changed[q] = mb.flags[q][changed];
    if (change.changed[q]) picture_mask[q] = pixels;

    // Plain-bit flags can call a motion quadrant a full picture. It has no pixels for the wavelet,
    // but if the other three say the same, it counts as having some.
    change.no_picture[q] = pixels == 0 && !all_picture;
    if (change.no_picture[q]) continue;
    change.any_picture = true;
    // Only the highest wavelet pixel is tested. With pixels 0b0110, bit_floor gives 0b0100; a
    // picture mask of 0b0011 lacks that bit, so the kind is masked. No pixels at all give false.
    // Each quadrant that gets here overwrites the answer, so the last one decides.
    change.masked_kind = (std::bit_floor(pixels) & ~masks.picture) != 0;
  }
  return change;
}

// Corrects wavelet pixels of unchanged quadrants whose lossless quality rises. The prediction is
// the shown pixel, not the target's. Quadrants and pixels must keep their order, since decode is
// given only the prediction and has to find the residual itself.
bool cSW_CLIENT_ITSQ::apply_lossless_residuals(const mb_step& step, const mb_change& change,
                                               const pixel_block& shown, mb_bits& picture_mask,
                                               pixel_block& target) {
  // Undoes the flip that run_wavelet_pass gives its pixels: 0x102030 is shown as 0xEFDFCF, and the
  // same XOR brings it back for the prediction.
  const uint32_t inversion = in_.config.invert_lossy ? colour_bits : 0;
  bool any = false;
  for (int q = 0; q < mb_quadrants; ++q) {
    if (change.changed[q] || !lossless_quality_rises(step.old_state[q], step.new_state[q]))
      continue;
    // Set by the rise in quality alone, even if no pixel turns out to be due.
    any = true;
    const quadrant_bits due =
        pixels_due_residuals(step.old_state[q], step.new_state[q]) & picture_mask[q];
    for_each_pixel(q, due, [&](unsigned pixel) {
      target[pixel] = in_.residuals.decode(shown[pixel] ^ inversion);
    });
    // These pixels are now exact. Later passes choose from this mask, so they will leave them
    // alone until the quadrant changes.
    picture_mask[q] &= ~due;
  }
  return any;
}

void cSW_CLIENT_ITSQ::run_wavelet_pass(const mb_bits& pixels,
                                       const sZUVO_IMG_DECODER_PLANE_WINDOW& window,
                                       bool first_build, sample_planes& samples,
                                       pixel_block& target) {
  const colour_scales scales = colour_scales::of(in_.config);
  // Only a pass over the whole macroblock can use the plain tile and convert the block in one go.
  // Otherwise just the masked pixels are converted, so that those already in the target survive.
  if (is_whole(pixels)) {
    tile_->decode(window, first_build, in_.wavelet_fifo, samples);
    convert_block(samples, scales, target);
  } else {
    masked_tile_.decode(pixels, window, first_build, in_.slice.full_build, in_.wavelet_fifo,
                        samples);
    for_each_pixel(pixels,
                   [&](int pixel) { target[pixel] = convert_pixel(samples, pixel, scales); });
  }
  if (in_.config.invert_lossy) {
    for (uint32_t& pixel : target) pixel ^= colour_bits;
  }
}

// Motion reads the shown planes or the cache, never the target, so it does not matter which
// macroblocks of the slice are already built.
void cSW_CLIENT_ITSQ::place_motion_and_colours(const sZUVO_IMG_DECODER_MB_CONTEXT& mb,
                                               pixel_block& target) const {
  const sZUVO_IMG_DECODER_SLICE& slice = in_.slice;
  for (int q = 0; q < mb_quadrants; ++q) {
    const quadrant_masks& masks = mb.masks[q];
    if (!mb.flags[q][motion]) {
      // With a coded map of 0b1110 and wavelet pixels 0b0110, only 0b1000 is copied; the other two
      // belong to the wavelet.
      copy_pixels(q, masks.coded_map & ~masks.wavelet_coded(slice.mask_mode), mb.colour, target);
    } else if (mb_size * mb.mb_y + quadrant_y(q) < slice.height) {
      // A quadrant that starts at or below the slice's height is skipped. At height 56, the lower
      // quadrants of row 3 start at 48 + 8 = 56 and are left out, while the upper ones are fetched
      // whole.
      fetch_motion_quadrant({slice, in_.temporal_cache, in_.config.show_cache_hits}, mb.mb_x,
                            mb.mb_y, q, target);
    }
  }
}

}  // namespace zarko
