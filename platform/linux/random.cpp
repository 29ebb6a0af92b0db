#include "platform/random.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace zarko::platform {

bool random_bytes(std::span<uint8_t> out) {
  while (!out.empty()) {
    const ssize_t got = TEMP_FAILURE_RETRY(getrandom(out.data(), out.size(), 0));
    if (got < 0) return false;
    out = out.subspan(static_cast<size_t>(got));
  }
  return true;
}

}  // namespace zarko::platform
