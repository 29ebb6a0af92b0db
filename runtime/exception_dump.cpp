#include "runtime/exception_dump.h"

#include <cstdio>

#include "platform/process.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/util/paths.h"

namespace zarko {

void zuvo_exception_dump_install() { platform::set_crash_handler(zuvo_exception_dump_filter); }

void zuvo_exception_dump_filter(const platform::crash_info& crash) {
  std::printf("\n\n\n ////////////// Critical Exception/Reset Detected!! ////////////////\n");
  std::printf(" ////////////// Generating minidump File...       //////////////// \n\n\n");
  ZUVO_LOG_CRITICAL(COMMON, ZUVO_ERR_FAILURE,
                    "Critical Exception/Reset Detected!! Saving a minidump file...");
  const std::string path = zuvo_exception_dump_create_minidump(&crash);
  ZUVO_LOG_CRITICAL(COMMON, ZUVO_ERR_FAILURE, "Minidump File saved as %s", path.c_str());
  std::fflush(stdout);
  zuvo_event_close();
}

std::string zuvo_exception_dump_create_minidump(const platform::crash_info* crash) {
  const std::string folder = zuvo_util_get_log_folder(zuvo_event_get_log_folder());
  std::string path =
      unused_dated_path(folder + (zuvo_device_is_client ? "zarko_client" : "zarko_server"), ".dmp");
  auto file = platform::append_file::open(path, platform::append_file::existing::truncate);
  if (!file.is_open()) {
    std::printf("zuvo_exception_dump_create_minidump(): CreateFile failed. Error: %u \n",
                platform::last_error());
  } else if (!platform::write_crash_dump(file, crash)) {
    std::printf("zuvo_exception_dump_create_minidump(): MiniDumpWriteDump failed. Error: %u \n",
                platform::last_error());
  }
  return path;
}

}  // namespace zarko
