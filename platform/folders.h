// The special folders of the machine and of the user.
//
// When the variable ZARKO_ROOT names a directory, every folder lies under it (tmp/, config/, data/
// and etc/), and with them the registry, the settings file and the certificate stores. The
// environment is read on every call. Any thread.
#pragma once

#include <optional>
#include <string>

namespace zarko::platform {

inline constexpr char path_separator = '/';

enum class special_folder {
  temporary,         // $TMPDIR, or /tmp
  roaming_app_data,  // $XDG_CONFIG_HOME, or ~/.config
  local_app_data,    // $XDG_DATA_HOME, or ~/.local/share
  program_data,      // /etc
};

// The folder's path, ending with the separator. The folder is created when it is missing and that
// is permitted. None for a folder of a user who has no home.
std::optional<std::string> special_folder_path(special_folder folder);

// The product's own folder, "Zentrivo/", inside a special folder. It is not created.
std::optional<std::string> product_folder_path(special_folder folder);

// ZARKO_ROOT, ending with the separator; none when it is not set.
std::optional<std::string> root_override();

}  // namespace zarko::platform
