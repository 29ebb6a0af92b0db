#include "runtime/util/system_info.h"

#include <sstream>

#include "platform/process.h"
#include "platform/system.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

constexpr uint64_t megabytes(uint64_t bytes) { return bytes >> 20; }

// The architecture, then the type of processor.
const char* processor_lines() {
  using enum platform::architecture;
  switch (platform::processor_architecture()) {
    case x86: return "Intel or AMD 32 bit\nIntel Pentium\n";
    case x86_64: return "Intel or AMD 64 bit\nAMD X86_64 processor\n";
    case arm: return "ARM\nARM processor\n";
    case itanium: return "Itanium\nIntel Itanium\n";
    case other: break;
  }
  return "";
}

std::string memory_line(platform::memory_bytes memory, const char* kind) {
  return std::to_string(megabytes(memory.available)) + "MB/" +
         std::to_string(megabytes(memory.total)) + "MB of " + kind + " memory available\n";
}

}  // namespace

uint32_t zuvo_util_get_process_id() { return platform::process_id(); }

uint32_t zuvo_util_get_num_processors() { return platform::processor_count(); }

uint32_t zuvo_util_get_avail_phys_mem_mb() {
  return static_cast<uint32_t>(megabytes(platform::physical_memory().available));
}

uint32_t zuvo_util_get_total_phys_mem_mb() {
  return static_cast<uint32_t>(megabytes(platform::physical_memory().total));
}

std::string zuvo_util_get_os_version_string() {
  constexpr size_t max_length = 127;
  const platform::os_version os = platform::operating_system();
  const std::string text = os.name + " (" + std::to_string(os.major) + "." +
                           std::to_string(os.minor) + " build " + std::to_string(os.build) + ")";
  return text.substr(0, max_length);
}

std::string zuvo_util_get_system_info_string() {
  return zuvo_util_get_os_version_string() + "\n" + std::to_string(zuvo_util_get_num_processors()) +
         " processors detected\n" + processor_lines() +
         memory_line(platform::physical_memory(), "physical") +
         memory_line(platform::address_space(), "virtual");
}

void zuvo_util_log_system_info() {
  ZUVO_LOG_INFO(COMMON, "**** System Info");
  std::istringstream lines{zuvo_util_get_system_info_string()};
  for (std::string line; std::getline(lines, line);) ZUVO_LOG_INFO(COMMON, "%s", line.c_str());
  ZUVO_LOG_INFO(COMMON, "**** ");
}

}  // namespace zarko
