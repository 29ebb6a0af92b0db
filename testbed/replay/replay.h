// Plays a slice stream through a fresh decoder, and compares what comes out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "testbed/replay/decoder_rig.h"
#include "testbed/replay/stream.h"

namespace zarko::testbed {

struct replay_options {
  rig_options decoder;  // a stream that needs one thread gets one

  // When not 0, the slices' packets are cut elsewhere, to at most this many bytes.
  size_t longest_packet = 0;
};

// None if every status and picture is as the stream says; else the first that is not, in words.
std::optional<std::string> replay(const slice_stream_file& stream, replay_options options = {});

}  // namespace zarko::testbed
