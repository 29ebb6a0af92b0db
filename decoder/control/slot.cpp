// Decoding one slice, macroblock by macroblock.

#include "decoder/control/slot.h"

#include "decoder/reconstruct/arm_variants.h"
#include "runtime/cpu.h"
#include "runtime/event_log.h"

namespace zarko {

// Carries a slice through its slot. The constructor picks one pair of stages for the processor,
// and the slot keeps it for every slice. prepare_slice turns packets into the slice and a
// provisional result; decode_slice then runs the entropy stage and the reconstruction stage on
// each macroblock in turn, and tells the caches what came out. The packets stay with the slot
// until take_result or abort_slice resets the packet manager, so one of the two must follow each
// prepare_slice.
template <typename Entropy, typename Itsq>
void cSW_CLIENT_DECODER::make_stages() {
  slice_streams& streams = packet_manager_.streams();
  entropy_ = std::make_unique<Entropy>(config_, slice, streams);
  // Built second, because it takes the residuals of the entropy stage.
  itsq_ = std::make_unique<Itsq>(
      itsq_inputs{config_, slice, entropy_->residuals(), streams.wavelet, caches_.temporal});
}

cSW_CLIENT_DECODER::cSW_CLIENT_DECODER(uint32_t slot_index, const image_caches& caches)
    : index(slot_index), caches_(caches) {
  if (cpu_capabilities & ZUVO_CPU_CAPABILITY_SSE2) {
    ZUVO_LOG_DETAIL(IMG_DECODER, "cSW_CLIENT_DECODER: SSE2 supported");
    make_stages<cSW_CLIENT_ENTROPY_SSE2, cSW_CLIENT_ITSQ_SSE2>();
  } else if (cpu_capabilities & ZUVO_CPU_CAPABILITY_ARM_NEON) {
    ZUVO_LOG_DETAIL(IMG_DECODER, "cSW_CLIENT_DECODER: ARM NEON supported");
    make_stages<cSW_CLIENT_ENTROPY_NEON, cSW_CLIENT_ITSQ_NEON>();
  } else if (cpu_capabilities & ZUVO_CPU_CAPABILITY_ARM_WMMXT) {
    ZUVO_LOG_DETAIL(IMG_DECODER, "cSW_CLIENT_DECODER: ARM WMMXT supported");
    make_stages<cSW_CLIENT_ENTROPY, cSW_CLIENT_ITSQ_WMMX2>();
  } else {
    ZUVO_LOG_DETAIL(IMG_DECODER, "cSW_CLIENT_DECODER: Not using intrinsic specific components");
    make_stages<cSW_CLIENT_ENTROPY, cSW_CLIENT_ITSQ>();
  }
}

bool cSW_CLIENT_DECODER::prepare_slice(slice_packets packets, const coding_parameters& config) {
  config_ = config;
  const bool well_formed = packet_manager_.process_slice_packets(std::move(packets), slice);
  // Filled in after parsing, which supplies the ids. The status is a failure until something
  // better replaces it.
  result = {.status = ZUVO_IMG_DECODER_STATUS_BAD_DECODE,
            .slice_id = slice.slice_id,
            .display = slice.display};
  return well_formed;
}

// Leaves the state and the result alone, unlike take_result.
void cSW_CLIENT_DECODER::abort_slice() {
  ZUVO_LOG_DETAIL(IMG_DECODER, "cSW_CLIENT_DECODER:abort_slice %d", static_cast<int>(sequence));
  packet_manager_.reset();
}

sZUVO_IMG_DECODER_SLICE_RESULT cSW_CLIENT_DECODER::take_result() {
  packet_manager_.reset();
  state = slot_state::empty;
  // The result is a member, so without the move it would be copied.
  return std::move(result);
}

bool cSW_CLIENT_DECODER::decode_slice() {
  slice.f_seq = slice.f_seq_id;
  slice_caching caching{caches_, config_, slice, sequence};
  // Must come before the first macroblock, as finish must come after the last pixels are in place.
  // A decode error that is thrown skips finish.
  caching.begin();

  entropy_->reset();
  if (slice.lossless) entropy_->decode_lossless_stream();
  decode_macroblocks(caching);
  if (slice.lossless && slice.raster_scan) entropy_->place_lossless_pixels();

  return caching.finish();
}

// Macroblocks outside the coded ranges are visited too: that is how a build advances.
void cSW_CLIENT_DECODER::decode_macroblocks(slice_caching& caching) {
  sZUVO_IMG_DECODER_MB_CONTEXT mb;
  // Starts as true so that the first coded column resets the neighbours. If col_mask begins 1, 1,
  // 0, 1, the resets come at macroblock columns 0 and 6.
  bool after_gap = true;
  for (mb.mb_x = 0; mb.mb_x < slice.mb_columns(); ++mb.mb_x) {
    const bool coded = slice.col_mask[mb.mb_x / 2];
    if (coded && after_gap) entropy_->reset_neighbours();
    after_gap = !coded;
    if (!coded) continue;

    for (mb.mb_y = 0; mb.mb_y < slice.mb_rows(); ++mb.mb_y) {
      entropy_->decode_macroblock(mb);
      const bool refined = itsq_->process_macroblock(mb);
      caching.note_macroblock(mb.mb_x, mb.mb_y, mb.any_changed(), refined);
    }
  }
}

}  // namespace zarko
