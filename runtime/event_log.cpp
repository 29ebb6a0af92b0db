// Filtering and formatting of the event log; log_writer takes the lines to the file.
//
// One mutex guards the settings and keeps lines in the order of their time stamps. The filter is
// worked out for every module whenever a setting changes, so that a caller only compares.

#include "runtime/event_log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/registry.h"
#include "runtime/immortal.h"
#include "runtime/log_writer.h"
#include "runtime/rtos/clock.h"
#include "runtime/util/paths.h"
#include "runtime/util/printable.h"
#include "runtime/util/system_info.h"

namespace zarko {

std::array<std::atomic<uint8_t>, event_cat_count> event_level_limits{};

namespace {

constexpr uint32_t default_days_to_keep = 7;
constexpr uint32_t default_megabytes_to_keep = 100;
constexpr uint32_t highest_module_level = 6;
constexpr size_t message_size = 512;

constexpr const char* cat_names[] = {
#define ZUVO_EVENT_CAT_NAME(id, name) name,
    ZUVO_EVENT_CATS(ZUVO_EVENT_CAT_NAME)
#undef ZUVO_EVENT_CAT_NAME
};

struct sZUVO_EVENT_CTX {
  std::mutex mutex;
  bool initialized = false;
  bool enabled = false;
  bool console = false;
  uint32_t filter_mode = ZUVO_EVENT_LEVEL_INFO;
  std::array<uint32_t, event_cat_count> module_levels{};
  uint32_t language = 0;
  std::array<std::array<sZUVO_EVENT_USER_MSG_LUT, event_language_count>, event_cat_count> messages;
  std::function<std::optional<platform::calendar_time>()> time_hook;
  std::function<void()> post_hook;
  std::string app_name;
  std::string folder;
  std::string file_path;
  std::string utc_offset;
  log_writer writer;
};

immortal<sZUVO_EVENT_CTX> ctx;

void publish_filter() {
  for (uint32_t cat = 0; cat < event_cat_count; ++cat) {
    const uint32_t own = ctx->module_levels[cat];
    uint32_t threshold =
        own == event_level_not_set ? ctx->filter_mode : std::max(own, ctx->filter_mode);
    if (threshold == event_level_not_set) threshold = ZUVO_EVENT_LEVEL_INFO;
    threshold = std::min<uint32_t>(threshold, ZUVO_EVENT_LEVEL_TRACE);
    event_level_limits[cat] = ctx->enabled ? static_cast<uint8_t>(threshold + 1) : 0;
  }
}

std::string utc_offset_text() {
  const auto offset = platform::utc_offset();
  if (!offset) return {};
  const int minutes = static_cast<int>(offset->count());
  std::array<char, 32> text;
  std::snprintf(text.data(), text.size(), "%c%02d:%02d", minutes >= 0 ? '+' : '-',
                std::abs(minutes) / 60, std::abs(minutes) % 60);
  return text.data();
}

std::array<char, 96> time_stamp() {
  std::array<char, 96> text;
  if (const auto now = ctx->time_hook ? ctx->time_hook() : platform::local_time()) {
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", now->year,
                  now->month, now->day, now->hour, now->minute, now->second, now->millisecond,
                  ctx->utc_offset.c_str());
  } else {
    const uint64_t ms = zuvo_rtos_clock_get_ms();
    const int seconds = static_cast<int>(ms / 1000);
    std::snprintf(text.data(), text.size(), "%dd,%02d:%02d:%02d.%03d", seconds / 86'400,
                  seconds / 3600 % 24, seconds / 60 % 60, seconds % 60,
                  static_cast<int>(ms % 1000));
  }
  return text;
}

void write_line(eZUVO_EVENT_CAT cat, eZUVO_EVENT_LEVEL level, int32_t status, const char* message) {
  std::unique_lock lock{ctx->mutex};
  if (!ctx->enabled) return;
  std::array<char, log_writer::longest_line + 1> line;
  const int formatted = std::snprintf(line.data(), line.size(), "%s> LVL:%d RC:%4d %15s :%s",
                                      time_stamp().data(), level, status, cat_names[cat], message);
  const size_t length = std::min<size_t>(std::max(formatted, 0), log_writer::longest_line);
  // The cut may fall inside a character of the message; what it leaves of one is blanked too.
  if (std::cmp_greater(formatted, length)) blank_unprintable({line.data(), length});
  if (ctx->console) {
    std::puts(line.data());
    std::fflush(stdout);
  }
  ctx->writer.put({line.data(), length});

  const std::function<void()> post_hook = ctx->post_hook;
  lock.unlock();
  if (post_hook) post_hook();
}

void log_folders() {
  const auto path = [](eZUVO_UTIL_FOLDER folder) {
    return zuvo_util_get_folder_path(folder).value_or("");
  };
  ZUVO_LOG_INFO(COMMON, "FOLDER_TEMP               = '%s'", path(FOLDER_TEMP).c_str());
  ZUVO_LOG_INFO(COMMON, "FOLDER_PROGRAM_DATA       = '%s'", path(FOLDER_PROGRAM_DATA).c_str());
  ZUVO_LOG_INFO(COMMON, "FOLDER_LOCAL_APP_DATA     = '%s'", path(FOLDER_LOCAL_APP_DATA).c_str());
  ZUVO_LOG_INFO(COMMON, "FOLDER_ROAMING_APP_DATA   = '%s'", path(FOLDER_ROAMING_APP_DATA).c_str());
}

eZUVO_ERR clean_files(const std::string& folder, const std::string& app_name, uint32_t days,
                      uint32_t megabytes) {
  if (folder.empty() || app_name.empty()) return ZUVO_ERR_NOT_READY;
  const eZUVO_ERR status =
      zuvo_util_clean_files(zuvo_util_make_log_wildcard(folder, app_name), days, megabytes);
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_INFO_RC(MGMT_SYS, status, "%s: Failed zuvo_util_clean_files call!",
                     "zuvo_event_clean_log_files");
  }
  return status;
}

eZUVO_ERR start_file(sZUVO_EVENT_INIT_PARAMS& params) {
  if (params.file.is_open()) {
    ctx->writer.open(std::move(params.file));
    return ZUVO_SUCCESS;
  }
  if (params.no_file || !params.enabled) return ZUVO_SUCCESS;
  const std::string folder = zuvo_util_get_log_folder(params.folder);
  if (params.clean_at_start) {
    clean_files(folder, params.app_name,
                params.days_to_keep ? params.days_to_keep : default_days_to_keep,
                params.megabytes_to_keep ? params.megabytes_to_keep : default_megabytes_to_keep);
  }
  return zuvo_event_open_file(folder, params.app_name, params.single_file);
}

// The registry lies below the log, so it tells the log what to say of its file through a hook.
void log_registry_notice(std::string_view line) {
  ZUVO_LOG_CRITICAL(COMMON, ZUVO_ERR_FAILURE, "%.*s", static_cast<int>(line.size()), line.data());
}

template <typename T>
T read_setting(const T& setting) {
  const std::scoped_lock lock{ctx->mutex};
  return setting;
}

}  // namespace

// ---- Logging

eZUVO_ERR zuvo_event_vlog(eZUVO_EVENT_CAT cat, eZUVO_EVENT_LEVEL level, int32_t status,
                          const char* format, va_list arguments) {
  if (cat >= event_cat_count) return ZUVO_ERR_INVALID_PARAM;
  std::array<char, message_size> message{};
  const int formatted = std::vsnprintf(message.data(), message.size(), format, arguments);
  const size_t length = formatted >= 0 ? std::min<size_t>(formatted, message.size() - 1)
                                       : std::strlen(message.data());
  // The arguments may carry anyone's bytes, a peer's among them: nothing in them may start a line
  // of its own, or reach a terminal that shows the log as a control. A NUL that %c put inside the
  // text is blanked with the rest, so the line goes on past it.
  blank_unprintable({message.data(), length});
  write_line(cat, level, status, message.data());
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_event_vlog_user_msg(eZUVO_EVENT_CAT cat, eZUVO_EVENT_LEVEL level, int32_t status,
                                   uint32_t id, va_list arguments) {
  const char* format = zuvo_event_get_user_msg(cat, id);
  return zuvo_event_vlog(cat, level, status, format ? format : "ERROR - could not get user msg",
                         arguments);
}

eZUVO_ERR zuvo_event_log(eZUVO_EVENT_CAT cat, eZUVO_EVENT_LEVEL level, int32_t status,
                         const char* format, ...) {
  if (!event_is_logged(cat, level))
    return cat < event_cat_count ? ZUVO_SUCCESS : ZUVO_ERR_INVALID_PARAM;
  va_list arguments;
  va_start(arguments, format);
  const eZUVO_ERR result = zuvo_event_vlog(cat, level, status, format, arguments);
  va_end(arguments);
  return result;
}

eZUVO_ERR zuvo_event_log_user_msg(eZUVO_EVENT_CAT cat, eZUVO_EVENT_LEVEL level, int32_t status,
                                  uint32_t id, ...) {
  if (!event_is_logged(cat, level))
    return cat < event_cat_count ? ZUVO_SUCCESS : ZUVO_ERR_INVALID_PARAM;
  va_list arguments;
  va_start(arguments, id);
  const eZUVO_ERR result = zuvo_event_vlog_user_msg(cat, level, status, id, arguments);
  va_end(arguments);
  return result;
}

// ---- Settings

eZUVO_ERR zuvo_event_set_filter_mode(uint32_t mode) {
  if (mode > ZUVO_EVENT_LEVEL_TRACE) return ZUVO_ERR_INVALID_PARAM;
  ZUVO_LOG_CRITICAL(COMMON, 0, "Setting zarko.event_filter_mode to %d", mode);
  const std::scoped_lock lock{ctx->mutex};
  ctx->filter_mode = mode;
  publish_filter();
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_event_set_log_level(eZUVO_EVENT_CAT cat, uint32_t level) {
  if (cat >= event_cat_count || level > highest_module_level) return ZUVO_ERR_INVALID_PARAM;
  const std::scoped_lock lock{ctx->mutex};
  if (cat == ZUVO_EVENT_CAT_UNKNOWN) ctx->module_levels.fill(level);
  ctx->module_levels[cat] = level;
  publish_filter();
  return ZUVO_SUCCESS;
}

void zuvo_event_reset_log_levels() {
  zuvo_event_set_log_level(ZUVO_EVENT_CAT_UNKNOWN, event_level_not_set);
}

eZUVO_ERR zuvo_event_set_language(uint32_t language) {
  if (language >= event_language_count) return ZUVO_ERR_INVALID_PARAM;
  const std::scoped_lock lock{ctx->mutex};
  ctx->language = language;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_event_register_user_msg_lut(eZUVO_EVENT_CAT cat, uint32_t language,
                                           sZUVO_EVENT_USER_MSG_LUT texts) {
  if (cat >= event_cat_count || language >= event_language_count) return ZUVO_ERR_INVALID_PARAM;
  if (!texts.data() || std::ranges::count(texts, nullptr) > 0) return ZUVO_ERR_NULL_POINTER;
  const std::scoped_lock lock{ctx->mutex};
  ctx->messages[cat][language] = texts;
  return ZUVO_SUCCESS;
}

const char* zuvo_event_get_user_msg(eZUVO_EVENT_CAT cat, uint32_t id) {
  if (cat >= event_cat_count) return nullptr;
  const std::scoped_lock lock{ctx->mutex};
  for (const uint32_t language : {ctx->language, 0u}) {
    if (const auto& texts = ctx->messages[cat][language]; id < texts.size()) return texts[id];
  }
  return nullptr;
}

void zuvo_event_register_time_cback(std::function<std::optional<platform::calendar_time>()> hook) {
  const std::scoped_lock lock{ctx->mutex};
  ctx->time_hook = std::move(hook);
}

void zuvo_event_register_post_cback(std::function<void()> hook) {
  const std::scoped_lock lock{ctx->mutex};
  ctx->post_hook = std::move(hook);
}

// ---- Life cycle and files

eZUVO_ERR zuvo_event_init(sZUVO_EVENT_INIT_PARAMS params) {
  if (zuvo_event_is_initialized()) return ZUVO_SUCCESS;
  if (params.app_name.empty()) params.app_name = "unknown_app";
  const eZUVO_ERR status = start_file(params);
  {
    const std::scoped_lock lock{ctx->mutex};
    ctx->app_name = params.app_name;
    ctx->enabled = params.enabled;
    ctx->console = params.console;
    ctx->filter_mode = params.filter_mode;
    ctx->module_levels.fill(event_level_not_set);
    ctx->utc_offset = utc_offset_text();
    ctx->initialized = true;
    publish_filter();
  }
  registry::set_notice_hook(log_registry_notice);
  return status;
}

eZUVO_ERR zuvo_event_init_app(sZUVO_EVENT_INIT_PARAMS params, event_banner banner) {
  if (params.app_name.empty()) params.app_name = "zarko_missing_name";
  const std::string app_name = params.app_name;
  const eZUVO_ERR status = zuvo_event_init(std::move(params));
  ZUVO_LOG_INFO(COMMON, "-- %s begins.", app_name.c_str());
  ZUVO_LOG_INFO(COMMON, "--------------------------");
  if (banner.system_info) zuvo_util_log_system_info();
  if (banner.folders) log_folders();
  return status;
}

eZUVO_ERR zuvo_event_init_app_simple(std::string_view app_name, std::string_view folder,
                                     event_banner banner, bool console, bool clean_at_start) {
  return zuvo_event_init_app({.console = console,
                              .folder = std::string{folder},
                              .app_name = std::string{app_name},
                              .clean_at_start = clean_at_start},
                             banner);
}

bool zuvo_event_is_initialized() { return read_setting(ctx->initialized); }
std::string zuvo_event_get_log_folder() { return read_setting(ctx->folder); }
std::string zuvo_event_get_app_name() { return read_setting(ctx->app_name); }
std::string zuvo_event_get_log_file_path() { return read_setting(ctx->file_path); }

eZUVO_ERR zuvo_event_open_file(std::string_view folder, std::string_view app_name,
                               bool single_file) {
  ctx->writer.close();
  std::string path;
  platform::append_file file;
  const eZUVO_ERR status = zuvo_util_open_log_file(path, folder, app_name, single_file, file);
  if (status == ZUVO_SUCCESS) {
    ctx->writer.open(std::move(file));
  } else {
    std::printf("Error opening logfile: %s!!!\n", path.c_str());
    std::printf("Continuing with no logfile .... \n");
  }

  const std::scoped_lock lock{ctx->mutex};
  ctx->folder = folder;
  ctx->app_name = app_name;
  ctx->file_path = path;
  return status;
}

eZUVO_ERR zuvo_event_clean_log_files(uint32_t days, uint32_t megabytes) {
  return clean_files(zuvo_event_get_log_folder(), zuvo_event_get_app_name(), days, megabytes);
}

void zuvo_event_close() { ctx->writer.close(); }

}  // namespace zarko
