// zarko-bench: runs every benchmark, and reports the figures that they make.

#include <openssl/crypto.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string_view>

#include "bench/figures.h"
#include "testbed/session/process.h"

namespace zarko::bench {
namespace {

using run = benchmark::BenchmarkReporter::Run;

void print_usage() {
  std::puts(
      "usage: zarko-bench [--picture FILE.png] [--output FILE] [--benchmark_OPTION...]\n\n"
      "  --picture   the photograph; it is cut or repeated to 1920 x 1080, and four cuts of it\n"
      "              make 3840 x 2160\n"
      "  --output    also write the figures there, as `name value` lines\n"
      "  --benchmark_filter=REGEX, --benchmark_repetitions=N, --benchmark_min_time=SECONDS\n"
      "              and the other options of Google Benchmark");
}

// Keeps every run, and shows a line for each benchmark.
class collector : public benchmark::ConsoleReporter {
 public:
  collector() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<run>& runs) override {
    std::vector<run> shown;
    for (const run& one : runs) {
      failed |= one.error_occurred;
      if (!one.error_occurred && one.run_type == run::RT_Iteration) measured.add(one);
      if (one.error_occurred || one.repetitions == 1 || one.aggregate_name == "median") {
        shown.push_back(one);
      }
    }
    ConsoleReporter::ReportRuns(shown);
  }

  results measured;
  bool failed = false;
};

// What Google Benchmark has left of the command line.
bool parse_options(int argc, char** argv) {
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name = argv[i];
    if (i + 1 == argc || (name != "--picture" && name != "--output")) return false;
    (name == "--picture" ? options.picture : options.output) = argv[i + 1];
  }
  return true;
}

bool report_figures(const results& measured) {
  std::ofstream file;
  if (!options.output.empty()) file.open(options.output);
  std::printf("\n%-24s %8s  %-15s\n", "figure", "value", "goal");
  for (const figure& one : all_figures()) {
    const double value = one.value(measured);
    if (std::isnan(value)) continue;
    std::printf("%-24s %8.2f  %s %-5g %-7s %s\n", one.name.c_str(), value,
                one.goal.is_floor ? ">=" : "<=", one.goal.limit,
                one.goal.met_by(value) ? "met" : "MISSED", one.meaning.c_str());
    file << one.name << ' ' << value << '\n';
    if (one.details.empty()) continue;
    std::printf("%25s", "");
    for (const detail& more : one.details) {
      const double amount = more.value(measured);
      std::printf(" %s %.6g", more.name.c_str(), amount);
      file << one.name << '.' << more.name << ' ' << amount << '\n';
    }
    std::printf("\n");
  }
  if (options.output.empty() || file.flush()) return true;
  std::fprintf(stderr, "zarko-bench: cannot write %s\n", options.output.c_str());
  return false;
}

int run_benchmarks(int argc, char** argv) {
  // Many short runs in a shuffled order, so that a busy moment hits a figure's two sides alike.
  std::string defaults[] = {"--benchmark_repetitions=9", "--benchmark_min_time=0.1",
                            "--benchmark_enable_random_interleaving=true"};
  std::vector<char*> arguments{argv[0]};
  for (std::string& option : defaults) arguments.push_back(option.data());
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data(), print_usage);
  if (!parse_options(count, arguments.data())) {
    print_usage();
    return 2;
  }

  for (const auto& add : late_benchmarks()) add();
  collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return report_figures(reporter.measured) && !reporter.failed ? 0 : 1;
}

}  // namespace
}  // namespace zarko::bench

int main(int argc, char** argv) {
  // A peer may leave the stack running, and its threads inside OpenSSL, while the process exits.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  try {
    if (argc >= 3 && std::string_view{argv[1]} == "--peer") {
      // A benchmark's other end, in a copy of this program, as in the tests.
      return zarko::test::run_peer(argv[2], {argv + 3, argv + argc});
    }
    return zarko::bench::run_benchmarks(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zarko-bench: %s\n", error.what());
    return 1;
  }
}
