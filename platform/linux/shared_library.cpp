// Shared libraries over dlopen.
//
// A library named by a path runs in this process with all its rights, so it must pass the rule of
// the trusted files (file_rule.h) first. The check is made on the opened file and the library is
// loaded from that same file, through its descriptor's name in /proc, so that nothing can be put
// in its place in between. The loader takes a name that it has loaded before for the library that
// it loaded then, and a descriptor's number is used again once it is closed: each load therefore
// goes through a number that no earlier load has used, and a process has as many loads by path as
// its limit on descriptors has numbers; a load past them says so. A bare name is the system's
// loader's to find along its own search path, and the system's to guard.
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/linux/file_rule.h"
#include "platform/linux/unique_fd.h"

namespace zarko::platform {
namespace {

// RTLD_NOW: a missing import fails the load, not some later call.
constexpr int load_mode = RTLD_NOW | RTLD_LOCAL;

std::string descriptor_name(int file) { return "/proc/self/fd/" + std::to_string(file); }

// A duplicate of the descriptor under a number that no load has used before; none when the
// process has no number left, with errno EINVAL (every number below the limit has been used) or
// EMFILE (those left are open).
unique_fd with_unused_number(int file) {
  static std::mutex guard;
  static auto* const used = new std::set<int>;  // never freed: libraries outlive every static
  const std::scoped_lock lock{guard};
  int lowest = 0;
  for (;;) {
    unique_fd copy{fcntl(file, F_DUPFD_CLOEXEC, lowest)};
    if (!copy) return copy;
    if (used->insert(copy.get()).second) return copy;
    lowest = copy.get() + 1;
  }
}

}  // namespace

std::string shared_library_file_name(std::string_view stem) { return std::string{stem} + ".so"; }

shared_library::shared_library(const std::string& file) {
  // To dlopen an empty name means the running program.
  if (file.empty()) {
    error_ = "no file name";
    return;
  }
  if (file.find('/') == std::string::npos) {
    handle_.reset(dlopen(file.c_str(), load_mode));
    if (!handle_) error_ = dlerror();
    return;
  }

  // O_NONBLOCK: a FIFO put in the library's place would hang the caller.
  const unique_fd opened{open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (!opened) {
    error_ = file + ": " + std::strerror(errno);
    return;
  }
  const std::string fault =
      fault_of(opened.get(), {.access = file_access::trusted_owner, .plain_file = true});
  if (!fault.empty()) {
    error_ = "refused " + file + ": " + fault;
    return;
  }
  const unique_fd loaded_from = with_unused_number(opened.get());
  if (!loaded_from) {
    error_ = file + ": " +
             (errno == EINVAL || errno == EMFILE
                  ? "no descriptor number is left to load it through; each load by a path takes "
                    "one that no earlier load has taken"
                  : std::strerror(errno));
    return;
  }
  const std::string name = descriptor_name(loaded_from.get());
  handle_.reset(dlopen(name.c_str(), load_mode));
  if (handle_) return;
  // The loader speaks of the descriptor; the log should speak of the file.
  error_ = dlerror();
  if (error_.starts_with(name)) error_.replace(0, name.size(), file);
}

void shared_library::unloader::operator()(void* handle) const { dlclose(handle); }

void* shared_library::find_symbol(const char* name) const {
  return handle_ ? dlsym(handle_.get(), name) : nullptr;
}

}  // namespace zarko::platform
