// The server's arguments are its kind of tag, its address and then its keys and values in turn. It
// answers with two lines, its target and its media port.
#include "testbed/session/session.h"

#include <dirent.h>
#include <malloc.h>

#include "runtime/desc.h"
#include "testbed/session/config.h"
#include "transport/media/zarko_data.h"
#include "transport/socket/socket.h"
#include "zarko/vchan.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts what is in use; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zarko::test {
namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// None means that the server process ended or that the time ran out. Either way there is nothing
// to connect to, and an exception can leave the session's constructor, where an ASSERT could not
// be used.
std::string required_line(process& server) {
  const auto line = server.hear();
  if (!line) throw std::runtime_error{"the server did not start"};
  return *line;
}

// Returns the client's media port.
uint16_t write_client_settings(testbed::key_settings settings) {
  // try_emplace leaves a value of the caller's alone, which is why the port is read back from the
  // map at the end.
  settings.try_emplace("zarko.client_udpport", std::to_string(free_port()));
  settings.try_emplace("zarko.event_filter_mode", "3");
  std::string text;
  for (const auto& [key, value] : settings) text.append(key).append(" = ").append(value) += '\n';
  write_settings(text);
  return static_cast<uint16_t>(std::stoul(settings.at("zarko.client_udpport")));
}

// Skips "." and "..", the entries that begin with a dot. With descriptors 0, 1 and 2 open the loop
// counts 4, and the result is 3.
unsigned open_descriptors() {
  unsigned count = 0;
  DIR* folder = opendir("/proc/self/fd");
  while (const dirent* entry = readdir(folder)) count += entry->d_name[0] != '.';
  closedir(folder);
  return count - 1;  // the folder's own
}

int64_t heap_in_use() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 heap = mallinfo2();
  // Large blocks that malloc maps on their own are not part of uordblks, so both figures are
  // needed.
  return static_cast<int64_t>(heap.uordblks + heap.hblkhd);
#endif
}

}  // namespace

// The client's echo plug-in, and its sound in raw PCM files: a second of silence for the
// microphone.
void offer_usb(usb_capabilities& usb) {
  usb.supported = true;
  usb.enable = true;
  usb.encodings.supported = true;
  usb.encodings.zarko_usb_urb_1.supported = true;
  usb.encodings.zarko_usb_urb_1.caps.cap_num_chans = {true, 1};
}

// Replaces the whole registry file, so whatever else a test wants in it has to be written together
// with this.
void prepare_client_registry() {
  const std::filesystem::path sound = root() / "sound";
  // 96000 bytes are 48000 samples of 16 bits.
  write_file(sound / "capture.pcm", std::string(2 * 48000, '\0'));
  write_registry("[Software\\Zentrivo\\VChan\\Plugins\\echo]\ndll = \"" +
                 build_path("lib/zarko_vchan_echo.so").string() +
                 "\"\n[SOFTWARE\\Zentrivo\\Zarko]\nSoundFolder = \"" + sound.string() + "\"\n");
}

// Opening takes three steps: the connection has to be up, the open call has to be accepted, and
// the channel then has to reach its opened state, which is polled for. Failure at any of them
// gives none.
std::optional<uint32_t> open_the_echo() {
  if (!wait_until([] { return zarko_vchan_get_connect_state() == 1; })) return std::nullopt;
  uint32_t handle = 0;
  if (zarko_vchan_open("echo", ZUVO_VCHAN_API_VERSION, ZUVO_VCHAN_OPEN_PRIO_1, 0, nullptr, nullptr,
                       &handle) != 0) {
    return std::nullopt;
  }
  const bool opened = wait_until([&] {
    uint32_t state = 0;
    uint32_t cap = 0;
    return zarko_vchan_get_state_by_name("echo", &state, &handle, &cap) == 0 &&
           state == ZUVO_VCHAN_CHAN_STATE_OPENED;
  });
  // The caller gets no handle in this case and could not close the channel itself.
  if (!opened) zarko_vchan_close(handle, 0, 0);
  return opened ? std::optional{handle} : std::nullopt;
}

// Sending waits without limit, the answer is given 30 seconds. Only the bytes received are
// returned, so a full echo is the 21 characters of the greeting.
std::string echo_through(uint32_t handle) {
  constexpr uint32_t forever = 0xFFFFFFFF;
  const std::string hello = "hello from the server";
  char back[64] = {};
  uint32_t got = 0;
  const bool echoed = zarko_vchan_send_dgram(handle, hello.data(),
                                             static_cast<uint32_t>(hello.size()), forever) == 0 &&
                      zarko_vchan_recv_dgram(handle, back, sizeof back, &got, 30'000) == 0;
  return echoed ? std::string(back, got) : "nothing";
}

// Every outcome is a text that a test can compare: "not opened", "nothing" when the exchange
// failed, or what came back. The channel is closed after either of the last two.
std::string probe_the_echo() {
  const auto handle = open_the_echo();
  if (!handle) return "not opened";
  std::string echo = echo_through(*handle);
  zarko_vchan_close(*handle, 0, 0);
  return echo;
}

// GoogleTest prints with this operator, so a failed comparison of two holdings shows the figures.
std::ostream& operator<<(std::ostream& out, const holdings& held) {
  return out << held.descriptors << " descriptors, " << held.sockets << " sockets, "
             << held.small_free << " small and " << held.large_free << " large buffers free, "
             << held.heap_bytes << " heap bytes";
}

holdings now_held() {
  // Values in braces are evaluated from left to right, so the folder that open_descriptors reads
  // is closed again before the heap is measured.
  return {open_descriptors(), open_socket_count(), zuvo_desc_free_count_get(ZUVO_DESC_TYPE_SMALL),
          zuvo_desc_free_count_get(ZUVO_DESC_TYPE_LARGE), heap_in_use()};
}

// Takes commands until the test closes the channel. Leaving the loop destroys the server, which
// ends a live session and stops the stack before the process exits. A line that is no known
// command fails the peer, and so its exit code.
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
      // Base 0 accepts both notations: "disconnect 16" and "disconnect 0x10" ask for the same
      // cause.
      server->disconnect(
          static_cast<eZUVO_DISCONNECT_CAUSE>(std::stoul(line->substr(disconnect.size()), {}, 0)));
    }
  }
}

std::unique_ptr<testbed::test_server> start_server(
    const std::vector<std::string>& args,
    std::vector<std::shared_ptr<testbed::server_part>> parts) {
  // at throws if the tag or the address is missing.
  testbed::server_options options{.address = args.at(1),
                                  .tag = static_cast<testbed::tag_kind>(std::stoi(args.at(0))),
                                  .parts = std::move(parts)};
  // Pairs start at index 2. A last key without a value is left out.
  for (size_t i = 2; i + 1 < args.size(); i += 2) options.settings[args[i]] = args[i + 1];

  auto server = std::make_unique<testbed::test_server>(std::move(options));
  // Sent only once the server can be connected to, as its constructor waits for that.
  // replace_server reads the two lines in this order.
  say(server->target());
  say(std::to_string(server->media_port()));
  return server;
}

// The order follows from what each step needs: the server's start uses the legacy material and the
// relay's ports, and the relay must know both ends before anything connects. The plug-in host
// comes last, when the settings file is written.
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

void session::replace_server(const server_setup& setup) {
  // Kills the old process and waits for it before the new one starts, so a setup that names the
  // same ports can have them again.
  server_.reset();
  const auto server_root = root() / ("server-" + std::to_string(++servers_started_));
  std::filesystem::create_directories(server_root);
  if (legacy_) testbed::install_legacy_material(*legacy_, testbed::product_folder(server_root));
  // Runs after the legacy material is installed and before the server starts, so it can still
  // change any file there.
  if (setup.prepare_root) setup.prepare_root(server_root);

  testbed::key_settings settings = setup.settings;
  // Each free port stays reserved for the life of the process; a caller that starts many servers
  // can give its own.
  if (!settings.contains("zarko.tcpport")) {
    const std::string port = std::to_string(free_port());
    // One number serves for TCP and UDP, unless the caller has given a UDP port.
    settings.try_emplace("zarko.tcpport", port);
    settings.try_emplace("zarko.udpport", port);
  }
  // The client speaks first, and the server answers where it was spoken from.
  if (relay_) settings["zarko.external_udp_port"] = std::to_string(relay_->client_port());

  std::vector<std::string> args{std::to_string(static_cast<int>(setup.tag)), setup.address};
  for (const auto& [key, value] : settings) args.insert(args.end(), {key, value});
  server_.emplace(start_peer(setup.script, args, server_root));

  target_ = required_line(*server_);
  const auto media_port = static_cast<uint16_t>(std::stoul(required_line(*server_)));
  if (relay_) relay_->set_server(media_port);
}

// Leaves the result unread. A caller other than connect has to take it before finish, which would
// otherwise find it in place of the end of the session.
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
  // wait closes the server's input, which ends its command loop. Any code but 0 counts as failure:
  // 1 for a failed expectation in the peer, 128 + the signal, or -1 if it is still running.
  if (const int code = server_->wait()) return AssertionFailure() << "the server gave " << code;
  return AssertionSuccess();
}

}  // namespace zarko::test
