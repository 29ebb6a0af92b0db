#include "plugin/connection.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <new>
#include <string>

#include "config/env.h"
#include "mgmt/zarko.h"
#include "plugin/context.h"
#include "plugin/host_thread.h"
#include "plugin/network_indicator.h"
#include "plugin/playback.h"
#include "plugin/pointer.h"
#include "plugin/session_status.h"
#include "runtime/event_log.h"
#include "runtime/util/punycode.h"

namespace zarko::plugin {
namespace {

constexpr uint32_t max_name_length = 255;
constexpr uint32_t digest_query_length = 4096;

// A name that the host fills in, and need not terminate.
struct name_buffer {
  std::array<char, max_name_length + 1> text{};
  uint32_t length = max_name_length;

  std::string value() const { return {text.data(), strnlen(text.data(), max_name_length)}; }
};

// The name as it stands if it does not convert.
std::string to_punycode(const std::string& name, const char* source) {
  std::string converted;
  const eZUVO_ERR status = zuvo_utf8_to_punycode(name, max_name_length + 1, converted);
  if (status == ZUVO_SUCCESS) return converted;
  ZUVO_LOG_ERROR(
      CLIENT, status,
      "Conversion of UTF-8 string, %s, from hostAPI.%s could not be converted to punycode.",
      name.c_str(), source);
  return name;
}

// The host's name for the target, or empty.
std::string get_target_fqdn() {
  name_buffer fqdn;
  if (!context.host.getTargetFQDN) {
    ZUVO_LOG_DETAIL(CLIENT, "Running with 5.1 or earlier Nebrix components: no FQDN supplied.");
    return {};
  }
  if (!context.host.getTargetFQDN(context.self, fqdn.text.data(), &fqdn.length) ||
      fqdn.length == 0 || !fqdn.text[0]) {
    return {};
  }
  const std::string name = fqdn.value();
  ZUVO_LOG_INFO(CLIENT, "FQDN to use in accessing desktop: %s", name.c_str());
  return to_punycode(name, "getTargetFQDN");
}

std::vector<uint8_t> get_broker_digest(uint32_t length) {
  std::vector<uint8_t> digest;
  try {
    digest.resize(length);
  } catch (const std::bad_alloc&) {
    ZUVO_LOG_ERROR(
        CLIENT, ZUVO_ERR_NO_MEMORY,
        "Unable to allocate %d bytes for copy of BQS certificate, some MITMs may not verify.",
        length);
    return {};
  }
  name_buffer name;
  context.host.getBqsCert(context.self, digest.data(), &length, name.text.data(), &name.length);
  digest.resize(std::min<size_t>(length, digest.size()));

  std::array<uint8_t, sizeof(uint64_t)> start{};
  std::copy_n(digest.begin(), std::min(digest.size(), start.size()), start.begin());
  ZUVO_LOG_DETAIL(CLIENT, "BQS certificate digest of %zu bytes begins %016" PRIx64, digest.size(),
                  load_be<uint64_t>(start.data()));
  return digest;
}

void get_broker(connect_request& request) {
  if (!context.host.getBqsCert) return;
  name_buffer name;
  uint32_t length = digest_query_length;
  context.host.getBqsCert(context.self, nullptr, &length, name.text.data(), &name.length);
  request.broker_name = to_punycode(name.value(), "getBqsCert");
  ZUVO_LOG_DETAIL(CLIENT, "BQS certificate digest length is %u, broker name is '%s'", length,
                  request.broker_name.c_str());
  if (length > 0) request.broker_digest = get_broker_digest(length);
}

void store_security_setting() {
  constexpr uint8_t middle_setting = 1;
  constexpr uint32_t strictest_setting = 2;
  if (!context.host.getSecuritySetting) return;
  const uint32_t setting = context.host.getSecuritySetting(context.self);
  ZUVO_LOG_DETAIL(CLIENT, "Receiving security setting from Nebrix, storing in environment.");
  zuvo_mgmt_env_set_uint8_by_name(
      "zarko.omra_security_setting", /*force=*/true,
      setting <= strictest_setting ? static_cast<uint8_t>(setting) : middle_setting);
}

// The session's own closing event, if there is one, is posted first and so is the one that counts.
void end_session(eZUVO_RMQ_CONNECT_RESULT code) {
  set_connection_state(connection_state::disconnecting);
  {
    const host_thread_busy busy;
    zuvo_zarko_disconnect();
  }
  zuvo_zarko_client_network_indicator_stop();
  post_connect_result({code, false});
}

}  // namespace

void DAConnect(sZUVO_RMQ_PLUGIN_CTXT*, const char* target) {
  if (!context.running) return;
  if (mgmt_sys_session_is_live()) {
    ZUVO_LOG_ERROR(CLIENT, ZUVO_ERR_NOT_READY, "DAConnect: ignored, a session is already running");
    return;
  }
  zuvo_util_log_libidn_version();
  offer_playback();
  set_connection_state(connection_state::connecting);
  if (!target) return end_session(RMQCONNECT_FAILURE);

  const std::string fqdn = get_target_fqdn();
  connect_request request{
      .target = target,
      .server_name = fqdn.empty()
                         ? to_punycode(env_string("zarko.default_target_sni"), "getTargetFQDN")
                         : fqdn,
      .target_fqdn = fqdn};
  get_broker(request);

  // These come first, because from the connect on the protocol threads read and overtake them.
  store_security_setting();
  reset_mouse_mode_and_capabilities();

  if (zuvo_zarko_connect(request) != ZUVO_SUCCESS) return end_session(RMQCONNECT_FAILURE);
  zuvo_zarko_client_network_indicator_start();
}

void DADisconnect(sZUVO_RMQ_PLUGIN_CTXT*) {
  if (context.running) end_session(RMQCONNECT_SUCCESS);
}

}  // namespace zarko::plugin
