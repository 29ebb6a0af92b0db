// Folders, paths and the naming and clean-up of log files.
//
// Folder paths end with the path separator. Nothing here logs, so the event log may call all of it.
// Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "runtime/status.h"

namespace zarko {

enum eZUVO_UTIL_FOLDER : uint32_t {
  FOLDER_TEMP = 0,
  FOLDER_ROAMING_APP_DATA = 1,
  FOLDER_LOCAL_APP_DATA = 2,
  FOLDER_PROGRAM_DATA = 3,
  FOLDER_CLIENT_LOGS = 4,
};

// No folder or file path that these routines build is longer.
inline constexpr size_t max_path_length = 259;

// The temporary folder, or the product's folder inside a special folder. Only the temporary and
// the client log folder are created. None when the folder is unknown or its path too long.
std::optional<std::string> zuvo_util_get_folder_path(eZUVO_UTIL_FOLDER folder);
std::optional<std::string> zuvo_util_get_folder_file_path(eZUVO_UTIL_FOLDER folder,
                                                          std::string_view file_name);

// Ends the path with a separator unless it has one; ZUVO_ERR_FAILURE when that makes it too long.
eZUVO_ERR zuvo_util_append_slash(std::string& path);

// Creates whichever folders of the path are missing.
eZUVO_ERR zuvo_util_mkdir_recursive(const std::string& path);

// Whether any file matches a path, which may have wildcards in its last component.
bool zuvo_util_file_exists(std::string_view pattern);

// A diagnostic: lists the four special folders in "zarko_client_paths.txt" in the temporary folder.
void write_folder_report();

// The first folder that exists or can be created: the one in the registry value "LogFolder", the
// requested one (which may be empty), the temporary folder.
std::string zuvo_util_get_log_folder(std::string_view requested);

// <stem>_<date>_<counter><process id><extension>, with the first counter that no file has yet.
std::string unused_dated_path(const std::string& stem, std::string_view extension);

// Names the log file and opens it. `path` is set even on ZUVO_ERR_FAILURE, for the message.
//
//   with the registry value "LogFilename"   <application><value>.txt, emptied
//   single file                             <application>.txt, appended to
//   otherwise                               <application>_<date>_<counter><process id>.txt
eZUVO_ERR zuvo_util_open_log_file(std::string& path, std::string_view folder,
                                  std::string_view application, bool single_file,
                                  platform::append_file& file);

// The pattern of an application's log files, for `zuvo_util_clean_files`.
std::string zuvo_util_make_log_wildcard(std::string_view folder, std::string_view application);

// Deletes each log file of the pattern that is older than `days` or itself larger than `size_mb`;
// a limit of 0 does not apply. Files in use, files of other users and files that merely match the
// pattern, such as the settings file, stay. ZUVO_ERR_INVALID_PARAM for a pattern without a folder.
eZUVO_ERR zuvo_util_clean_files(std::string_view pattern, uint32_t days, uint32_t size_mb);

}  // namespace zarko
