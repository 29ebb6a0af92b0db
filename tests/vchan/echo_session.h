// Whole sessions with the echo plug-in (testbed/vchan_echo) loaded by the server.
#pragma once

#include <string>

#include "testbed/session/session.h"
#include "tests/vchan/channel_probe.h"

namespace zarko::test::vchan_session {

inline constexpr uint32_t forever = 0xFFFFFFFF;
inline constexpr uint32_t prio_1 = ZUVO_VCHAN_OPEN_PRIO_1;
inline constexpr uint32_t with_uchan =
    ZUVO_VCHAN_OPEN_UCHAN_PRIO_1 | ZUVO_VCHAN_OPEN_UCHAN_RECV_RDY_CBACK;
inline constexpr uint32_t refuse_reason = 0x600D;  // the echo's reason for refusing

// A registry that lists the echo plug-in.
std::string echo_registry();

// The server's answer. Beside plain_server's lines, its script "echo_server" answers
// "state NAME" with the state of that channel or "none", "close NAME TYPE" and "open NAME" with
// the result of the call, and "probe NAME" with what an echo at the client sent back.
std::string ask(session& running, const std::string& question);

session_setup echo_setup(testbed::key_settings server_settings = {});

// Waits for the session's virtual channels and opens one to the echo; its OPENED has come.
uint32_t open_echo(session& running, channel_probe& probe, const std::string& name,
                   uint32_t flags = prio_1);

// Reads the stream until it has `size` bytes or the patience runs out.
bytes receive_stream(uint32_t handle, size_t size);

}  // namespace zarko::test::vchan_session
