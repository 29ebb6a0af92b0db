// The media transport on loopback: how much payload it delivers when the bandwidth is held at
// 300 Mbit/s, with AES-256-GCM.
//
// The two ends are copies of this program, since the role is process-wide: the client peer starts
// the host peer, which sends as fast as its channel takes packets. The client counts the payload
// that its channel delivers and, asked for a number of bytes, says how long they took to come.
// The bandwidth counts every byte on the wire, headers and the cipher's padding and tag too, so the
// share stays below one.

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "bench/figures.h"
#include "runtime/rtos.h"
#include "testbed/session/media_end.h"
#include "testbed/session/process.h"
#include "transport/media/zarko_data.h"

namespace zarko::bench {
namespace {

using test::media_end;
using test::role;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

constexpr uint32_t held_kbps = 300'000;
constexpr double held_bytes_per_second = held_kbps * 1000.0 / 8;
constexpr auto channel = ZUVO_ZARKO_DATA_MEDIA_CHAN_UVCHAN;
constexpr size_t measured_bytes = 8'000'000;

const test::media_settings settings{
    "zarko.device_bandwidth_floor=" + std::to_string(held_kbps),
    "zarko.device_bandwidth_limit=" + std::to_string(held_kbps),
    "zarko.enable_aes_128_gcm=0",
    "zarko.enable_salsa20_256_round12=0",
};

// ---- The two ends

PEER(bench_udp_sender) {
  media_end end{role::host, args};
  static std::atomic<uint32_t> payload_size = 0;
  zuvo_mgmt_zarko_data_register_event_mtu_cback(
      [](uint32_t, uint32_t size) { payload_size = size; });
  end.start();
  end.accept();
  constexpr double held_mbps = held_bytes_per_second / 1000 / 128;
  if (!test::wait_until([] {
        return zuvo_mgmt_zarko_data_get_statistics().active_bandwidth_mbps >= held_mbps;
      })) {
    return test::say("the bandwidth did not come to its floor");
  }
  test::say("sending");
  const test::bytes payload(payload_size, 0x5A);
  while (end.next_event(0ms).event == 0) test::send_on(channel, payload);
}

// Counts what the channel delivers, on a thread of its own.
class delivery_counter {
 public:
  delivery_counter() {
    register_rx_callback(handle_, [this](bool became_non_empty) {
      if (became_non_empty) zuvo_rtos_event_set(arrived_, 1);
    });
    reader_ = std::thread{[this] {
      while (!stop_) {
        while (const desc_ptr packet = zuvo_zarko_data_recv(handle_)) {
          delivered_ += packet->chain_length;
        }
        event_take(arrived_, 1, 100);
      }
    }};
  }
  ~delivery_counter() {
    stop_ = true;
    reader_.join();
    deregister_rx_callback(handle_);
  }

  // The time that the next `bytes` take to arrive; none if they do not come in time.
  std::optional<clock::duration> time_for(uint64_t bytes) {
    const uint64_t until = delivered_ + bytes;
    const clock::time_point start = clock::now();
    if (!test::wait_until([&] { return delivered_ >= until; })) return std::nullopt;
    return clock::now() - start;
  }

 private:
  const int32_t handle_ = zuvo_zarko_data_get_chan_handle(channel);
  sZUVO_RTOS_EVENT arrived_ = zuvo_rtos_event_create("bench_counter");
  std::atomic<uint64_t> delivered_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread reader_;
};

PEER(bench_udp_receiver) {
  test::process sender = test::start_peer("bench_udp_sender", args);
  media_end end{role::client, args};
  end.start();
  end.connect(sender);
  if (!test::log_contains("Setting encryption to AES-GCM-256")) {
    return test::say("the session is not protected with AES-256-GCM");
  }
  delivery_counter counter;
  const std::optional<std::string> started = sender.hear();
  if (started != "sending") return test::say(started.value_or("the sender did not start"));
  test::say("ready");
  for (;;) {
    const std::optional<uint64_t> bytes = test::number_in<uint64_t>(test::hear());
    if (!bytes) break;
    const auto took = counter.time_for(*bytes);
    test::say(took ? std::to_string(std::chrono::nanoseconds{*took}.count()) : "too slow");
  }
}

// ---- The benchmark

// A folder for the peers' settings and logs, which their own folders go into.
std::filesystem::path make_peer_root() {
  std::filesystem::path folder = test::make_temporary_folder("zarko-bench");
  setenv("ZARKO_ROOT", folder.c_str(), 1);
  return folder;
}

// The receiving end, with a folder of its own for the two ends' settings and logs.
class loopback_session {
 public:
  loopback_session()
      : root_(make_peer_root()), receiver_(test::start_peer("bench_udp_receiver", settings)) {
    const std::optional<std::string> line = receiver_.hear();
    if (line != "ready") error_ = line.value_or("the session did not start");
    // The pacer's buckets start full, and the first packets also drain the queues.
    if (error_.empty() && !time_for(measured_bytes)) error_ = "the payload did not come";
  }
  ~loopback_session() {
    receiver_.kill();
    receiver_.wait();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::string& error() const { return error_; }

  std::optional<std::chrono::nanoseconds> time_for(uint64_t bytes) {
    receiver_.say(std::to_string(bytes));
    const std::optional<uint64_t> took = test::number_in<uint64_t>(receiver_.hear());
    if (!took) return std::nullopt;
    return std::chrono::nanoseconds{*took};
  }

 private:
  std::filesystem::path root_;
  test::process receiver_;
  std::string error_;
};

void udp_aes_256(benchmark::State& state) {
  static loopback_session session;
  if (!session.error().empty()) return state.SkipWithError(session.error().c_str());
  for (auto _ : state) {
    const auto took = session.time_for(measured_bytes);
    if (!took) return state.SkipWithError("the payload stopped coming");
    state.SetIterationTime(std::chrono::duration<double>{*took}.count());
  }
  state.counters["bytes"] = measured_bytes;
}
BENCHMARK(udp_aes_256)->UseManualTime()->Unit(benchmark::kMillisecond);

const add_figure udp_share_of_limit{{
    .name = "udp_share_of_limit",
    .meaning = "payload delivered over UDP with AES-256-GCM, over the 300 Mbit/s that it may use",
    .goal = at_least(0.85),
    .value =
        [](const results& of) {
          return of.median("udp_aes_256", "bytes") / of.wall("udp_aes_256") / held_bytes_per_second;
        },
}};

}  // namespace
}  // namespace zarko::bench
