// The server's arguments are its kind of tag, its address and then its keys and values in turn. It
// answers with two lines, its target and its media port.
#include "tests/session/session.h"

#include "tests/support/config.h"
#include "transport/media/zarko_data.h"

namespace zarko::test {
namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// Throwing here makes the session's constructor fail at once, so a missing line never reaches the
// number parsing in replace_server.
std::string required_line(process& server) {
  const auto line = server.hear();
  if (!line) throw std::runtime_error{"the server did not start"};
  return *line;
}

// Returns the client's media port.
uint16_t write_client_settings(testbed::key_settings settings) {
  // Fills in only the keys that the caller left out, so a test's own port or filter mode stands.
  settings.try_emplace("zarko.client_udpport", std::to_string(free_port()));
  settings.try_emplace("zarko.event_filter_mode", "3");
  std::string text;
  // One "key = value" line for each setting, such as "zarko.event_filter_mode = 3"; the final +=
  // acts on the string that the appends return.
  for (const auto& [key, value] : settings) text.append(key).append(" = ").append(value) += '\n';
  write_settings(text);
  // Read back from the map, because the port may be the caller's and not the one drawn above.
  return static_cast<uint16_t>(std::stoul(settings.at("zarko.client_udpport")));
}

}  // namespace

PEER(plain_server) {
  const auto server = start_server(args);
  constexpr std::string_view disconnect = "disconnect ";
  while (const auto line = hear()) {
    if (*line == "active?") {
      say(server->wait_for_active() ? "active" : "not active");
    } else if (*line == "end?") {
      const auto end = server->wait_for_end();
      say(end ? std::to_string(end->event) + " " + std::to_string(end->cause) : "not ended");
    } else {
      ASSERT_TRUE(line->starts_with(disconnect)) << *line;
      // Base 0 lets the test write the cause in decimal or in hexadecimal: "disconnect 0x10" and
      // "disconnect 16" give the same cause.
      server->disconnect(
          static_cast<eZUVO_DISCONNECT_CAUSE>(std::stoul(line->substr(disconnect.size()), {}, 0)));
    }
  }
}

std::unique_ptr<testbed::test_server> start_server(
    const std::vector<std::string>& args,
    std::vector<std::shared_ptr<testbed::server_part>> parts) {
  testbed::server_options options{.address = args.at(1),
                                  .tag = static_cast<testbed::tag_kind>(std::stoi(args.at(0))),
                                  .parts = std::move(parts)};
  // Takes the arguments in pairs from index 2: six arguments give the pairs at 2 and 4. A last key
  // without a value is ignored, and a repeated key keeps its last value.
  for (size_t i = 2; i + 1 < args.size(); i += 2) options.settings[args[i]] = args[i + 1];

  auto server = std::make_unique<testbed::test_server>(std::move(options));
  say(server->target());
  say(std::to_string(server->media_port()));
  return server;
}

// The order matters: replace_server asks the relay for its client port, so the relay must exist by
// then, and the client's settings are written before the host constructs the plug-in.
session::session(session_setup setup) {
  if (setup.legacy_material) {
    legacy_ = testbed::make_legacy_material();
    testbed::install_legacy_material(*legacy_);
  }
  if (setup.relay_seed) relay_.emplace(*setup.relay_seed);
  replace_server(setup.server);

  const uint16_t client_port = write_client_settings(std::move(setup.client_settings));
  if (relay_) relay_->set_client(client_port);
  setup.host.library = testbed::linked_plugin_library();
  if (!host_.emplace(std::move(setup.host)).constructed()) {
    throw std::runtime_error{"the plug-in was not constructed"};
  }
}

// Leaves the host and the relay in place, so the same client can go on to a new server; the next
// start_connect uses the new target.
void session::replace_server(const server_setup& setup) {
  // The old server is let go before the new one starts, as the caller may give both the same port.
  server_.reset();
  const auto server_root = root() / ("server-" + std::to_string(++servers_started_));
  std::filesystem::create_directories(server_root);
  if (legacy_) testbed::install_legacy_material(*legacy_, testbed::product_folder(server_root));
  if (setup.prepare_root) setup.prepare_root(server_root);

  testbed::key_settings settings = setup.settings;
  // Each free port stays reserved for the life of the process; a caller that starts many servers
  // can give its own.
  if (!settings.contains("zarko.tcpport")) {
    // One number serves both TCP and UDP, though a UDP port that the caller set is kept.
    const std::string port = std::to_string(free_port());
    settings.try_emplace("zarko.tcpport", port);
    settings.try_emplace("zarko.udpport", port);
  }
  // The client speaks first, and the server answers where it was spoken from.
  if (relay_) settings["zarko.external_udp_port"] = std::to_string(relay_->client_port());

  std::vector<std::string> args{std::to_string(static_cast<int>(setup.tag)), setup.address};
  for (const auto& [key, value] : settings) args.insert(args.end(), {key, value});
  server_.emplace(start_peer(setup.script, args, server_root));

  // Both opening lines must be read here, in this order; one left unread would be taken for the
  // answer to a test's first question.
  target_ = required_line(*server_);
  const auto media_port = static_cast<uint16_t>(std::stoul(required_line(*server_)));
  if (relay_) relay_->set_server(media_port);
}

// Does not wait for the outcome. The caller must take the "connected" result before finish(),
// which would otherwise read it as a session that did not end.
void session::start_connect() {
  // Told nothing, the server would send to the port that the client offers, past the relay.
  if (relay_) zuvo_mgmt_zarko_data_set_external_udp_port(0, relay_->server_port());
  host_->connect(target_);
}

AssertionResult session::connect() {
  start_connect();
  const auto result = host_->next_result();
  if (!result) return AssertionFailure() << "the connect has no result";
  if (!result->connected) return AssertionFailure() << "the connect gave code " << result->code;
  return AssertionSuccess();
}

AssertionResult session::finish() {
  host_->disconnect();
  const auto result = host_->next_result();
  if (!result || result->connected) return AssertionFailure() << "the session did not end";
  // An exit code of 0 passes; any other value fails the test and is shown in the message.
  if (const int code = server_->wait()) return AssertionFailure() << "the server gave " << code;
  return AssertionSuccess();
}

}  // namespace zarko::test
