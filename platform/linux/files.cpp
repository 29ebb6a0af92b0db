// Files and folders. An open `append_file` holds a shared advisory lock, which is how
// `remove_closed_file` in any process tells that it is in use. The rule of file_rule.h lives here.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/folders.h"
#include "platform/linux/file_rule.h"
#include "platform/linux/own_file.h"

namespace zarko::platform {
namespace {

// Without O_NONBLOCK a FIFO put in a file's place would hang the caller.
constexpr int open_flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

bool is_folder(const std::string& path) {
  struct stat facts {};
  return stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

std::string permissions_text(mode_t mode) {
  std::array<char, 8> text;
  std::snprintf(text.data(), text.size(), "%04o", mode & ALLPERMS);
  return text.data();
}

std::string without_bracket_classes(std::string_view pattern) {
  std::string escaped;
  for (const char c : pattern) {
    if (c == '[' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

// A file that another user may write could be that user's choice of content, however trusted its
// owner; one that all may read and only its owner write is fine for anything but a secret.
std::string fault_of(const struct stat& facts, file_rule rule) {
  constexpr uid_t root = 0;
  constexpr mode_t others_access = S_IRWXG | S_IRWXO;
  constexpr mode_t others_write = S_IWGRP | S_IWOTH;
  if ((rule.plain_file || rule.own_kind == file_rule::own::single_file) &&
      !S_ISREG(facts.st_mode)) {
    return "it is not a plain file";
  }
  if (rule.own_kind == file_rule::own::fifo && !S_ISFIFO(facts.st_mode)) return "it is not a FIFO";
  if (rule.own_kind != file_rule::own::none) {
    if (facts.st_uid != geteuid()) return "it belongs to user " + std::to_string(facts.st_uid);
    if (rule.own_kind == file_rule::own::single_file && facts.st_nlink != 1) {
      return "it has another name too";
    }
  }
  if (rule.access == file_access::any) return {};
  if (facts.st_uid != geteuid() && facts.st_uid != root) {
    return "it belongs to user " + std::to_string(facts.st_uid) +
           ", who is neither this process's user nor root";
  }
  if (rule.access == file_access::owner_only && (facts.st_mode & others_access) != 0) {
    return "its permissions " + permissions_text(facts.st_mode) +
           " are too open; only its owner may have access to it: give it mode 0600 (chmod 600)";
  }
  if ((facts.st_mode & others_write) != 0) {
    return "its permissions " + permissions_text(facts.st_mode) +
           " are too open; only its owner may write to it";
  }
  return {};
}

std::string fault_of(int file, file_rule rule) {
  struct stat facts {};
  if (fstat(file, &facts) != 0) return std::strerror(errno);
  return fault_of(facts, rule);
}

std::optional<file_stamp> stamp_of(const std::string& path) {
  constexpr int64_t ns_per_second = 1'000'000'000;
  struct stat facts {};
  if (stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
  return file_stamp{.modified_ns = facts.st_mtim.tv_sec * ns_per_second + facts.st_mtim.tv_nsec,
                    .changed_ns = facts.st_ctim.tv_sec * ns_per_second + facts.st_ctim.tv_nsec,
                    .size = static_cast<uint64_t>(facts.st_size),
                    .identity = facts.st_ino};
}

std::optional<std::string> read_file(const std::string& path, size_t limit, file_access access,
                                     std::string* refusal) {
  if (refusal) refusal->clear();
  const unique_fd file{::open(path.c_str(), O_RDONLY | open_flags)};
  struct stat facts {};
  if (!file || fstat(file.get(), &facts) != 0) return std::nullopt;
  // A folder or a FIFO in the file's place is there and refused, not a file that is missing.
  if (const std::string fault = fault_of(facts, {.access = access, .plain_file = true});
      !fault.empty()) {
    if (refusal) *refusal = "refused " + path + ": " + fault;
    return std::nullopt;
  }

  // Read to the end, not to the reported size: the kernel's own files report none.
  std::string content;
  std::array<char, 4096> block;
  while (content.size() < limit) {
    const size_t wanted = std::min(block.size(), limit - content.size());
    const ssize_t got = TEMP_FAILURE_RETRY(read(file.get(), block.data(), wanted));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    content.append(block.data(), static_cast<size_t>(got));
    explicit_bzero(block.data(), static_cast<size_t>(got));  // it may have been a key
  }
  return content;
}

bool path_exists(const std::string& path) {
  struct stat facts {};
  return lstat(path.c_str(), &facts) == 0;
}

bool create_folders(const std::string& path) {
  if (is_folder(path)) return true;
  for (size_t end = 0; end != std::string::npos;) {
    end = path.find(path_separator, end + 1);
    mkdir(path.substr(0, end).c_str(), S_IRWXU);
  }
  return is_folder(path);
}

std::vector<std::string> list_folder(const std::string& folder, std::string_view pattern) {
  std::vector<std::string> names;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return names;
  const std::string glob = without_bracket_classes(pattern);
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (fnmatch(glob.c_str(), entry->d_name, 0) == 0) names.emplace_back(name);
  }
  closedir(listing);
  std::ranges::sort(names);
  return names;
}

unique_fd open_own_file(const std::string& path, int flags, std::string* refusal) {
  if (refusal) refusal->clear();
  unique_fd file{::open(path.c_str(), flags | O_NOFOLLOW | open_flags, S_IRUSR | S_IWUSR)};
  if (!file && errno != ELOOP) {
    if (refusal) *refusal = "cannot open " + path + ": " + std::strerror(errno);
    return file;
  }
  const std::string fault = file ? fault_of(file.get(), {.own_kind = file_rule::own::single_file})
                                 : "it is a symbolic link";
  if (fault.empty()) return file;
  if (refusal) *refusal = "refused " + path + ": " + fault;
  return unique_fd{};
}

bool remove_closed_file(const std::string& path) {
  const unique_fd own = open_own_file(path, O_RDONLY);
  if (!own) return false;
  if (flock(own.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  return unlink(path.c_str()) == 0;
}

append_file::~append_file() {
  if (is_open()) ::close(handle_);
}

append_file append_file::open(const std::string& path, existing content, std::string* refusal) {
  unique_fd own = open_own_file(path, O_WRONLY | O_APPEND | O_CREAT, refusal);
  if (!own) return {};
  // Only now is it known to be ours to empty.
  if (content == existing::truncate && ftruncate(own.get(), 0) != 0) {
    if (refusal) *refusal = "cannot empty " + path + ": " + std::strerror(errno);
    return {};
  }
  flock(own.get(), LOCK_SH | LOCK_NB);
  return append_file{own.release()};
}

bool append_file::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = TEMP_FAILURE_RETRY(::write(handle_, bytes.data(), bytes.size()));
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

void append_file::flush() { fdatasync(handle_); }

}  // namespace zarko::platform
