// How the host application learns that a connect succeeded or failed, and why a session ended.
#pragma once

#include <cstdint>
#include <optional>

#include "zarko/rmq_records.h"

namespace zarko::plugin {

// The result for the cause with which the peer closed a session; none for one without a meaning.
std::optional<eZUVO_RMQ_CONNECT_RESULT> map_zuvo_to_rmq_connection_result_code(uint32_t cause);

// The plug-in's session callback, on "mgmt_sess".
void notify_session_status(uint32_t events, uint32_t cause);

// The host is told a result only when it changes this. Host thread.
enum class connection_state { not_connected, connecting, connected, disconnecting };
void set_connection_state(connection_state state);

struct ClientConnectResult {
  eZUVO_RMQ_CONNECT_RESULT code;
  bool connected;
};

// Does not wait. Any thread.
void post_connect_result(ClientConnectResult result);

}  // namespace zarko::plugin
