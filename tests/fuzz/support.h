// What the fuzz targets share. A target calls accepted() when an input got through the parse that
// it aims at, so that the replay can tell seeds that reach the code behind the first length check
// from seeds that fall at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace zarko::fuzz {

void accepted();
size_t accepted_count();

// The runtime as the client's start-up leaves it, with the virtual timers still: they move only
// when a target turns them. Logging keeps to errors, into a file of the temporary folder.
void start_client_runtime();

// The session tag with which the stanza seeds are signed, and against which the target checks them.
inline constexpr std::string_view xml_session_tag = "fuzz-session-tag";

}  // namespace zarko::fuzz
