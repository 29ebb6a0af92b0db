#include "runtime/util/processes.h"

#include "platform/ascii.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "runtime/event_log.h"

namespace zarko {

bool zuvo_util_is_process_alive(uint32_t pid) { return platform::is_process_alive(pid); }

std::optional<std::string> zuvo_util_get_process_module_name(uint32_t pid) {
  return platform::process_name(pid);
}

eZUVO_ERR zuvo_util_check_process_name(uint32_t pid, std::string_view image_name) {
  const auto name = zuvo_util_get_process_module_name(pid);
  const bool matches = name && platform::equal_ignoring_case(*name, image_name);
  return matches && zuvo_util_is_process_alive(pid) ? ZUVO_SUCCESS : ZUVO_ERR_FAILURE;
}

std::vector<uint32_t> zuvo_util_get_process_ids(std::string_view image_path) {
  const std::string_view name = image_path.substr(image_path.rfind(platform::path_separator) + 1);
  std::vector<uint32_t> ids = platform::process_ids();
  std::erase_if(ids, [name](uint32_t pid) {
    return zuvo_util_check_process_name(pid, name) != ZUVO_SUCCESS;
  });
  return ids;
}

eZUVO_ERR zuvo_util_is_process_running(std::string_view image_path) {
  return zuvo_util_get_process_ids(image_path).empty() ? ZUVO_ERR_NOT_FOUND : ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_util_is_service_running(std::string_view service_name) {
  return platform::is_service_running(service_name) ? ZUVO_SUCCESS : ZUVO_ERR_NOT_FOUND;
}

eZUVO_ERR zuvo_util_get_process_start_time(uint32_t pid, uint64_t& start_time) {
  zuvo_util_enable_debug_privilege();
  const auto started = platform::process_start_time(pid);
  if (!started) return zuvo_util_is_process_alive(pid) ? ZUVO_ERR_FAILURE : ZUVO_ERR_NOT_FOUND;
  start_time = *started;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_util_enable_debug_privilege() {
  return platform::enable_debug_privilege() ? ZUVO_SUCCESS : ZUVO_ERR_FAILURE;
}

void zuvo_util_kill_process(uint32_t pid) { platform::terminate_process(pid); }

eZUVO_ERR zuvo_util_kill_all_procs(std::string_view image_path, uint32_t session_id) {
  if (session_id != 0) {
    ZUVO_LOG_DETAIL(COMMON, "zuvo_util_kill_all_procs: killing procs for session_id = 0x%08x",
                    session_id);
  }
  for (const uint32_t pid : zuvo_util_get_process_ids(image_path)) {
    const auto session = session_id == 0 ? session_id : platform::process_session_id(pid);
    if (!session) {
      ZUVO_LOG_ERROR(
          COMMON, ZUVO_ERR_NOT_FOUND,
          "zuvo_util_kill_all_procs: process_id, %x could not be matched with any session_id (error=%d), failing",
          pid, platform::last_error());
      return ZUVO_ERR_FAILURE;
    }
    if (*session == session_id) zuvo_util_kill_process(pid);
  }
  return ZUVO_SUCCESS;
}

}  // namespace zarko
