// The machine as uname, /proc and os-release describe it. The version numbers are the kernel's.
#include "platform/system.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/files.h"

namespace zarko::platform {
namespace {

// The rest of the line that begins with `label` in a small text file.
std::optional<std::string> labelled_line(const std::string& path, const std::string& label) {
  constexpr size_t max_size = 64 << 10;
  const std::string text = "\n" + read_file(path, max_size).value_or("");
  const size_t at = text.find("\n" + label);
  if (at == std::string::npos) return std::nullopt;
  const size_t begin = at + 1 + label.size();
  return text.substr(begin, text.find('\n', begin) - begin);
}

uint64_t kilobyte_figure(const std::string& path, const std::string& label) {
  return std::strtoull(labelled_line(path, label).value_or("0").c_str(), nullptr, 10) << 10;
}

utsname kernel() {
  utsname names{};
  uname(&names);
  return names;
}

}  // namespace

os_version operating_system() {
  const utsname names = kernel();
  os_version version{labelled_line("/etc/os-release", "PRETTY_NAME=").value_or(names.sysname)};
  std::erase(version.name, '"');
  std::sscanf(names.release, "%d.%d.%d", &version.major, &version.minor, &version.build);
  return version;
}

const char* operating_system_family() { return "Linux"; }

architecture processor_architecture() {
  const utsname names = kernel();
  const std::string_view machine = names.machine;
  if (machine == "x86_64") return architecture::x86_64;
  if (machine == "ia64") return architecture::itanium;
  if (machine.starts_with('i') && machine.ends_with("86")) return architecture::x86;
  if (machine.starts_with("arm") || machine == "aarch64") return architecture::arm;
  return architecture::other;
}

uint32_t processor_count() {
  return static_cast<uint32_t>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

memory_bytes physical_memory() {
  return {.available = kilobyte_figure("/proc/meminfo", "MemAvailable:"),
          .total = kilobyte_figure("/proc/meminfo", "MemTotal:")};
}

memory_bytes address_space() {
  constexpr uint64_t user_space = uint64_t{1} << (sizeof(void*) == 8 ? 47 : 31);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return {};
  const uint64_t total = std::min<uint64_t>(limit.rlim_cur, user_space);
  const uint64_t used = kilobyte_figure("/proc/self/status", "VmSize:");
  return {.available = total - std::min(used, total), .total = total};
}

}  // namespace zarko::platform
