// The machine-wide registry: a tree of keys, each holding named and typed values.
//
// A key is written as its path below HKEY_LOCAL_MACHINE, R"(SOFTWARE\Zentrivo\Zarko)". Names of
// keys and values are compared without case. A key exists when it or any key below it is defined.
// Every call sees the present state: the store is parsed once after each change, and asking costs
// a query of a file's stamp and a look-up while it is unchanged. Any thread.
//
// On Linux the registry is one text file; docs/configuration.md gives its syntax. A file longer
// than the cap is read up to the last whole line within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarko::registry {

// The numbers are those by which log lines name a type.
enum class value_type { text = 1, u32 = 4 };

struct value {
  std::string name;  // as its author spelt it; empty for the key's unnamed value
  std::variant<std::string, uint32_t> data;

  value_type type() const { return data.index() == 0 ? value_type::text : value_type::u32; }
  bool operator==(const value&) const = default;
};

// The system's error numbers, as log lines give them: for a key or value that is not there, and
// for a value longer than the buffer that a reader holds it in.
inline constexpr int error_not_found = 2;
inline constexpr int error_more_data = 234;

bool key_exists(std::string_view key);

// None when the key or the value is missing. A value comes whole, however long: a reader that
// keeps it within a limit of its own takes one that does not fit as a failed read, never cut.
std::optional<value> read(std::string_view key, std::string_view name);

// None also when the value is of another type.
std::optional<uint32_t> read_u32(std::string_view key, std::string_view name);
std::optional<std::string> read_string(std::string_view key, std::string_view name);

// A key's values, and the names of the keys directly below it, in the order of their definition.
// None when the key is missing.
std::optional<std::vector<value>> values(std::string_view key);
std::optional<std::vector<std::string>> subkeys(std::string_view key);

// Tells whether a key has come or gone, or anything in or below it has changed, since the watch was
// made or last armed. While the registry is untouched, asking costs one query of a file's stamp.
// For one thread at a time.
class key_watch {
 public:
  explicit key_watch(std::string key);

  bool has_changed();
  void rearm();

 private:
  using subtree = std::vector<std::pair<std::string, std::vector<value>>>;

  std::string key_;
  uint64_t generation_ = 0;  // of the store as parsed when last compared
  subtree armed_;
};

// Where the registry is stored.
std::string file_path();

inline constexpr size_t max_file_size = 4 << 20;

// Called with a line for the log when the file as parsed has something to say of itself: that it
// is past the cap, or that it was refused, and why, because it belongs to another user than this
// process's or root or because group or others may write it. A refused file is read as an empty
// one. Once for each parse, on the thread that asked; the hook hears at once of the file as parsed
// before it was installed. Null removes it.
using notice_hook = void (*)(std::string_view line);
void set_notice_hook(notice_hook hook);

}  // namespace zarko::registry
