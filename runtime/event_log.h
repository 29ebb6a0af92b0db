// The process-wide event log. Any thread may log at any time, before the start and after the close
// too; no caller ever waits for the disk.
//
//   ZUVO_LOG_ERROR(MGMT_KMP, status, "(%s): Failed to send!", __func__);
//   ZUVO_LOG_INFO(MGMT_KMP, "Pointer cache holds %u shapes", count);
//
// A line that is filtered out costs one comparison, and its arguments are not evaluated. What the
// arguments bring is written as blank_unprintable leaves it, so a caller may log anyone's text.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/files.h"
#include "runtime/event_cat.h"
#include "runtime/status.h"

// The general form, for a module, level or status that the short forms cannot say.
#define ZUVO_LOG(cat, level, status, ...)                               \
  (::zarko::event_is_logged(cat, level)                                 \
       ? (void)::zarko::zuvo_event_log(cat, level, status, __VA_ARGS__) \
       : (void)0)

#define ZUVO_LOG_CRITICAL(module, status, ...)                                           \
  ZUVO_LOG(::zarko::ZUVO_EVENT_CAT_##module, ::zarko::ZUVO_EVENT_LEVEL_CRITICAL, status, \
           __VA_ARGS__)
#define ZUVO_LOG_ERROR(module, status, ...) \
  ZUVO_LOG(::zarko::ZUVO_EVENT_CAT_##module, ::zarko::ZUVO_EVENT_LEVEL_ERROR, status, __VA_ARGS__)
#define ZUVO_LOG_INFO(module, ...) \
  ZUVO_LOG(::zarko::ZUVO_EVENT_CAT_##module, ::zarko::ZUVO_EVENT_LEVEL_INFO, 0, __VA_ARGS__)
#define ZUVO_LOG_DETAIL(module, ...) \
  ZUVO_LOG(::zarko::ZUVO_EVENT_CAT_##module, ::zarko::ZUVO_EVENT_LEVEL_DETAIL, 0, __VA_ARGS__)

// Information and detail lines that carry a status.
#define ZUVO_LOG_INFO_RC(module, status, ...) \
  ZUVO_LOG(::zarko::ZUVO_EVENT_CAT_##module, ::zarko::ZUVO_EVENT_LEVEL_INFO, status, __VA_ARGS__)
#define ZUVO_LOG_DETAIL_RC(module, status, ...) \
  ZUVO_LOG(::zarko::ZUVO_EVENT_CAT_##module, ::zarko::ZUVO_EVENT_LEVEL_DETAIL, status, __VA_ARGS__)

namespace zarko {

enum eZUVO_EVENT_LEVEL : uint32_t {
  ZUVO_EVENT_LEVEL_CRITICAL = 0,
  ZUVO_EVENT_LEVEL_ERROR = 1,
  ZUVO_EVENT_LEVEL_INFO = 2,
  ZUVO_EVENT_LEVEL_DETAIL = 3,
  ZUVO_EVENT_LEVEL_TRACE = 4,
};

inline constexpr uint32_t event_level_not_set = 5;  // the module follows the filter mode
inline constexpr uint32_t event_language_count = 11;

// ---- Logging

// For each module, the lowest level that is not written. All zero until the log starts.
extern std::array<std::atomic<uint8_t>, event_cat_count> event_level_limits;

inline bool event_is_logged(eZUVO_EVENT_CAT cat, eZUVO_EVENT_LEVEL level) {
  return cat < event_cat_count && level < event_level_limits[cat].load(std::memory_order_relaxed);
}

// The status is an eZUVO_ERR, or the number that a socket or the XML layer reported.
[[gnu::format(printf, 4, 5)]] eZUVO_ERR zuvo_event_log(eZUVO_EVENT_CAT cat, eZUVO_EVENT_LEVEL level,
                                                       int32_t status, const char* format, ...);

// The format is message id of the module's table, in the current language.
eZUVO_ERR zuvo_event_log_user_msg(eZUVO_EVENT_CAT cat, eZUVO_EVENT_LEVEL level, int32_t status,
                                  uint32_t id, ...);

// The same two without the level filter.
[[gnu::format(printf, 4, 0)]] eZUVO_ERR zuvo_event_vlog(eZUVO_EVENT_CAT cat,
                                                        eZUVO_EVENT_LEVEL level, int32_t status,
                                                        const char* format, va_list arguments);
eZUVO_ERR zuvo_event_vlog_user_msg(eZUVO_EVENT_CAT cat, eZUVO_EVENT_LEVEL level, int32_t status,
                                   uint32_t id, va_list arguments);

// A trace hook that writes nothing.
[[gnu::format(printf, 1, 2)]] inline eZUVO_ERR zuvo_event_debug_printf(const char*, ...) {
  return ZUVO_SUCCESS;
}

// ---- Settings

eZUVO_ERR zuvo_event_set_filter_mode(uint32_t mode);

// A module's level only ever makes it more verbose than the filter mode. UNKNOWN sets all modules.
eZUVO_ERR zuvo_event_set_log_level(eZUVO_EVENT_CAT cat, uint32_t level);
void zuvo_event_reset_log_levels();

// One module's message formats in one language. The table must outlive the log.
using sZUVO_EVENT_USER_MSG_LUT = std::span<const char* const>;

eZUVO_ERR zuvo_event_set_language(uint32_t language);
eZUVO_ERR zuvo_event_register_user_msg_lut(eZUVO_EVENT_CAT cat, uint32_t language,
                                           sZUVO_EVENT_USER_MSG_LUT texts);

// The text in the current language, else in English, else null.
const char* zuvo_event_get_user_msg(eZUVO_EVENT_CAT cat, uint32_t id);

// Supplies the time of each line, under the log's lock; none makes it the time since boot.
void zuvo_event_register_time_cback(std::function<std::optional<platform::calendar_time>()> hook);

// Called after each line, outside the log's lock.
void zuvo_event_register_post_cback(std::function<void()> hook);

// ---- Life cycle and files

struct sZUVO_EVENT_INIT_PARAMS {
  bool enabled = true;
  bool console = false;  // also print each line
  bool no_file = false;
  uint32_t filter_mode = ZUVO_EVENT_LEVEL_INFO;
  std::string folder;  // empty: the temporary folder
  std::string app_name;
  bool single_file = false;    // append to APP.txt in place of a new, dated file
  platform::append_file file;  // if open, it is used instead
  bool clean_at_start = false;
  uint32_t days_to_keep = 0;       // 0: 7
  uint32_t megabytes_to_keep = 0;  // 0: 100
};

// What the banner of an application's log reports.
struct event_banner {
  bool system_info = false;
  bool folders = false;
};

// Starts the log. Only the first call does anything.
eZUVO_ERR zuvo_event_init(sZUVO_EVENT_INIT_PARAMS params);

// Starts the log and writes the application's banner.
eZUVO_ERR zuvo_event_init_app(sZUVO_EVENT_INIT_PARAMS params, event_banner banner);
eZUVO_ERR zuvo_event_init_app_simple(std::string_view app_name, std::string_view folder,
                                     event_banner banner, bool console = false,
                                     bool clean_at_start = false);

bool zuvo_event_is_initialized();
std::string zuvo_event_get_log_folder();
std::string zuvo_event_get_app_name();
std::string zuvo_event_get_log_file_path();

// Moves the log to another file. If that cannot be opened, the log goes on without one.
eZUVO_ERR zuvo_event_open_file(std::string_view folder, std::string_view app_name,
                               bool single_file);

// Removes this application's log files that are older or larger than this; 0 is no limit.
eZUVO_ERR zuvo_event_clean_log_files(uint32_t days, uint32_t megabytes);

// Writes what is waiting and closes the file.
void zuvo_event_close();

}  // namespace zarko
