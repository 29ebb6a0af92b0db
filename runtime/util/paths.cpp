#include "runtime/util/paths.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "platform/folders.h"
#include "platform/process.h"
#include "runtime/util/product_key.h"
#include "runtime/util/time.h"

namespace zarko {
namespace {

using platform::append_file;
using platform::path_separator;
using platform::special_folder;

constexpr std::string_view log_extension = ".txt";

std::optional<std::string> locate(eZUVO_UTIL_FOLDER folder) {
  switch (folder) {
    case FOLDER_TEMP: return platform::special_folder_path(special_folder::temporary);
    case FOLDER_ROAMING_APP_DATA:
      return platform::product_folder_path(special_folder::roaming_app_data);
    case FOLDER_LOCAL_APP_DATA:
      return platform::product_folder_path(special_folder::local_app_data);
    case FOLDER_PROGRAM_DATA: return platform::product_folder_path(special_folder::program_data);
    case FOLDER_CLIENT_LOGS: {
      auto path = locate(FOLDER_LOCAL_APP_DATA);
      if (path) *path += std::string{"ZarkoClient"} + path_separator + "logs" + path_separator;
      return path;
    }
  }
  return std::nullopt;
}

// The value names a file, so it may not lead out of the log folder.
std::optional<std::string> configured_log_suffix() {
  auto suffix = zuvo_util_get_registry_string("LogFilename");
  if (suffix && suffix->find(path_separator) != std::string::npos) return std::nullopt;
  return suffix;
}

bool is_dated_suffix(std::string_view suffix) {
  constexpr std::string_view date_form = "_dddd_dd_dd_";
  constexpr size_t min_hex_digits = 8;
  if (suffix.size() < date_form.size() + min_hex_digits) return false;
  const auto fits = [](char form, char c) {
    return form == 'd' ? c >= '0' && c <= '9' : c == form;
  };
  return std::ranges::equal(date_form, suffix.substr(0, date_form.size()), fits) &&
         suffix.find_first_not_of("0123456789abcdef", date_form.size()) == std::string_view::npos;
}

// Whether `zuvo_util_open_log_file` could have given this name to a file of the application.
bool is_log_name(std::string_view name, std::string_view application,
                 const std::optional<std::string>& configured_suffix) {
  if (!name.starts_with(application)) return false;
  name.remove_prefix(application.size());
  if (!name.ends_with(log_extension)) return false;
  name.remove_suffix(log_extension.size());
  return name.empty() || is_dated_suffix(name) || name == configured_suffix;
}

bool is_past_limits(const platform::file_stamp& file, uint32_t days, uint32_t size_mb) {
  using namespace std::chrono;
  const auto now = duration_cast<seconds>(platform::wall_time());
  const auto modified = duration_cast<seconds>(nanoseconds{file.modified_ns});
  const seconds cut_off = now - hours{24} * int64_t{days};
  const bool too_old = days != 0 && cut_off > 0s && modified < cut_off;
  const bool too_large = size_mb != 0 && file.size > uint64_t{size_mb} << 20;
  return too_old || too_large;
}

}  // namespace

std::optional<std::string> zuvo_util_get_folder_path(eZUVO_UTIL_FOLDER folder) {
  auto path = locate(folder);
  if (!path || zuvo_util_append_slash(*path) != ZUVO_SUCCESS) return std::nullopt;
  if (folder == FOLDER_TEMP || folder == FOLDER_CLIENT_LOGS) zuvo_util_mkdir_recursive(*path);
  return path;
}

std::optional<std::string> zuvo_util_get_folder_file_path(eZUVO_UTIL_FOLDER folder,
                                                          std::string_view file_name) {
  auto path = zuvo_util_get_folder_path(folder);
  if (!path || path->append(file_name).size() > max_path_length) return std::nullopt;
  return path;
}

eZUVO_ERR zuvo_util_append_slash(std::string& path) {
  const size_t missing = path.ends_with(path_separator) ? 0 : 1;
  if (path.size() + missing > max_path_length) return ZUVO_ERR_FAILURE;
  path.append(missing, path_separator);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_util_mkdir_recursive(const std::string& path) {
  return platform::create_folders(path) ? ZUVO_SUCCESS : ZUVO_ERR_FAILURE;
}

bool zuvo_util_file_exists(std::string_view pattern) {
  const size_t name_at = pattern.rfind(path_separator) + 1;
  const std::string folder{name_at == 0 ? "." : pattern.substr(0, name_at)};
  return !platform::list_folder(folder, pattern.substr(name_at)).empty();
}

void write_folder_report() {
  constexpr std::pair<eZUVO_UTIL_FOLDER, const char*> folders[] = {
      {FOLDER_TEMP, "FOLDER_TEMP"},
      {FOLDER_ROAMING_APP_DATA, "FOLDER_ROAMING_APP_DATA"},
      {FOLDER_LOCAL_APP_DATA, "FOLDER_LOCAL_APP_DATA"},
      {FOLDER_PROGRAM_DATA, "FOLDER_PROGRAM_DATA"},
  };
  const auto path = zuvo_util_get_folder_file_path(FOLDER_TEMP, "zarko_client_paths.txt");
  append_file report = append_file::open(path.value_or(""), append_file::existing::truncate);
  if (!report.is_open()) return;
  for (const auto& [folder, name] : folders) {
    report.write(name + (" is '" + zuvo_util_get_folder_path(folder).value_or("")) + "'\n");
  }
}

std::string zuvo_util_get_log_folder(std::string_view requested) {
  for (std::string folder :
       {zuvo_util_get_registry_string("LogFolder").value_or(""), std::string{requested}}) {
    if (!folder.empty() && zuvo_util_append_slash(folder) == ZUVO_SUCCESS &&
        zuvo_util_mkdir_recursive(folder) == ZUVO_SUCCESS) {
      return folder;
    }
  }
  return zuvo_util_get_folder_path(FOLDER_TEMP).value_or("");
}

std::string unused_dated_path(const std::string& stem, std::string_view extension) {
  constexpr unsigned last_counter = 32766;
  const platform::calendar_time today = zuvo_util_get_local_time();
  for (unsigned counter = 0;; ++counter) {
    std::array<char, 64> suffix;
    std::snprintf(suffix.data(), suffix.size(), "_%04d_%02d_%02d_%04x%04x", today.year, today.month,
                  today.day, counter, platform::process_id());
    std::string path = (stem + suffix.data()).append(extension);
    if (counter == last_counter || !platform::path_exists(path)) return path;
  }
}

eZUVO_ERR zuvo_util_open_log_file(std::string& path, std::string_view folder,
                                  std::string_view application, bool single_file,
                                  append_file& file) {
  const std::string stem = std::string{folder}.append(application);
  if (const auto suffix = configured_log_suffix()) {
    path = (stem + *suffix).append(log_extension);
    file = append_file::open(path, append_file::existing::truncate);
    if (file.is_open()) return ZUVO_SUCCESS;
  }
  path = single_file ? std::string{stem}.append(log_extension)
                     : unused_dated_path(stem, log_extension);
  file = append_file::open(path);
  return file.is_open() ? ZUVO_SUCCESS : ZUVO_ERR_FAILURE;
}

std::string zuvo_util_make_log_wildcard(std::string_view folder, std::string_view application) {
  return std::string{folder}.append(application).append("*").append(log_extension);
}

eZUVO_ERR zuvo_util_clean_files(std::string_view pattern, uint32_t days, uint32_t size_mb) {
  const size_t name_at = pattern.rfind(path_separator) + 1;
  if (name_at == 0) return ZUVO_ERR_INVALID_PARAM;
  const std::string folder{pattern.substr(0, name_at)};
  const std::string_view names = pattern.substr(name_at);
  const std::string_view application = names.substr(0, names.find('*'));
  const auto configured_suffix = configured_log_suffix();

  for (const std::string& name : platform::list_folder(folder, names)) {
    if (!is_log_name(name, application, configured_suffix)) continue;
    const auto stamp = platform::stamp_of(folder + name);
    if (stamp && is_past_limits(*stamp, days, size_mb)) platform::remove_closed_file(folder + name);
  }
  return ZUVO_SUCCESS;
}

}  // namespace zarko
