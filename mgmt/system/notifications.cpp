#include "mgmt/system/notifications.h"

#include <cstdarg>
#include <cstdio>

#include "mgmt/session_event.h"
#include "pri/pri.h"
#include "runtime/device.h"
#include "runtime/event_log.h"

namespace zarko::sys {
namespace {

constexpr size_t rule_width = 56;
constexpr size_t osd_text_size = 256;

void show_on_client(message_id code) {
  if (zuvo_device_is_client) mgmt_sys_ui_error_code(ZUVO_EVENT_CAT_MGMT_SYS, code);
}

// The blade has logged these already, as it left SESSION_LAUNCH.
void report_failed_open(message_id id, message_id osd_code, const peer_identity& peer) {
  if (zuvo_device_is_client) mgmt_sys_ui_log_peer_msg(id, peer);
  show_on_client(osd_code);
}

void report_end(message_id id, message_id osd_code) {
  log_message(id);
  show_on_client(osd_code);
}

}  // namespace

peer_identity peer_of(uint32_t pri) {
  const auto ctxt = zuvo_pri_ctxt_get(pri);
  return {ctxt->peer_address, ctxt->peer_mac};
}

void mgmt_sys_ui_set_session_launch_start() {
  if (zuvo_device_is_client) {
    mgmt_sys_ui_log_peer_msg(msg_connecting_with_host, peer_of(session_pri));
  } else {
    log_message(msg_ready_for_client);
  }
}

void mgmt_sys_ui_set_session_open(const peer_identity& peer) {
  mgmt_sys_ui_log_peer_msg(msg_connected, peer);
}

void mgmt_sys_ui_set_session_active() {
  log_rule(2);
  log_message(msg_session_active);
}

void handle_teardown_cause(teardown_cause cause, const peer_identity& peer) {
  switch (cause) {
    case teardown_cause::open_invalid:
      return report_failed_open(msg_connection_denied, osd_session_refused, peer);
    case teardown_cause::open_timeout:
      return report_failed_open(msg_connect_timeout, osd_session_timeout, peer);
    case teardown_cause::none: return;
    case teardown_cause::user_disconnect: return log_message(msg_disconnected);
    case teardown_cause::lost: return report_end(msg_session_lost, osd_session_lost);
    case teardown_cause::closed: return report_end(msg_closed_remotely, osd_closed_remotely);
  }
}

void mgmt_sys_ui_log_peer_msg(message_id id, const peer_identity& peer) {
  if (peer.address.empty()) return;
  const auto& mac = peer.mac;
  log_message(id, peer.address.c_str(), mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void mgmt_sys_ui_error_code(eZUVO_EVENT_CAT category, uint32_t code, ...) {
  ZUVO_LOG_DETAIL(MGMT_SYS, "mgmt_sys_ui_error_code: cat=%i, code=%i", category, code);
  const char* format = zuvo_event_get_user_msg(category, code);
  if (!format) return;

  char text[osd_text_size];
  va_list arguments;
  va_start(arguments, code);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::printf("OSD ERROR: %s\n", text);
  std::fflush(stdout);
}

void log_rule(int lines) {
  const std::string stars(rule_width, '*');
  for (int line = 0; line < lines; ++line) ZUVO_LOG_INFO(MGMT_SYS, "%s", stars.c_str());
}

}  // namespace zarko::sys
