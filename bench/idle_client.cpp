// The client at rest: the host program connected to the test server, which shows the photograph on
// one 1920 x 1080 display. Once the client has every pixel, its resident set is read, with the
// caches holding no more than that first picture; then each repetition counts the CPU time that
// all its threads take over half a second.

#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "bench/figures.h"
#include "bench/pictures.h"
#include "testbed/session/process.h"

namespace zarko::bench {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

// Measures what a connected client costs while its picture stays still. An idle_session starts the
// test server, hands the target it announces to the host program, and waits for the server to
// report the picture exact before it reads the memory. The repetitions share that one session, and
// each takes the difference of two CPU readings around a sleep. The results leave as counters,
// which the two figures at the end look up by name.
constexpr auto idle_window = std::chrono::milliseconds{500};

// Of every thread that the process has now.
std::optional<std::chrono::nanoseconds> cpu_time_of(pid_t pid) {
  std::error_code error;
  std::chrono::nanoseconds total{};
  for (const auto& thread :
       fs::directory_iterator{fs::path{"/proc"} / std::to_string(pid) / "task", error}) {
    // The first number in schedstat is the thread's time on a CPU, in nanoseconds. A thread that
    // ends before its file is read adds nothing.
    std::ifstream file{thread.path() / "schedstat"};
    uint64_t on_cpu_ns = 0;
    if (file >> on_cpu_ns) total += std::chrono::nanoseconds{on_cpu_ns};
  }
  // Set when the task folder cannot be opened, so a process that has gone is not taken for one
  // that used no time.
  if (error) return std::nullopt;
  return total;
}

std::optional<double> resident_bytes_of(pid_t pid) {
  std::ifstream file{fs::path{"/proc"} / std::to_string(pid) / "status"};
  for (std::string line; std::getline(file, line);) {
    // "VmRSS:   51200 kB" gives 51200 * 1024 = 52428800 bytes.
    if (line.starts_with("VmRSS:"))
      return std::stod(line.substr(line.find_first_of("0123456789"))) * 1024;
  }
  return std::nullopt;
}

// The two programs, each with a folder of its own.
class idle_session {
 public:
  idle_session() : root_(test::make_temporary_folder("zarko-bench")) { start(); }
  // Both process objects must go before the folder that holds their ZARKO_ROOT; left to the
  // members' own destruction, they would outlast remove_all.
  ~idle_session() {
    host_.reset();
    server_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const std::string& error() const { return error_; }
  double resident_bytes() const { return resident_bytes_; }
  pid_t host_pid() const { return host_ ? host_->pid() : -1; }

 private:
  void start() {
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path picture = root_ / "photograph.png";
    if (!testbed::write_png(picture, photograph())) return fail("cannot write the photograph");
    const std::string port = std::to_string(test::free_port());
    server_ = std::make_unique<test::process>(
        std::vector<std::string>{bin / "zarko-test-server", "--picture", picture, "--announce",
                                 "exact", "--set", "zarko.tcpport=" + port, "--set",
                                 "zarko.udpport=" + port},
        std::vector<std::string>{"ZARKO_ROOT=" + (root_ / "server").string()});
    const std::optional<std::string> target = server_->hear();
    if (!target) return fail("the test server did not start");
    host_ = std::make_unique<test::process>(
        std::vector<std::string>{bin / "zarko-host", *target, "--headless"},
        std::vector<std::string>{"ZARKO_ROOT=" + (root_ / "host").string()});
    for (const char* expected : {"connected", "exact"}) {
      // An empty optional is unequal to the text too, so hearing nothing fails just as a wrong
      // word does.
      if (server_->hear() != expected) return fail(std::string{"the server was never "} + expected);
    }
    const std::optional<double> resident = resident_bytes_of(host_->pid());
    if (!resident) return fail("the host program has gone");
    resident_bytes_ = *resident;
  }

  void fail(std::string what) { error_ = std::move(what); }

  fs::path root_;
  std::unique_ptr<test::process> server_;
  std::unique_ptr<test::process> host_;
  std::string error_;
  double resident_bytes_ = 0;
};

void idle_client(benchmark::State& state) {
  // Static, so that the programs start once for all repetitions. A failed start is kept as well,
  // and each repetition reports it.
  static idle_session session;
  if (!session.error().empty()) return state.SkipWithError(session.error().c_str());
  double busy_share = 0;
  for (auto _ : state) {
    const clock::time_point start = clock::now();
    const auto cpu_before = cpu_time_of(session.host_pid());
    std::this_thread::sleep_for(idle_window);
    const auto cpu_after = cpu_time_of(session.host_pid());
    // The sleep may overrun, so the share is taken of the time that really passed: 5 ms of CPU in
    // 500 ms is 0.01, reported as 1 per cent.
    const clock::duration took = clock::now() - start;
    if (!cpu_before || !cpu_after) return state.SkipWithError("the host program has gone");
    busy_share = std::chrono::duration<double>{*cpu_after - *cpu_before} /
                 std::chrono::duration<double>{took};
    state.SetIterationTime(std::chrono::duration<double>{took}.count());
  }
  state.counters["cpu_percent"] = 100 * busy_share;
  state.counters["resident_mb"] = session.resident_bytes() / 1e6;
}
// One iteration is one window. Without the fixed count, Google Benchmark would choose how often to
// repeat the sleep.
BENCHMARK(idle_client)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

const add_figure idle_cpu_percent{{
    .name = "idle_cpu_percent",
    .meaning = "CPU of an idle connected client, in per cent of one core",
    .goal = at_most(2),
    .value = [](const results& of) { return of.median("idle_client", "cpu_percent"); },
}};

const add_figure resident_mb{{
    .name = "resident_mb",
    .meaning = "resident set of the host program showing one 1920 x 1080 display, caches empty",
    .goal = at_most(120),
    .value = [](const results& of) { return of.median("idle_client", "resident_mb"); },
}};

}  // namespace
}  // namespace zarko::bench
