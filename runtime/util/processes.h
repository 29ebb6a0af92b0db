// Other processes and the machine's services. A process is matched by the file name of its image
// (what follows the last separator of `image_path`), without regard to case. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/status.h"

namespace zarko {

bool zuvo_util_is_process_alive(uint32_t pid);

// The file name of the process's executable.
std::optional<std::string> zuvo_util_get_process_module_name(uint32_t pid);

// ZUVO_ERR_FAILURE unless the process is alive and has that executable.
eZUVO_ERR zuvo_util_check_process_name(uint32_t pid, std::string_view image_name);

std::vector<uint32_t> zuvo_util_get_process_ids(std::string_view image_path);

// ZUVO_ERR_NOT_FOUND when it is not.
eZUVO_ERR zuvo_util_is_process_running(std::string_view image_path);
eZUVO_ERR zuvo_util_is_service_running(std::string_view service_name);

// Seconds since 1970-01-01 UTC. ZUVO_ERR_NOT_FOUND when there is no such process.
eZUVO_ERR zuvo_util_get_process_start_time(uint32_t pid, uint64_t& start_time);

eZUVO_ERR zuvo_util_enable_debug_privilege();

void zuvo_util_kill_process(uint32_t pid);

// Ends the image's processes in one terminal session, or in all when `session_id` is 0.
eZUVO_ERR zuvo_util_kill_all_procs(std::string_view image_path, uint32_t session_id);

}  // namespace zarko
