// Facts about the machine and its operating system. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarko::platform {

struct os_version {
  std::string name;  // with its edition, as the system calls itself
  int major = 0;
  int minor = 0;
  int build = 0;
};

os_version operating_system();

// The kind of system, whatever its edition: "Linux", "Windows".
const char* operating_system_family();

enum class architecture { x86, x86_64, arm, itanium, other };

architecture processor_architecture();

// Logical processors; at least 1.
uint32_t processor_count();

struct memory_bytes {
  uint64_t available = 0;
  uint64_t total = 0;
};

// Both are 0 where the figures cannot be read.
memory_bytes physical_memory();
memory_bytes address_space();  // of this process

}  // namespace zarko::platform
