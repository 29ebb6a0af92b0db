// The machine in figures and in words. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zarko {

uint32_t zuvo_util_get_process_id();

// Logical processors; at least 1.
uint32_t zuvo_util_get_num_processors();

// 0 when the figure cannot be read.
uint32_t zuvo_util_get_avail_phys_mem_mb();
uint32_t zuvo_util_get_total_phys_mem_mb();

// "<name> (<major>.<minor> build <build>)", at most 127 characters.
std::string zuvo_util_get_os_version_string();

// Operating system, processors and memory, in lines that each end with a line feed.
std::string zuvo_util_get_system_info_string();

// Logs those lines as the "**** System Info" block.
void zuvo_util_log_system_info();

}  // namespace zarko
