// The rules by which block states advance.

#include "decoder/format/block_state.h"

#include <algorithm>

namespace zarko {
namespace {

// The sum is capped as an int and narrowed afterwards, so 14 + 3 under a cap of 15 gives 15 and
// cannot wrap at 256.
uint8_t capped_sum(int a, int b, int cap) { return static_cast<uint8_t>(std::min(a + b, cap)); }

// A block outside the wavelet pass moves on to its residuals.
void advance_residuals(block_state& block, const quality_schedule& schedule) {
  // A delayed block whose wait is over falls through to the next test and turns lossless in this
  // same step.
  if (block.mode == mode_delayed && (block.count == 0 || schedule.full_build)) {
    block.mode = mode_refining;
  }
  if (block.mode == mode_refining) {
    block.mode = mode_lossless;
    // From here quality counts residual steps instead of bit-planes, so the old value is replaced,
    // not raised.
    block.quality = static_cast<uint8_t>(schedule.lossless_quality_step);
  } else if (block.mode == mode_lossless) {
    block.quality = capped_sum(block.quality, schedule.lossless_quality_step, exact_quality);
  }
}

int base_quality(const block_state& block, const quality_schedule& schedule) {
  return block.masked ? schedule.base_quality_masked : schedule.base_quality;
}

void restart(block_state& block, const mb_change& change, bool delayed,
             const quality_schedule& schedule) {
  // Both qualities below depend on masked, so it is settled first; without a new wavelet pixel the
  // block keeps its earlier kind.
  if (change.any_picture) block.masked = change.masked_kind;
  const int delay_quality = block.masked ? schedule.delay_quality_masked : schedule.delay_quality;
  block.mode = mode_refining;
  block.quality = static_cast<uint8_t>(delayed ? delay_quality : base_quality(block, schedule));
  block.count = static_cast<uint8_t>(schedule.delay_count);
  block.dlyflag = delayed;
  block.losslessblk = false;
}

void refine(block_state& block, const quality_schedule& schedule) {
  if (block.mode == mode_delayed && block.count > 0) return;
  block.mode = mode_refining;
  const bool coarse = block.quality < schedule.quality_threshold;
  // With threshold 10, base 6 and low step 2, quality 4 goes to 6, 8 and 10, and from there rises
  // by the high step.
  if (const int floor = base_quality(block, schedule); coarse && block.quality < floor) {
    block.quality = static_cast<uint8_t>(floor);
  } else {
    const int step = coarse ? schedule.quality_step_low : schedule.quality_step_high;
    block.quality = capped_sum(block.quality, step, full_wavelet_quality);
  }
}

int lossless_quality(block_state block) { return block.mode == mode_lossless ? block.quality : 0; }

// For each lossless quality, the pixels that are exact by then.
constexpr auto exact_pixels = [] {
  std::array<quadrant_bits, exact_quality + 1> table{};
  for (int quality = 0; quality <= exact_quality; ++quality) {
    for (int bit = 0; bit < quadrant_size * quadrant_size; ++bit) {
      // The 4 x 4 order repeats across the quadrant, so entry 1 holds bits 0, 4, 32 and 36, entry
      // 0 is empty and entry 16 is whole.
      const bool exact = lossless_order[bit / quadrant_size % 4][bit % 4] <= quality;
      table[quality] |= quadrant_bits{exact} << bit;
    }
  }
  return table;
}();

}  // namespace

mb_step update_block_states(const mb_block_states& old_state, const mb_change& change,
                            const quality_schedule& schedule) {
  mb_step step{.old_state = old_state, .new_state = old_state};
  bool changed_recently = false;
  for (int q = 0; q < mb_quadrants; ++q) {
    // A change that touches the wavelet's pixels restarts the unfinished neighbours as well.
    const bool unfinished = old_state[q].lacks_bit_planes();
    step.refresh[q] = change.changed[q] ? !change.no_picture[q] : unfinished;
    // This needs all four quadrants before any block moves, hence the two loops. A changed
    // quadrant counts even without wavelet pixels if it was unfinished.
    step.any_refresh |= change.changed[q] && (unfinished || step.refresh[q]);
    if (step.refresh[q]) step.last_refresh = q;
    changed_recently |= !old_state[q].losslessblk && old_state[q].count > 0;
  }
  const bool delayed = changed_recently && schedule.delay_count > 0;

  for (int q = 0; q < mb_quadrants; ++q) {
    block_state& block = step.new_state[q];
    // The countdown comes before the branches, since refine and advance_residuals test the lowered
    // count and restart sets a new one. Likewise, a dlyflag from the previous step becomes
    // mode_delayed here, before restart may set it again.
    if (block.count > 0) --block.count;
    if (block.dlyflag) block.mode = mode_delayed;
    block.dlyflag = false;

    if (step.refresh[q] && step.any_refresh) {
      restart(block, change, delayed, schedule);
    } else if (step.refresh[q]) {
      refine(block, schedule);
    } else if (change.changed[q]) {
      block.finish();
    } else {
      advance_residuals(block, schedule);
    }
  }
  return step;
}

bool lossless_quality_rises(block_state from, block_state to) {
  return lossless_quality(to) > lossless_quality(from);
}

quadrant_bits pixels_due_residuals(block_state from, block_state to) {
  const auto exact_at = [](block_state block) {
    // The first lossless step is stored uncapped, so the index is limited here to stay inside the
    // table.
    return exact_pixels[std::min(lossless_quality(block), exact_quality)];
  };
  // Going from 2 to 4 yields the pixels of order 3 and 4, eight in all; if the quality does not
  // rise, the set is empty.
  return exact_at(to) & ~exact_at(from);
}

}  // namespace zarko
