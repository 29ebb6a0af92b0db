// Connect and disconnect requests of the client role.
//
// Starting a connect rewrites the session context and replaces the transport's keys, so it may
// happen only between sessions. A request that comes while a session is live is refused; one that
// comes while a session is ending is held, and "mgmt_sys" starts it afterwards.
#include "mgmt/system/connect.h"

#include <optional>
#include <utility>

#include "config/env.h"
#include "mgmt/session/session_manager.h"
#include "mgmt/system/events.h"
#include "mgmt/system/system_manager.h"
#include "mgmt/system/target.h"
#include "pri/pri.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"
#include "runtime/util/product_key.h"

namespace zarko {
namespace {

constexpr const char* default_tag = "pri0";
constexpr const char* tunnel_address = "127.0.0.1";

// A successful start moves idle to live, a disconnect or note_session_ending moves live to ending,
// and note_session_ended returns to idle from either.
enum class session_phase { idle, live, ending };

struct checked_request {
  connect_request request;
  connect_target target;
  bool brokered;
};

// Requests are posted under the mutex, so that the phase says which of two came last.
struct admission {
  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("mgmt_sys_connect");
  session_phase phase = session_phase::idle;
  // At most one request, kept only while a session is still on its way out.
  std::optional<checked_request> held;

  // Call it under the mutex. A held request counts as live, so a further connect is refused and
  // does not replace it. A session already in teardown does not count, even if phase still says
  // live, so a connect at that moment is held.
  bool live() const {
    return held || (phase == session_phase::live && !zuvo_mgmt_sess_in_teardown());
  }
};

immortal<admission> state;

// Runs before the context is touched, so a refused request leaves it as it was. Gives nothing
// after logging the first fault found.
std::optional<connect_target> check_request(const connect_request& request) {
  if (request.target.size() > max_target_length) {
    ZUVO_LOG_CRITICAL(
        MGMT_SYS, ZUVO_ERR_INVALID_PARAM,
        "zuvo_mgmt_sys_sess_connect: target address has length %zu where 256 is the maximum",
        request.target.size());
    return std::nullopt;
  }
  target_fault fault;
  std::optional<connect_target> target = parse_target(request.target, &fault);
  const std::pair<const char*, const std::string&> names[] = {
      {"server name", request.server_name},
      {"target's host name", request.target_fqdn},
      {"broker name", request.broker_name},
  };
  for (const auto& [what, name] : names) {
    // The first name that is too long clears target, which skips the remaining names and keeps its
    // fault for the log.
    if (target && name.size() > max_address_length) {
      fault = {what, name.size(), max_address_length};
      target.reset();
    }
  }
  if (target) return target;
  // A limit of zero marks a fault of form, which has no lengths to print.
  if (fault.limit != 0) {
    ZUVO_LOG_CRITICAL(MGMT_SYS, ZUVO_ERR_INVALID_PARAM,
                      "zuvo_mgmt_sys_sess_connect: the %s has length %zu where %zu is the maximum",
                      fault.what, fault.length, fault.limit);
  } else {
    ZUVO_LOG_CRITICAL(MGMT_SYS, ZUVO_ERR_INVALID_PARAM,
                      "zuvo_mgmt_sys_sess_connect: the target is malformed: it has a %s",
                      fault.what);
  }
  return std::nullopt;
}

// Fills in what the text left out, and applies the tunnel.
void complete_target(connect_target& target) {
  if (zuvo_util_get_registry_dword("ForceTunnel", 0) != 0) {
    ZUVO_LOG_INFO(MGMT_SYS,
                  "Security Server Connection Setup: Tunnel via 127.0.0.1 and Zarko over TCP Mode");
    // Only the host is replaced; the port is still the one from the target or the default. The
    // tunnel address is IPv4, so bracketed must go too, as start picks the IP mode from it.
    target.host = tunnel_address;
    target.bracketed = false;
  }
  if (!target.tag) ZUVO_LOG_CRITICAL(CLIENT, ZUVO_SUCCESS, "No Session Tag found");
  if (target.port_text) {
    ZUVO_LOG_CRITICAL(CLIENT, ZUVO_SUCCESS, "Session Port found as '%s'",
                      target.port_text->c_str());
  } else {
    ZUVO_LOG_CRITICAL(CLIENT, ZUVO_SUCCESS, "No Session Port found");
    target.port = static_cast<uint16_t>(env_uint32("zarko.tcp_port", default_ssig_tcp_port));
  }
  ZUVO_LOG_CRITICAL(CLIENT, ZUVO_SUCCESS, "Session Addr found as '%s'", target.host.c_str());
  // start dereferences the tag without a test, so it must be set when this function returns.
  if (!target.tag) {
    ZUVO_LOG_CRITICAL(CLIENT, ZUVO_SUCCESS, "Session Tag not provided! Using Magic Tag");
    target.tag = default_tag;
  }
}

// `named_host` is the host as the target names it: through a tunnel the server is still that one.
void store_in_context(const connect_request& request, const connect_target& target,
                      const std::string& named_host) {
  const auto ctxt = zuvo_pri_ctxt_get(session_pri);
  ctxt->peer_address = target.host;
  ctxt->ssig_tcp_port = target.port;
  ctxt->server_name = request.server_name;
  ctxt->certificate_name = request.target_fqdn.empty() ? named_host : request.target_fqdn;
  if (!request.broker_name.empty()) ctxt->broker_name = request.broker_name;
  ctxt->broker_digest = request.broker_digest;
}

// Under the mutex, while idle.
eZUVO_ERR start(checked_request checked) {
  // Copied before complete_target, which may overwrite the host with the tunnel address.
  const std::string named_host = checked.target.host;
  complete_target(checked.target);
  const auto& [request, target, brokered] = checked;
  zuvo_ip_mode = target.bracketed ? ip_mode::ipv6 : ip_mode::ipv4;
  zuvo_mgmt_env_set_string_by_name("zarko.ip_address", /*force=*/true, "0.0.0.0");

  if (const eZUVO_ERR status = zuvo_pri_client_set_tag(session_pri, *target.tag, brokered);
      status != ZUVO_SUCCESS) {
    ZUVO_LOG_CRITICAL(MGMT_SYS, status,
                      "zuvo_mgmt_sys_sess_connect: zuvo_pri_client_set_tag() failed");
    return status;
  }
  store_in_context(request, target, named_host);
  // Comes after the context is filled in, and gets the address really connected to, which may be
  // the tunnel's.
  if (const eZUVO_ERR status = zuvo_mgmt_sess_preconnect(target.host); status != ZUVO_SUCCESS) {
    ZUVO_LOG_CRITICAL(MGMT_SYS, status,
                      "zuvo_mgmt_sys_sess_connect: zuvo_mgmt_sess_preconnect() failed");
    return status;
  }
  // Set only when each step has succeeded: a failed start leaves the phase idle, and the next
  // connect may try at once. The mutex is still held, so the event of a later disconnect cannot be
  // posted before this one.
  state->phase = session_phase::live;
  sys::mgmt_sys_event_set(sys::EVENT_UI_CONNECT);
  return ZUVO_SUCCESS;
}

bool phase_is(session_phase phase) {
  const std::scoped_lock lock{state->mutex};
  return state->phase == phase;
}

}  // namespace

eZUVO_ERR zuvo_mgmt_sys_sess_connect(const connect_request& request, bool brokered) {
  ZUVO_LOG_DETAIL(MGMT_SYS, "(zuvo_mgmt_sys_sess_connect): Entering...");
  const std::scoped_lock lock{state->mutex};
  if (state->live()) {
    ZUVO_LOG_ERROR(MGMT_SYS, ZUVO_ERR_NOT_READY,
                   "zuvo_mgmt_sys_sess_connect: a session is already running");
    return ZUVO_ERR_NOT_READY;
  }
  // Checked even if it will only be held, so that its caller learns of a bad request now.
  const std::optional<connect_target> target = check_request(request);
  if (!target) return ZUVO_ERR_INVALID_PARAM;
  if (state->phase == session_phase::idle) return start({request, *target, brokered});

  ZUVO_LOG_INFO(MGMT_SYS,
                "zuvo_mgmt_sys_sess_connect: holding the request until the last session has ended");
  // Nothing is overwritten here, because live() would have been true had a request been held.
  state->held = {request, *target, brokered};
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_sys_sess_disconnect() {
  const std::scoped_lock lock{state->mutex};
  // Withdraws a connect that has not started yet; otherwise it would run once the old session had
  // ended.
  state->held.reset();
  // An idle phase stays idle. Marked as ending, it would make the next connect wait for the end of
  // a session that does not exist.
  if (state->phase == session_phase::live) state->phase = session_phase::ending;
  sys::mgmt_sys_event_set(sys::EVENT_UI_DISCONNECT);
  return ZUVO_SUCCESS;
}

bool mgmt_sys_session_is_live() {
  const std::scoped_lock lock{state->mutex};
  return state->live();
}

// Does nothing unless the phase is live, so it may follow a disconnect that has already marked the
// ending.
void sys::note_session_ending() {
  const std::scoped_lock lock{state->mutex};
  if (state->phase == session_phase::live) state->phase = session_phase::ending;
}

void sys::note_session_ended() {
  std::unique_lock lock{state->mutex};
  // Must precede start, which expects an idle phase and sets it to live if it succeeds.
  state->phase = session_phase::idle;
  // Taken out before the start, so that a request that fails is not left behind to make live()
  // true.
  std::optional<checked_request> held = std::exchange(state->held, std::nullopt);
  if (!held || start(std::move(*held)) == ZUVO_SUCCESS) return;
  // The original caller was told of success long ago, so a failure now has to be reported
  // separately. The mutex is released first, so that this report does not run under it.
  lock.unlock();
  report_failed_connect();
}

// Tests only the phase, so it also holds when note_session_ending set it and not a disconnect.
bool sys::connect_was_withdrawn() { return phase_is(session_phase::ending); }

bool sys::client_is_idle() { return phase_is(session_phase::idle); }

}  // namespace zarko
