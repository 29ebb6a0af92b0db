// Catching a crash and describing it in a file.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace zarko::platform {

struct crash_info {
  int signal;
  const void* address;  // whose access failed, where that applies
};

// The handler runs on the crashing thread, with a few seconds to finish; the process then ends as
// it would have without it.
void set_crash_handler(void (*handler)(const crash_info&));

// Writes the crash, if there is one, and the calling thread's id and backtrace, as text.
bool write_crash_dump(append_file& file, const crash_info* crash);

}  // namespace zarko::platform
