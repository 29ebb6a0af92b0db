// Decoding the block flags.

#include "decoder/entropy/block_info.h"

#include "decoder/format/packet_format.h"

namespace zarko {
namespace {

// The flags of a changed quadrant after `motion`, in the order of the wire.
template <typename Decide>
[[gnu::always_inline]] inline void decode_content_flags(Decide decide) {
  // All four presence flags come before the first detail flag, so the details can't be read
  // alongside the flags they refine. A quadrant with background and picture but no text takes six
  // decisions: four for presence, then background_predicted and picture_full.
  const bool background = decide(has_background);
  const bool text = decide(has_text);
  const bool picture = decide(has_picture);
  decide(has_object);
  if (background) decide(background_predicted);
  if (text) decide(text_single_colour);
  if (picture) decide(picture_full);
}

}  // namespace

// The first range is read here, so the range stream must already hold this slice's data. Contexts
// may carry over from the slice before; the neighbours do not.
void cSW_CLIENT_BLOCK_INFO::reset() {
  arith_.reset();
  if (!config_.block_info_keep_ctx) {
    contexts_.fill({config_.block_info_init_state, config_.block_info_init_mps});
  }
  read_range();
  reset_neighbours();
}

void cSW_CLIENT_BLOCK_INFO::read_range() {
  // With fewer bits than two positions need, the list is over. An end of -1 then fails the test in
  // decode for any position from zero up.
  if (range_fifo_.bits_available() < 2 * block_position_bits) {
    range_end_ = -1;
    return;
  }
  range_start_ = parse_block_position(range_fifo_.read(block_position_bits));
  range_end_ = parse_block_position(range_fifo_.read(block_position_bits));
}

void cSW_CLIENT_BLOCK_INFO::decode(sZUVO_IMG_DECODER_BLOCK& block) {
  const int position = block_order(block.mb_x, block.mb_y, block.quadrant);
  block.flags = {};
  if (position >= range_start_ && position <= range_end_) {
    block.flags = config_.block_info_plain_bits ? decode_flags_raw() : decode_flags_arith(block);
    // With ranges 4-6 and 9-9, quadrant 6 loads the second range, 7 and 8 keep empty flags and
    // read nothing, and 9 is decoded.
    if (position == range_end_) read_range();
  }
  // Quadrants outside the ranges are recorded too, or later contexts would see stale flags.
  neighbours_.record(block.mb_y, block.quadrant, block.flags);
}

// Unlike the arithmetic form, this spells out the content flags of a motion quadrant too.
block_flags cSW_CLIENT_BLOCK_INFO::decode_flags_raw() {
  block_flags flags;
  const auto decide = [&](block_flag flag) {
    flags.add(flag, arith_.fifo().read_bit());
    return flags[flag];
  };
  if (decide(changed)) {
    decide(motion);
    decode_content_flags(decide);
  }
  return flags;
}

[[gnu::flatten]] block_flags cSW_CLIENT_BLOCK_INFO::decode_flags_arith(
    const sZUVO_IMG_DECODER_BLOCK& block) {
  const block_neighbours::selector neighbours = neighbours_.select(block.mb_y, block.quadrant);
  // The decoder works on a local copy, which must be stored back below, or the next quadrant would
  // resume from an old state.
  cSW_CLIENT_ARITH_DECODER arith = arith_;
  block_flags flags;
  const auto decide = [&](block_flag flag) {
    flags.add(flag, arith.decode_decision(contexts_[neighbours.context(flag)]));
    return flags[flag];
  };
  // An unchanged quadrant costs one decision and a motion quadrant two.
  if (decide(changed) && !decide(motion)) decode_content_flags(decide);
  arith_ = arith;
  return flags;
}

}  // namespace zarko
