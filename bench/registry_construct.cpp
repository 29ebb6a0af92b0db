// The plug-in's construction on a machine whose registry is large: 16,000 keys of other products
// before the product's own. Construction reads the product key, the configuration's registry
// sources and the virtual-channel plug-ins' keys, on the host's thread, which waits meanwhile.
//
// A plug-in is constructed once in a process, so each iteration is a fresh copy of this program
// that loads the shipped library, as a host application does, and times NebrixRMQPlugin_Construct
// alone. The same with an empty registry shows what construction costs without one.

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "bench/figures.h"
#include "testbed/host/host.h"
#include "testbed/session/process.h"

namespace zarko::bench {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

constexpr int large_registry_keys = 16'000;
constexpr std::chrono::milliseconds settling_time{2'100};

// ---- In the copy of this program

decltype(&NebrixRMQPlugin_Construct) real_construct = nullptr;
clock::duration construct_took{};

bool timed_construct(const char* args, const sZUVO_RMQ_HOST_API* host,
                     sZUVO_RMQ_PLUGIN_API** plugin) {
  const clock::time_point start = clock::now();
  const bool constructed = real_construct(args, host, plugin);
  construct_took = clock::now() - start;
  return constructed;
}

PEER(construct_plugin) {
  std::string error;
  std::optional<testbed::plugin_library> library =
      testbed::load_plugin_library(testbed::default_library_path(), error);
  if (!library) return test::say("cannot load the library: " + error);
  real_construct = library->construct;
  library->construct = timed_construct;
  const testbed::host_application host{{.library = *library}};
  if (!host.constructed()) return test::say("not constructed");
  test::say(std::to_string(std::chrono::duration<double>{construct_took}.count()));
}

// ---- In the benchmark

// Keys of other products as an installer leaves them, then the product's own.
std::string registry_of(int foreign_keys) {
  std::string text;
  for (int key = 0; key < foreign_keys; ++key) {
    const std::string number = std::to_string(key);
    text.append("[SOFTWARE\\Vendor").append(std::to_string(key / 100)).append("\\Product");
    text.append(number).append("]\nVersion = ").append(number);
    text.append("\nInstallPath = \"/opt/product").append(number).append("\"\n\n");
  }
  text +=
      "[SOFTWARE\\Zentrivo\\Client\\Zarko]\nForceTunnel = 0\nAutoPlayback = 0\n"
      "[SOFTWARE\\Zentrivo\\Zarko]\nForceTunnel = 0\n";
  return text;
}

// A folder with the registry, made once for each size. Each copy of the program logs there too.
class registry_roots {
 public:
  ~registry_roots() {
    std::error_code ignored;
    for (const auto& [keys, root] : roots_) fs::remove_all(root, ignored);
  }

  const fs::path& with(int foreign_keys) {
    fs::path& root = roots_[foreign_keys];
    if (root.empty()) {
      root = test::make_temporary_folder("zarko-bench-registry");
      // Writable by its owner alone, whatever the umask, or the registry would be refused.
      test::write_file(root / "etc" / "Zentrivo" / "registry.ini", registry_of(foreign_keys));
      // For two seconds after a change the registry reads its file again at every question, in
      // case an edit within the same tick follows; an installer's file has long settled.
      std::this_thread::sleep_for(settling_time);
    }
    return root;
  }

 private:
  std::map<int, fs::path> roots_;
};

void construct_with_registry(benchmark::State& state) {
  static registry_roots roots;
  const fs::path root = roots.with(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    test::process peer = test::start_peer("construct_plugin", {}, root);
    const std::optional<std::string> line = peer.hear(std::chrono::minutes{5});
    double seconds = 0;
    if (!line || !(std::istringstream{*line} >> seconds)) {
      return state.SkipWithError(("construction: " + line.value_or("no answer")).c_str());
    }
    state.SetIterationTime(seconds);
    peer.wait();
  }
}
BENCHMARK(construct_with_registry)
    ->Arg(0)
    ->Arg(large_registry_keys)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

const add_figure construct_large_registry_ms{{
    .name = "construct_16k_keys_ms",
    .meaning = "NebrixRMQPlugin_Construct with 16,000 other keys in the registry, in ms",
    .goal = at_most(100),
    .value =
        [](const results& of) {
          return 1000 * of.wall("construct_with_registry/" + std::to_string(large_registry_keys));
        },
}};

}  // namespace
}  // namespace zarko::bench
