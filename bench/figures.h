// The figures that `./run bench` reports. A file of benchmarks registers them with Google Benchmark
// as usual, and says how their results make a figure:
//
//   BENCHMARK(ours);
//   BENCHMARK(theirs);
//   const add_figure ours_vs_theirs{{
//       .name = "ours_vs_theirs",
//       .meaning = "our speed over theirs",
//       .goal = at_least(0.8),
//       .value = [](const results& of) { return of.cpu("theirs") / of.cpu("ours"); },
//   }};
//
// A figure's details say what it compares, such as the quality and size of each side's picture;
// they are shown beneath it, and written as `figure.detail value` lines.
//
// Each benchmark is run several times, in turn with the others, and its median counts. One that
// finds its outcome wrong calls SkipWithError, which fails the whole run; a missed goal does not.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zarko::bench {

// Medians, by the benchmark's name with its arguments. They are NaN for one that did not run, and
// a figure that comes to NaN is left out.
class results {
 public:
  // Seconds for one iteration; `cpu` is that of the benchmark's own thread.
  double wall(const std::string& benchmark) const { return median(benchmark, "wall"); }
  double cpu(const std::string& benchmark) const { return median(benchmark, "cpu"); }

  // Of one of the benchmark's counters.
  double median(const std::string& benchmark, const std::string& quantity) const;

  void add(const benchmark::BenchmarkReporter::Run& run);

 private:
  std::map<std::pair<std::string, std::string>, std::vector<double>> samples_;
};

struct bound {
  bool is_floor;
  double limit;

  bool met_by(double value) const { return is_floor ? value >= limit : value <= limit; }
};

constexpr bound at_least(double limit) { return {true, limit}; }
constexpr bound at_most(double limit) { return {false, limit}; }

struct detail {
  std::string name;
  std::function<double(const results&)> value;
};

struct figure {
  std::string name;
  std::string meaning;
  bound goal;
  std::function<double(const results&)> value;
  std::vector<detail> details = {};
};

std::vector<figure>& all_figures();

struct add_figure {
  explicit add_figure(figure added) { all_figures().push_back(std::move(added)); }
};

// Benchmarks whose list depends on the pictures, such as one for each way of writing a page. They
// are added once the command line is read, so that a peer process draws nothing.
std::vector<std::function<void()>>& late_benchmarks();

struct add_late_benchmarks {
  explicit add_late_benchmarks(std::function<void()> adder) {
    late_benchmarks().push_back(std::move(adder));
  }
};

// From the command line; set before any benchmark runs.
struct bench_options {
  std::filesystem::path picture = "/usr/share/libjxl-testdata/jxl/flower/flower.png";
  std::filesystem::path output;
};

inline bench_options options;

}  // namespace zarko::bench
