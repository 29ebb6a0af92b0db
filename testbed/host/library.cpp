#include "testbed/host/library.h"

#include <dlfcn.h>

#include <filesystem>

#ifdef __SANITIZE_ADDRESS__
// GCC 12's leak checker misreads where a loaded library's thread-local storage lies, and crashes.
// That storage is on the heap, so it is searched all the same.
extern "C" [[gnu::visibility("default")]] const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif

namespace zarko::testbed {

std::optional<plugin_library> load_plugin_library(const std::string& path, std::string& error) {
  // A bare file name would be looked for among the system's libraries.
  void* handle = dlopen(std::filesystem::absolute(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  const auto find = [handle]<typename Function>(const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
  };
  plugin_library library{};
  if (handle && find("NebrixRMQPlugin_Init", library.init) &&
      find("NebrixRMQPlugin_Init_Customized", library.init_customized) &&
      find("NebrixRMQPlugin_GetVersion", library.get_version) &&
      find("NebrixRMQPlugin_Construct", library.construct) &&
      find("NebrixRMQPlugin_Exit", library.exit)) {
    return library;
  }
  error = dlerror();
  return std::nullopt;
}

std::string default_library_path() {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  return program.parent_path().parent_path() / "lib" / "libzarko_client.so";
}

}  // namespace zarko::testbed
