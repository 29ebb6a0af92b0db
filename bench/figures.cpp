// Keeping the figures, and the results that they are made of.

#include "bench/figures.h"

#include <algorithm>
#include <limits>

namespace zarko::bench {

// Files each run's values under a benchmark name and a quantity, and gives back their median. The
// two lists at the end are filled by static objects in the benchmark files.
double results::median(const std::string& benchmark, const std::string& quantity) const {
  const auto found = samples_.find({benchmark, quantity});
  if (found == samples_.end()) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> sorted = found->second;
  std::ranges::sort(sorted);
  // Of 4 samples this averages indexes 1 and 2; of 5, both are index 2.
  return (sorted[(sorted.size() - 1) / 2] + sorted[sorted.size() / 2]) / 2;
}

void results::add(const benchmark::BenchmarkReporter::Run& run) {
  std::string name = run.run_name.function_name;
  if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
  samples_[{name, "wall"}].push_back(run.real_accumulated_time / run.iterations);
  samples_[{name, "cpu"}].push_back(run.cpu_accumulated_time / run.iterations);
  for (const auto& [quantity, counter] : run.counters) {
    samples_[{name, quantity}].push_back(counter.value);
  }
}

std::vector<figure>& all_figures() {
  // Built on the first call, so static add_figure objects can register whichever file is
  // initialised first.
  static std::vector<figure> figures;
  return figures;
}

std::vector<std::function<void()>>& late_benchmarks() {
  static std::vector<std::function<void()>> adders;
  return adders;
}

}  // namespace zarko::bench
