// The version texts that depend on the build or on the machine.
#include "pri/version.h"

#include <cstdio>

#include "platform/system.h"

namespace zarko {

const char* software_build_date() { return __DATE__; }
const char* software_build_time() { return __TIME__; }

const std::string& mgmt_sys_get_platform_version_string() {
  static const std::string version = [] {
    const platform::os_version os = platform::operating_system();
    char text[256];
    std::snprintf(text, sizeof text, "Soft Zarko for %u-bit %s (version=%d.%d.%d %s)",
                  software_bits, platform::operating_system_family(), os.major, os.minor, os.build,
                  os.name.c_str());
    return std::string{text};
  }();
  return version;
}

}  // namespace zarko
