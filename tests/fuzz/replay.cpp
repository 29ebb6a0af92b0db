// Runs a fuzz target over kept inputs, without libFuzzer: each argument is a file or a folder of
// them. It fails when there is no input, or when none got through the target's parse, since then
// the seeds no longer reach the code that they were kept for.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/support.h"

// A target that has one runs it first, as libFuzzer does.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> inputs_of(const std::vector<std::filesystem::path>& given) {
  std::vector<std::filesystem::path> inputs;
  for (const auto& path : given) {
    if (!std::filesystem::exists(path)) {
      std::fprintf(stderr, "%s: no such file or folder\n", path.c_str());
      std::exit(2);
    }
    if (!std::filesystem::is_directory(path)) {
      inputs.push_back(path);
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  const auto inputs = inputs_of({argv + 1, argv + argc});
  for (const auto& input : inputs) {
    std::ifstream file{input, std::ios::binary};
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>{file}, {}};
    std::fprintf(stderr, "%s\n", input.filename().c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::fprintf(stderr, "%zu inputs, %zu got through the parse\n", inputs.size(),
               zarko::fuzz::accepted_count());
  return inputs.empty() || zarko::fuzz::accepted_count() == 0 ? 1 : 0;
}
