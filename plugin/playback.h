// Automatic playback: drives a session from recorded input, in place of a user.
//
// The file "zarko.rec" is a sequence of {u32 time in ms, u8 type, payload}, little-endian. Type 0
// carries the host's 48-byte mouse event, type 1 its 4-byte key event, and any other nothing; 'd'
// sets the time without a wait.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "runtime/bytes.h"
#include "zarko/rmq_records.h"

namespace zarko::plugin {

struct playback_step {
  uint32_t delay_ms = 0;  // before the input
  std::variant<std::monostate, sZUVO_RMQ_MOUSE_EVENT, sZUVO_RMQ_KEY_EVENT> input;
};

// As many whole records as there are.
std::vector<playback_step> parse_recording(byte_view file);

// If the registry asks for a playback and the user agrees, starts one. Host thread, at connect.
void offer_playback();

// Once a playback has been accepted, for the rest of the process.
bool in_playback_mode();

}  // namespace zarko::plugin
