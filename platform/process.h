// This process, the others on the machine, and its services. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarko::platform {

uint32_t process_id();

// The file name of this process's executable, without its folder.
std::string process_name();

// The same of any process; none when it has gone or may not be inspected.
std::optional<std::string> process_name(uint32_t pid);

std::vector<uint32_t> process_ids();

// False also for a process that has exited and is waiting to be collected.
bool is_process_alive(uint32_t pid);

// The terminal session that a process belongs to; none leaves the reason in `last_error`.
std::optional<uint32_t> process_session_id(uint32_t pid);

// Seconds since 1970-01-01 UTC.
std::optional<uint64_t> process_start_time(uint32_t pid);

// Ends a process at once.
void terminate_process(uint32_t pid);

// Asks for the right to inspect other users' processes; true when the calling thread then has it.
bool enable_debug_privilege();

bool is_service_running(std::string_view name);

// The system's error number of the calling thread's last failed call.
int last_error();

}  // namespace zarko::platform
