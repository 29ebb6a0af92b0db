// A key press, from the host application's call to the test server's callback, against one bare
// datagram on loopback from one process to another.
//
// Both are timed across two processes, by the one monotonic clock that they share: the sender notes
// when it sends, the receiver when it hears, and the receiver's time comes back on its line. Each
// repetition takes the median of a run of them. The key's two processes are a peer of this program,
// in which the client runs behind a host application, and the test server, a peer of that peer.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "bench/figures.h"
#include "testbed/server/input.h"
#include "testbed/session/process.h"
#include "testbed/session/session.h"

namespace zarko::bench {
namespace {

using clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr int samples_per_repetition = 21;
constexpr uint32_t key_a = 0x1E;

int64_t nanoseconds_of(clock::time_point time) {
  return std::chrono::duration_cast<nanoseconds>(time.time_since_epoch()).count();
}

// ---- The key's two ends

// Answers each line with "waiting", and then with the time at which the next key came to its
// callback.
PEER(bench_key_server) {
  const auto input = std::make_shared<testbed::remote_input>();
  const auto server = test::start_server(args, {input});
  while (test::hear()) {
    test::say("waiting");
    const auto events = input->take_timed_events(1, test::patience);
    test::say(events.empty() ? "none" : std::to_string(nanoseconds_of(events.front().heard_at)));
  }
}

// Answers each line with the time that a key took, in nanoseconds.
PEER(bench_key_client) {
  test::session running{{.server = {.script = "bench_key_server"}}};
  if (!running.connect()) return test::say("the client did not connect");
  testbed::host_application& host = running.host();
  // The server switches input on before it tells the client the state of its keyboard.
  if (!host.wait_for(
          [](const testbed::host_state& seen) { return seen.keyboard_updates.size() >= 2; })) {
    return test::say("the server took no input");
  }
  test::say("ready");
  bool down = true;
  while (test::hear()) {
    // While the key is on its way, neither end does anything else: the server already waits for
    // it, and this thread waits for the server's answer, not for the host thread.
    running.server().say("next");
    if (running.server().hear() != "waiting") return test::say("the server did not wait");
    const sZUVO_RMQ_KEY_EVENT key{key_a, down};
    down = !down;
    clock::time_point sent;
    host.run_later([&] {
      sent = clock::now();
      host.plugin().DASendKeyEvent(host.plugin().context, &key);
    });
    const std::optional<int64_t> heard = test::number_in<int64_t>(running.server().hear());
    host.run([] {});  // the key's task is over, and `sent` may be read
    test::say(heard ? std::to_string(*heard - nanoseconds_of(sent)) : "lost");
  }
  EXPECT_TRUE(running.finish());
}

// ---- The datagram's receiving end

// Says its port, then the time at which each datagram came.
PEER(bench_datagram_receiver) {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  socklen_t size = sizeof address;
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return test::say("no socket");
  }
  test::say(std::to_string(ntohs(address.sin_port)));
  std::array<uint8_t, 64> datagram;
  while (recv(socket, datagram.data(), datagram.size(), 0) > 0) {
    test::say(std::to_string(nanoseconds_of(clock::now())));
  }
}

// ---- The benchmarks

// The median of a run of one-way times, each measured by `once`; none if one failed.
template <typename Measure>
std::optional<nanoseconds> median_of_run(Measure once) {
  std::vector<nanoseconds> times;
  for (int i = 0; i < samples_per_repetition; ++i) {
    const std::optional<nanoseconds> time = once();
    if (!time) return std::nullopt;
    times.push_back(*time);
  }
  std::ranges::nth_element(times, times.begin() + times.size() / 2);
  return times[times.size() / 2];
}

// A folder of its own for the peers, and the peer.
class peer_in_folder {
 public:
  explicit peer_in_folder(const std::string& name)
      : root_(test::make_temporary_folder("zarko-bench")),
        peer_(test::start_peer(name, {}, root_ / name)) {
    first_line_ = peer_.hear().value_or("no answer");
  }
  ~peer_in_folder() {
    peer_.kill();
    peer_.wait();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  test::process& peer() { return peer_; }
  const std::string& first_line() const { return first_line_; }

 private:
  std::filesystem::path root_;
  test::process peer_;
  std::string first_line_;
};

void key_to_server(benchmark::State& state) {
  static peer_in_folder client{"bench_key_client"};
  if (client.first_line() != "ready") return state.SkipWithError(client.first_line().c_str());
  for (auto _ : state) {
    const auto took = median_of_run([]() -> std::optional<nanoseconds> {
      client.peer().say("key");
      const std::optional<int64_t> time = test::number_in<int64_t>(client.peer().hear());
      if (!time) return std::nullopt;
      return nanoseconds{*time};
    });
    if (!took) return state.SkipWithError("a key did not reach the server");
    state.SetIterationTime(std::chrono::duration<double>{*took}.count());
  }
}
BENCHMARK(key_to_server)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void loopback_datagram(benchmark::State& state) {
  static peer_in_folder receiver{"bench_datagram_receiver"};
  const std::optional<int64_t> port = test::number_in<int64_t>(receiver.first_line());
  if (!port) return state.SkipWithError(receiver.first_line().c_str());
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address{.sin_family = AF_INET,
                            .sin_port = htons(static_cast<uint16_t>(*port)),
                            .sin_addr = {htonl(INADDR_LOOPBACK)}};
  const std::array<uint8_t, 8> datagram{};
  for (auto _ : state) {
    const auto took = median_of_run([&]() -> std::optional<nanoseconds> {
      const clock::time_point sent = clock::now();
      if (sendto(socket, datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        return std::nullopt;
      }
      const std::optional<int64_t> heard = test::number_in<int64_t>(receiver.peer().hear());
      if (!heard) return std::nullopt;
      return nanoseconds{*heard - nanoseconds_of(sent)};
    });
    if (!took) return state.SkipWithError("a datagram did not arrive");
    state.SetIterationTime(std::chrono::duration<double>{*took}.count());
  }
  close(socket);
}
BENCHMARK(loopback_datagram)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

const add_figure key_vs_datagram{{
    .name = "key_vs_datagram",
    .meaning = "median time from the host's key call to the server's callback, over a datagram's",
    .goal = at_most(10),
    .value =
        [](const results& of) { return of.wall("key_to_server") / of.wall("loopback_datagram"); },
}};

}  // namespace
}  // namespace zarko::bench
