// Shared libraries over dlopen.
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace zarko::platform {

std::string shared_library_file_name(std::string_view stem) { return std::string{stem} + ".so"; }

shared_library::shared_library(const std::string& file) {
  // To dlopen an empty name means the running program.
  if (file.empty()) {
    error_ = "no file name";
    return;
  }
  // RTLD_NOW: a missing import fails the load, not some later call.
  handle_.reset(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle_) error_ = dlerror();
}

void shared_library::unloader::operator()(void* handle) const { dlclose(handle); }

void* shared_library::find_symbol(const char* name) const {
  return handle_ ? dlsym(handle_.get(), name) : nullptr;
}

}  // namespace zarko::platform
