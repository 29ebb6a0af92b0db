/*
 * Runs the host stack in this process and follows its one session from start to end. The
 * constructor gathers settings from the parts, starts the stack with two of its steps replaced,
 * starts the parts, and then obtains the target. Session events reach progress_ through a
 * callback; the thread in tell_parts() hands them to the parts, and only afterwards do
 * wait_for_active() and wait_for_end() report them. The replaced steps find their options in
 * variables shared by the whole process, so one server at a time can use them.
 */
#include "testbed/server/server.h"

#include <charconv>

#include "config/env.h"
#include "config/source.h"
#include "mgmt/session/session_manager.h"
#include "mgmt/zarko.h"
#include "pri/pri.h"
#include "runtime/device.h"
#include "runtime/immortal.h"
#include "signalling/tls/scnet.h"
#include "testbed/relay/udp_relay.h"
#include "testbed/server/broker.h"
#include "transport/socket/address.h"

namespace zarko::testbed {
namespace {

using namespace std::chrono_literals;

immortal<server_options> starting;
immortal<session_components> components;

eZUVO_ERR apply_setting(const std::string& key, const std::string& value) {
  if (mgmt_zuvo_env_get_type_by_name(key) == ZUVO_MGMT_ENV_TYPE_STRING) {
    return zuvo_mgmt_env_set_string_by_name(key, true, value);
  }
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // A key that is not a string needs a whole unsigned decimal of 32 bits: "10ms", "-1" and an
  // empty value are refused.
  if (error != std::errc{} || end != value.data() + value.size()) return ZUVO_ERR_INVALID_PARAM;
  return is_special_key(key) ? process_special_keys(key, number)
                             : env_set_number(key, true, number);
}

// The one moment of start-up at which the keys exist and the session's components have not read
// them.
eZUVO_ERR apply_settings_and_init_network(std::string_view) {
  for (const auto& [key, value] : starting->settings) {
    if (const eZUVO_ERR status = apply_setting(key, value)) return status;
  }
  // No configuration source can switch IPv6 on, so the stack is told the address only now.
  if (zuvo_sock_get_addr_family(starting->address) == ZUVO_AF_INET6) zuvo_ip_mode = ip_mode::ipv6;
  return builtin_components().init_network(starting->address);
}

// The media transport opens towards the port that the client offered; with a relay, the relay
// sends there in its place.
eZUVO_ERR open_media(uint32_t pri, media_event_callback callback, void* arg) {
  if (udp_relay* relay = starting->relay) {
    const auto ctxt = zuvo_pri_ctxt_get(pri);
    uint16_t& client_port = ctxt->peer_interop_ctxt.zarko_data_interop_ctxt.udp_port.port_num;
    // The client's port must be read before the next line overwrites it through the reference, or
    // the relay would be pointed at itself.
    relay->set_client(client_port);
    client_port = relay->server_port();
  }
  return builtin_components().transport.open(pri, callback, arg);
}

void start_stack(const server_options& options) {
  for (const auto& [key, value] : options.settings) {
    // Unknown keys are caught before the stack starts, where the message can still name the key.
    require(find_env_key(key) || is_special_key(key) ? ZUVO_SUCCESS : ZUVO_ERR_NOT_FOUND,
            "looking up the key " + key);
  }
  *starting = {.address = options.address, .settings = options.settings, .relay = options.relay};
  *components = builtin_components();
  // The replacements finish by calling builtin_components(), not `components`, which would lead
  // back to themselves.
  components->init_network = apply_settings_and_init_network;
  components->transport.open = open_media;
  require(zuvo_zarko_init(zarko_role::host, {}, {}, *components), "starting the stack");

  const auto deadline = std::chrono::steady_clock::now() + test_server::default_limit;
  while (!scnet_is_listening()) {
    require(std::chrono::steady_clock::now() < deadline ? ZUVO_SUCCESS : ZUVO_ERR_TIMEOUT,
            "listening");
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace

test_server::test_server(server_options options) : options_{std::move(options)} {
  // Registered before the stack starts, so no event is missed. It captures progress_ and not
  // `this`.
  zuvo_mgmt_sys_register_sess_cback([seen = progress_](uint32_t events, uint32_t cause) {
    const std::scoped_lock lock{seen->mutex};
    if (events & ZUVO_MGMT_SYS_SESS_EVENT_ACTIVE) seen->active = true;
    // The first closing event is kept; later ones do not replace its cause.
    if ((events & closing_session_events) && !seen->end) {
      seen->end = {events, static_cast<eZUVO_DISCONNECT_CAUSE>(cause)};
    }
    seen->changed.notify_all();
  });

  // As a server that keeps the protocol's defaults, it offers Salsa20/12 too: the client's offer
  // decides.
  options_.settings.try_emplace("zarko.enable_salsa20_256_round12", "1");
  // The parts come after the default above, so they can override it, and before the relay's port,
  // which they cannot. All of this has to precede start_stack(), which copies the settings.
  for (const auto& part : options_.parts) part->configure(options_.settings);
  if (options_.relay) {
    options_.settings["zarko.external_udp_port"] = std::to_string(options_.relay->client_port());
  }
  start_stack(options_);
  // The server's media port can be read only once the stack is up.
  if (options_.relay) options_.relay->set_server(media_port());
  for (const auto& part : options_.parts) part->started();
  target_ = broker_session(options_.address, options_.tag);
  // Started last, so each part has had started() before it can hear of a session. Events that came
  // earlier wait in progress_.
  parts_thread_ = std::thread{&test_server::tell_parts, this};
}

test_server::~test_server() {
  // Only a session that is active and not yet over has to be closed and waited for.
  if (wait_for_active(0ms) && !wait_for_end(0ms)) {
    disconnect();
    wait_for_end();
  }
  {
    const std::scoped_lock lock{progress_->mutex};
    progress_->stopping = true;
    progress_->changed.notify_all();
  }
  // Joined before the stack goes down, so that the parts' last hooks still run with it up.
  parts_thread_.join();
  zuvo_zarko_exit();
}

uint16_t test_server::media_port() const {
  return zuvo_pri_ctxt_get(session_pri)
      ->local_interop_ctxt.zarko_data_interop_ctxt.udp_port.port_num;
}

bool test_server::wait_for_active(std::chrono::milliseconds limit) {
  std::unique_lock lock{progress_->mutex};
  // An end also stops the wait, so a session that fails before becoming active gives false without
  // using up the limit.
  progress_->changed.wait_for(
      lock, limit, [this] { return progress_->parts_know_active || progress_->parts_know_end; });
  return progress_->parts_know_active;
}

std::optional<session_end> test_server::wait_for_end(std::chrono::milliseconds limit) {
  std::unique_lock lock{progress_->mutex};
  progress_->changed.wait_for(lock, limit, [this] { return progress_->parts_know_end; });
  return progress_->parts_know_end ? progress_->end : std::nullopt;
}

void test_server::disconnect(eZUVO_DISCONNECT_CAUSE cause) { zuvo_mgmt_sess_teardown(cause); }

void test_server::tell_parts() {
  progress& seen = *progress_;
  std::unique_lock lock{seen.mutex};
  const auto tell = [&](void (server_part::*hook)(), bool& told) {
    // The hooks run unlocked, so that they and the session callback can take the mutex meanwhile.
    // `told` is set only after every part has returned, so a waiter finds their work done.
    lock.unlock();
    for (const auto& part : options_.parts) (*part.*hook)();
    lock.lock();
    told = true;
    seen.changed.notify_all();
  };

  seen.changed.wait(lock, [&] { return seen.active || seen.end || seen.stopping; });
  // If the session began and ended before this thread woke, both hooks still run, in order. One
  // that was never active skips this one.
  if (seen.active) tell(&server_part::session_active, seen.parts_know_active);
  seen.changed.wait(lock, [&] { return seen.end || seen.stopping; });
  // Also runs when the server stops without any session, so parts get session_ended() either way.
  tell(&server_part::session_ended, seen.parts_know_end);
}

}  // namespace zarko::testbed
