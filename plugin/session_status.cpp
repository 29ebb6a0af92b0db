#include "plugin/session_status.h"

#include <algorithm>

#include "mgmt/system/system_manager.h"
#include "plugin/context.h"
#include "plugin/host_thread.h"
#include "plugin/pointer.h"
#include "runtime/event_log.h"

namespace zarko::plugin {
namespace {

struct cause_mapping {
  uint32_t cause;
  const char* name;
  eZUVO_RMQ_CONNECT_RESULT code;
};

#define CAUSE(name) ZUVO_DISCONNECT_CAUSE_##name, #name

constexpr cause_mapping cause_mappings[] = {
    {CAUSE(NONE), RMQCONNECT_SERVER_DISCONNECTED},
    {CAUSE(HOST_BROKER_INTERNAL_SERVER_FAILURE), RMQCONNECT_SERVER_ERROR},
    {CAUSE(HOST_BROKER_GENERIC), RMQCONNECT_SERVER_DISCONNECTED},
    {CAUSE(HOST_BROKER_SESSION_EXPIRY_TIMEOUT), RMQCONNECT_SERVER_DISCONNECTED_EXPIRED},
    {CAUSE(HOST_BROKER_MANUAL_USER_LOGOUT), RMQCONNECT_SERVER_DISCONNECTED_MANUAL_LOGOUT},
    {CAUSE(HOST_BROKER_MANUAL_ADMIN_DISCONNECT), RMQCONNECT_SERVER_DISCONNECTED_ADMIN_LOGOUT},
    {CAUSE(HOST_BROKER_RECONNECT), RMQCONNECT_DISCONNECTED_RECONNECT},
    {CAUSE(HOST_DRIVER_MANUAL_USER_DISCONNECT), RMQCONNECT_ZUVO_HOST_DRIVER_MANUAL_USER_DISCONNECT},
    {CAUSE(HOST_DRIVER_INCOMPATIBLE_DRIVER_VERSION),
     RMQCONNECT_ZUVO_HOST_DRIVER_INCOMPATIBLE_DRIVER_VERSION},
    {CAUSE(DEVICE_OSD_MANUAL_USER_DISCONNECT), RMQCONNECT_SERVER_DISCONNECTED_MANUAL_LOGOUT},
    {CAUSE(DEVICE_GPIO_MANUAL_USER_DISCONNECT), RMQCONNECT_SERVER_DISCONNECTED_MANUAL_LOGOUT},
    {CAUSE(DEVICE_WEB_MANUAL_ADMIN_DISCONNECT), RMQCONNECT_SERVER_DISCONNECTED_ADMIN_LOGOUT},
    {CAUSE(DEVICE_BROKER_DISCONNECT), RMQCONNECT_SERVER_DISCONNECTED_ADMIN_LOGOUT},
    {CAUSE(DEVICE_PWR_SLEEP_DISCONNECT), RMQCONNECT_FAILURE},
    {CAUSE(DEVICE_SCARD_MANUAL_USER_DISCONNECT), RMQCONNECT_SERVER_DISCONNECTED_ADMIN_LOGOUT},
    {CAUSE(DEVICE_ONESIGN_USER_DISCONNECT), RMQCONNECT_SERVER_DISCONNECTED_ADMIN_LOGOUT},
    {CAUSE(DEVICE_INTERNAL_SSIG_KEEPALIVE_FAILURE), RMQCONNECT_CONNECTION_LOST},
    {CAUSE(DEVICE_INTERNAL_MEDIA_OPEN_TIMEOUT), RMQCONNECT_TIMEOUT},
    {CAUSE(DEVICE_INTERNAL_ZARKO_OPEN_TIMEOUT), RMQCONNECT_TIMEOUT},
    {CAUSE(DEVICE_INTERNAL_ZARKO_LOST), RMQCONNECT_CONNECTION_LOST},
    {CAUSE(DEVICE_INTERNAL_INCOMPATIBLE_VIDEO_DRIVER_VERSION), RMQCONNECT_SVGA_DRIVER_INCOMPATIBLE},
    {CAUSE(DEVICE_INTERNAL_ENCRYPTION_MISMATCH), RMQCONNECT_ENCRYPTION_MISMATCH},
    {CAUSE(DEVICE_INTERNAL_SSIG_CLOSED_AES_DISABLED),
     RMQCONNECT_SERVER_DISCONNECTED_AES_DISABLED_LOCALLY},
    {CAUSE(DEVICE_CERTIFICATE_REJECTED_INVALID), RMQCONNECT_CERTIFICATE_REJECTED_INVALID},
    {CAUSE(DEVICE_CERTIFICATE_REJECTED_LEGACY), RMQCONNECT_CERTIFICATE_REJECTED_LEGACY},
    {CAUSE(DEVICE_CERTIFICATE_TOO_WEAK), RMQCONNECT_SECURITY_FAILED_AT_FULL},
    {CAUSE(DEVICE_HOSTNAME_NOT_RESOLVABLE), RMQCONNECT_HOSTNAME_NOT_RESOLVABLE},
};

#undef CAUSE

// The mapping's log line has names of its own for a few results.
const char* mapped_name(eZUVO_RMQ_CONNECT_RESULT code) {
  switch (code) {
    case RMQCONNECT_SERVER_DISCONNECTED_ADMIN_LOGOUT: return "SERVER_DISCONNECTED_ADMIN_MANUAL";
    case RMQCONNECT_DISCONNECTED_RECONNECT: return "SERVER_DISCONNECTED_RECONNECT";
    case RMQCONNECT_ZUVO_HOST_DRIVER_MANUAL_USER_DISCONNECT:
      return "ZUVO_DISCONNECT_HOST_DRIVER_MANUAL_USER_DISCONNECT";
    case RMQCONNECT_ZUVO_HOST_DRIVER_INCOMPATIBLE_DRIVER_VERSION:
      return "ZUVO_DISCONNECT_HOST_DRIVER_INCOMPATIBLE_DRIVER_VERSION";
    case RMQCONNECT_SVGA_DRIVER_INCOMPATIBLE: return "SERVER_SVGA_DRIVER_INCOMPATIBLE";
    default: return rmq_connection_result_code_name(code);
  }
}

// ---- From a session event to a result

eZUVO_RMQ_CONNECT_RESULT result_of_timeout(uint32_t cause) {
  return cause == ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_SSIG_CLOSED_AES_DISABLED
             ? RMQCONNECT_SERVER_DISCONNECTED_AES_DISABLED_LOCALLY
             : RMQCONNECT_TIMEOUT;
}

// The user's own disconnect is a manual logout whether or not the session had become active:
// "mgmt_sys" gives the one cause for an active session and the other before.
eZUVO_RMQ_CONNECT_RESULT result_of_reset(uint32_t cause) {
  switch (cause) {
    case ZUVO_DISCONNECT_CAUSE_DEVICE_OSD_MANUAL_USER_DISCONNECT:
    case ZUVO_DISCONNECT_CAUSE_DEVICE_GPIO_MANUAL_USER_DISCONNECT:
    case ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_ENCRYPTION_MISMATCH:
    case ZUVO_DISCONNECT_CAUSE_DEVICE_CERTIFICATE_REJECTED_INVALID:
    case ZUVO_DISCONNECT_CAUSE_DEVICE_CERTIFICATE_REJECTED_LEGACY:
    case ZUVO_DISCONNECT_CAUSE_DEVICE_CERTIFICATE_TOO_WEAK:
    case ZUVO_DISCONNECT_CAUSE_DEVICE_HOSTNAME_NOT_RESOLVABLE:
      return std::ranges::find(cause_mappings, cause, &cause_mapping::cause)->code;
    default: return RMQCONNECT_CONNECTION_LOST;
  }
}

eZUVO_RMQ_CONNECT_RESULT result_of_close(uint32_t cause) {
  if (const auto code = map_zuvo_to_rmq_connection_result_code(cause)) return *code;
  ZUVO_LOG_ERROR(
      CLIENT, ZUVO_ERR_INVALID_PARAM,
      "notify_session_status: map_zuvo_to_rmq() failed. Using RMQCONNECT_SERVER_DISCONNECTED for this ZUVO_MGMT_SYS_SESS_EVENT_CLOSED");
  return RMQCONNECT_SERVER_DISCONNECTED;
}

bool came(uint32_t events, eZUVO_MGMT_SYS_SESS_EVENT event, const char* name) {
  if (events & event)
    ZUVO_LOG_INFO(CLIENT, "client main: notify_session_status: ZUVO_MGMT_SYS_SESS_EVENT_%s.", name);
  return events & event;
}

// Of several events, the last in this order decides.
std::optional<ClientConnectResult> result_of(uint32_t events, uint32_t cause) {
  std::optional<ClientConnectResult> result;
  came(events, ZUVO_MGMT_SYS_SESS_EVENT_OPEN, "OPEN");
  if (came(events, ZUVO_MGMT_SYS_SESS_EVENT_OPEN_TIMEOUT, "OPEN_TIMEOUT"))
    result = {result_of_timeout(cause), false};
  if (came(events, ZUVO_MGMT_SYS_SESS_EVENT_OPEN_INVALID, "OPEN_INVALID"))
    result = {RMQCONNECT_FAILURE, false};
  if (came(events, ZUVO_MGMT_SYS_SESS_EVENT_ACTIVE, "ACTIVE")) {
    set_client_capabilities();
    set_mouse_mode();
    result = {result ? result->code : RMQCONNECT_SUCCESS, true};
  }
  if (came(events, ZUVO_MGMT_SYS_SESS_EVENT_RESET, "RESET"))
    result = {result_of_reset(cause), false};
  if (events & ZUVO_MGMT_SYS_SESS_EVENT_CLOSED) {
    ZUVO_LOG_INFO(
        CLIENT,
        "client main: notify_session_status: ZUVO_MGMT_SYS_SESS_EVENT_CLOSED with disconnect cause (0x%x).",
        cause);
    result = {result_of_close(cause), false};
  }
  if (came(events, ZUVO_MGMT_SYS_SESS_EVENT_LOST, "LOST"))
    result = {RMQCONNECT_CONNECTION_LOST, false};
  return result;
}

// ---- On the host thread

connection_state connection = connection_state::not_connected;
bool host_was_told_connected = false;

void DASetConnectedCb(ClientConnectResult result) {
  const connection_state next =
      result.connected ? connection_state::connected : connection_state::not_connected;
  bool changed = next != connection;
  if (!result.connected && mgmt_sys_session_is_live()) {
    // The end of an earlier session, which the host has not waited for. It must not pass for the
    // outcome of the new connect, nor hide that outcome when it comes.
    changed = host_was_told_connected;
    connection = connection_state::connecting;
  } else {
    connection = next;
  }
  ZUVO_LOG_CRITICAL(CLIENT, ZUVO_SUCCESS,
                    "DASetConnectedCb called = %d, connected = %d, error = %d", changed,
                    result.connected, result.code);
  if (!changed) return;
  host_was_told_connected = result.connected;
  call_host(context.host.setConnected, context.host.context, result.connected, result.code);
}

void DANotifyStandbyCb(uint32_t status) {
  ZUVO_LOG_INFO(CLIENT, "DANotifyStandbyCb: standby status = 0x%x", status);
  if (context.host.notifyStandby) return context.host.notifyStandby(context.host.context, status);
  ZUVO_LOG_ERROR(
      CLIENT, ZUVO_ERR_FAILURE,
      "DANotifyStandbyCb: rGSN does not support notifyStandby()! Skipping standby notification!");
}

}  // namespace

std::optional<eZUVO_RMQ_CONNECT_RESULT> map_zuvo_to_rmq_connection_result_code(uint32_t cause) {
  const auto* mapping = std::ranges::find(cause_mappings, cause, &cause_mapping::cause);
  if (mapping == std::end(cause_mappings)) {
    ZUVO_LOG_ERROR(SERVER, ZUVO_ERR_INVALID_PARAM,
                   "map_zuvo_to_rmq_connection_result_code: Unknown zuvo disconnect cause(%d)",
                   cause);
    return std::nullopt;
  }
  ZUVO_LOG_INFO(CLIENT, "map_zuvo_to_rmq: ZUVO_DISCONNECT_CAUSE_%s -> RMQCONNECT_%s", mapping->name,
                mapped_name(mapping->code));
  return mapping->code;
}

void notify_session_status(uint32_t events, uint32_t cause) {
  if (came(events, ZUVO_MGMT_SYS_SESS_EVENT_STANDBY_STATUS_CHANGED, "STANDBY_STATUS_CHANGED") &&
      !session_is_tearing_down(__func__)) {
    const uint32_t status = cause & (ZUVO_RMQ_STANDBY_DISPLAY | ZUVO_RMQ_STANDBY_AUDIO);
    post_to_host({"DANotifyStandbyCb", [status] { DANotifyStandbyCb(status); }});
  }
  const std::optional<ClientConnectResult> result = result_of(events, cause);
  if (!result || session_is_tearing_down(__func__)) return;
  ZUVO_LOG_INFO(CLIENT, "notify_session_status: RMQ connect code: %s (%d)",
                rmq_connection_result_code_name(result->code), result->code);
  post_connect_result(*result);
}

void set_connection_state(connection_state state) { connection = state; }

void post_connect_result(ClientConnectResult result) {
  post_to_host({"DASetConnectedCb", [result] { DASetConnectedCb(result); }});
}

}  // namespace zarko::plugin
