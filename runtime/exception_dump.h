// The crash-dump writer. Start-up does not install it: a crash is the host application's to handle.
#pragma once

#include <string>

#include "platform/crash_dump.h"

namespace zarko {

void zuvo_exception_dump_install();

// Reports the crash, writes its dump and closes the log.
void zuvo_exception_dump_filter(const platform::crash_info& crash);

// Writes a new dump file in the log folder and gives its path.
std::string zuvo_exception_dump_create_minidump(const platform::crash_info* crash);

}  // namespace zarko
