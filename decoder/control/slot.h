// A decoder slot: it holds one slice from its packets to its result, and has all that it takes to
// decode it. decode_slice runs on a decoder thread; everything else runs on "mgmt_img", while no
// thread has the slot.
#pragma once

#include <cstdint>
#include <memory>

#include "decoder/cache/slice_caching.h"
#include "decoder/entropy/entropy.h"
#include "decoder/reconstruct/itsq.h"
#include "decoder/records.h"
#include "decoder/stream/packet_manager.h"

namespace zarko {

enum class slot_state { empty, result_ready, waiting, decoding, decoded };

class cSW_CLIENT_DECODER {
 public:
  // Chooses the variants of its stages by cpu_capabilities.
  cSW_CLIENT_DECODER(uint32_t slot_index, const image_caches& caches);

  void set_quant_tables(const band_shifts& table) { itsq_->set_band_shifts(table); }

  // Takes a slice. False if it is malformed; the result names it even then.
  [[nodiscard]] bool prepare_slice(slice_packets packets, const coding_parameters& config);

  // Of an admitted slice. False if a tile could not be recalled; throws a decode error.
  [[nodiscard]] bool decode_slice();

  // Both give the packets back. Idle slots that kept theirs could hold the whole pool.
  void abort_slice();
  sZUVO_IMG_DECODER_SLICE_RESULT take_result();

  const uint32_t index;
  slot_state state = slot_state::empty;
  uint32_t sequence = 0;  // counts dispatches
  uint64_t start_time_us = 0;
  uint64_t end_time_us = 0;
  sZUVO_IMG_DECODER_SLICE slice;
  sZUVO_IMG_DECODER_SLICE_RESULT result;

 private:
  template <typename Entropy, typename Itsq>
  void make_stages();
  void decode_macroblocks(slice_caching& caching);

  const image_caches caches_;
  coding_parameters config_;  // as it was when the slice arrived
  cSW_CLIENT_PACKET_MANAGER packet_manager_{config_};
  std::unique_ptr<cSW_CLIENT_ENTROPY> entropy_;
  std::unique_ptr<cSW_CLIENT_ITSQ> itsq_;
};

}  // namespace zarko
