// Special folders after the XDG base directory conventions.
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "platform/files.h"

namespace zarko::platform {
namespace {

// A relative path is not taken: it would mean another folder after each change of directory.
std::optional<std::string> as_folder(const char* path) {
  if (path == nullptr || path[0] != path_separator) return std::nullopt;
  std::string folder = path;
  if (folder.back() != path_separator) folder += path_separator;
  return folder;
}

std::optional<std::string> folder_variable(const char* name) {
  return as_folder(secure_getenv(name));
}

std::optional<std::string> home_folder() {
  if (auto home = folder_variable("HOME")) return home;
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> texts{};
  getpwuid_r(geteuid(), &entry, texts.data(), texts.size(), &found);
  return as_folder(found != nullptr ? found->pw_dir : nullptr);
}

std::optional<std::string> user_folder(const char* variable, const char* below_home) {
  if (auto folder = folder_variable(variable)) return folder;
  const auto home = home_folder();
  if (!home) return std::nullopt;
  return *home + below_home;
}

std::optional<std::string> locate(special_folder folder) {
  const auto root = root_override();
  switch (folder) {
    case special_folder::temporary:
      return root ? *root + "tmp/" : folder_variable("TMPDIR").value_or("/tmp/");
    case special_folder::roaming_app_data:
      return root ? *root + "config/" : user_folder("XDG_CONFIG_HOME", ".config/");
    case special_folder::local_app_data:
      return root ? *root + "data/" : user_folder("XDG_DATA_HOME", ".local/share/");
    case special_folder::program_data: return root ? *root + "etc/" : "/etc/";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> root_override() {
  const char* root = secure_getenv("ZARKO_ROOT");
  if (root == nullptr || root[0] == '\0') return std::nullopt;
  std::string folder = root;
  if (folder.back() != path_separator) folder += path_separator;
  return folder;
}

std::optional<std::string> special_folder_path(special_folder folder) {
  auto path = locate(folder);
  if (path) create_folders(*path);
  return path;
}

std::optional<std::string> product_folder_path(special_folder folder) {
  auto path = special_folder_path(folder);
  if (path) *path += "Zentrivo/";
  return path;
}

}  // namespace zarko::platform
