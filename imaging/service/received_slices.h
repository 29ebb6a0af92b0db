// The client's table of slices by id, and the acknowledgements that it makes of their results.
//
// A SLICE_ACK may be lost, so each one repeats the results before it, up to sixteen in all. A slice
// that decoded is mentioned only if the server asked, or if slices before it went missing.
//
// The image service guards it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "decoder/records.h"
#include "imaging/control/apdu.h"

namespace zarko::img {

class received_slices {
 public:
  struct slot {
    slice_state state = slice_state::empty;
    uint8_t subsession = 0;
    bool acknowledge = false;
    uint32_t bytes = 0;
  };

  slot& operator[](uint8_t slice_id) { return slots_[slice_id]; }

  void clear_states();
  // Also expects the first result to be that of slice 0.
  void reset();

  // The acknowledgement to send, if one is due; its rate is left for the caller to fill in.
  // `given_up` is told of each slice that this result shows to have gone missing.
  std::optional<slice_ack_apdu> take_result(const sZUVO_IMG_DECODER_SLICE_RESULT& result,
                                            const std::function<void(uint8_t)>& given_up);

 private:
  slice_ack_apdu acknowledge_up_to(uint8_t newest);

  std::array<slot, 256> slots_{};
  uint8_t next_to_acknowledge_ = 0;
};

}  // namespace zarko::img
