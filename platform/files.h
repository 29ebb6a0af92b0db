// Files and folders by path: what the settings, the registry and the logs need. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarko::platform {

// Differs after any edit or replacement of a file, even one that sets the file's time back, unless
// it is made within the same tick of the file system's clock as the one before and keeps the size.
struct file_stamp {
  int64_t modified_ns = 0;  // since 1970-01-01 UTC
  int64_t changed_ns = 0;   // the same, of any change to the file, which no program can set back
  uint64_t size = 0;
  uint64_t identity = 0;

  bool operator==(const file_stamp&) const = default;
};

// None unless the path leads to a regular file.
std::optional<file_stamp> stamp_of(const std::string& path);

// Who may have made a file, and who may read it. As ssh asks of its own files, only the file's own
// owner and permissions count.
enum class file_access {
  any,
  // For what decides whom to trust, such as a root certificate, the registry or the settings: a
  // file that belongs to another user than this process's or root, or that group or others may
  // write, is refused. One that all may read and only its owner may write (0644) is taken.
  trusted_owner,
  // For a secret, such as a private key: besides, a file that group or others may access in any
  // way is refused.
  owner_only,
};

// Every opening below reports why it refused a file in the same way: through `refusal`, when
// given, which then says which file and why, for the log, and is empty otherwise.

// The first `limit` bytes of a regular file; none when it cannot be read or is refused.
std::optional<std::string> read_file(const std::string& path, size_t limit,
                                     file_access access = file_access::any,
                                     std::string* refusal = nullptr);

// Whether anything at all has this name, a dangling link included.
bool path_exists(const std::string& path);

// Creates a folder and those above it, for the owner only. True when the folder is then there.
bool create_folders(const std::string& path);

// The sorted names in a folder that match a pattern, in which only * and ? are special.
std::vector<std::string> list_folder(const std::string& folder, std::string_view pattern = "*");

// Deletes a regular file of this user, unless some process has it open as an `append_file`.
bool remove_closed_file(const std::string& path);

// A file that grows at its end, fit for a folder that other users can write to: it is created for
// the owner only, and a link or another user's file is refused.
class append_file {
 public:
  enum class existing { keep, truncate };

  append_file() = default;
  append_file(append_file&& other) noexcept : handle_{std::exchange(other.handle_, no_handle)} {}
  append_file& operator=(append_file other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~append_file();

  // The result is not open when the file cannot be had, and `refusal` says why.
  static append_file open(const std::string& path, existing content = existing::keep,
                          std::string* refusal = nullptr);

  // Takes over an open handle of the operating system.
  static append_file adopt(int handle) { return append_file{handle}; }

  bool is_open() const { return handle_ != no_handle; }

  // Blocks until all is written; false when some of it was lost.
  bool write(std::string_view bytes);

  // Blocks until what was written is on the disk.
  void flush();

 private:
  static constexpr int no_handle = -1;

  explicit append_file(int handle) : handle_{handle} {}

  int handle_ = no_handle;
};

}  // namespace zarko::platform
