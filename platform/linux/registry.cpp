// The registry as a text file, registry.ini in the machine-wide product folder:
//
//   ; a comment
//   [SOFTWARE\Zentrivo\Client\Zarko]
//   ForceTunnel = 1
//   LogFolder = "/var/log/zarko"
//
// A line that is none of these is passed over.
//
// The file is parsed once after each change into an index that every thread shares: each key,
// those that only keys below it imply included, by its name in lower case, with its values by
// theirs. A question takes the file's stamp, and while that is as when the file was parsed, the
// index answers. An edit in place that keeps the size, made within the same tick of the file
// system's clock as the one before, would leave the stamp as it was; so while the file's last
// change is that recent, a question reads the file again, and parses it only if the text has
// changed. The time of the last change is the one that no program can set back.
//
// One lock guards the parsed file, and is held while the file is read and parsed, so that a
// change is parsed once however many threads ask. An index never changes once made: a question
// takes its own reference and reads it without the lock.
#include "platform/registry.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace zarko::registry {
namespace {

using platform::equal_ignoring_case;
using section = std::pair<std::string, std::vector<value>>;

constexpr size_t max_file_size = 4 << 20;
constexpr char key_separator = '\\';
constexpr std::string_view hive = R"(HKEY_LOCAL_MACHINE\)";
// Longer than any file system's tick: a file last written before this long ago can only change
// its stamp when it changes.
constexpr int64_t unsettled_ns = 2'000'000'000;

std::string_view trimmed(std::string_view text, std::string_view padding = " \t\r") {
  const size_t first = text.find_first_not_of(padding);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(padding) + 1 - first);
}

bool is_enclosed(std::string_view text, char open, char close) {
  return text.size() >= 2 && text.front() == open && text.back() == close;
}

std::string_view unquoted(std::string_view text) {
  return is_enclosed(text, '"', '"') ? text.substr(1, text.size() - 2) : text;
}

std::string_view plain_key(std::string_view key) {
  if (equal_ignoring_case(key.substr(0, hive.size()), hive)) key.remove_prefix(hive.size());
  return trimmed(key, "\\");
}

std::string lower_case(std::string_view text) {
  std::string lower(text.size(), '\0');
  std::ranges::transform(text, lower.begin(), platform::ascii_lower);
  return lower;
}

std::optional<uint32_t> parse_number(std::string_view text) {
  const bool hexadecimal = equal_ignoring_case(text.substr(0, 2), "0x");
  if (hexadecimal) text.remove_prefix(2);
  uint32_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number, hexadecimal ? 16 : 10);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return number;
}

// A key that has a heading of its own, or keys below it.
struct key_node {
  std::string path;  // as first spelt
  bool defined = false;
  size_t order = 0;  // of the first heading, among the defined keys
  std::vector<value> values;
  std::unordered_map<std::string, size_t> value_at;  // by the name in lower case
  std::vector<std::string> subkeys;                  // as first spelt, in the order first seen
  std::unordered_set<std::string> subkey_names;      // in lower case
};

class registry_index {
 public:
  registry_index(std::string_view text, uint64_t generation);

  // Differs between any two indexes made in the process.
  uint64_t generation() const { return generation_; }

  // None when the key is missing.
  const key_node* find(std::string_view key) const {
    const auto found = nodes_.find(lower_case(plain_key(key)));
    return found == nodes_.end() ? nullptr : &found->second;
  }

  // The defined keys at and below a key, each named relative to it, in the order of definition.
  std::vector<section> subtree(std::string_view key) const;

 private:
  key_node& define_key(std::string_view path);
  void define_value(key_node& key, std::string_view name, std::string_view data);

  uint64_t generation_;
  std::unordered_map<std::string, key_node> nodes_;  // by the path in lower case
  std::map<std::string, const key_node*> defined_;   // the same, sorted, of the defined keys
};

registry_index::registry_index(std::string_view text, uint64_t generation)
    : generation_{generation} {
  key_node* current = nullptr;
  text = platform::without_byte_order_mark(text);
  while (!text.empty()) {
    const size_t length = std::min(text.find('\n'), text.size() - 1) + 1;
    const std::string_view line = trimmed(text.substr(0, length), " \t\r\n");
    text.remove_prefix(length);

    if (line.starts_with(';') || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      // The values under a broken heading must not land in the key before it.
      current =
          is_enclosed(line, '[', ']') ? &define_key(plain_key(trimmed(line, "[] \t"))) : nullptr;
    } else if (const size_t equals = line.find('='); current && equals != line.npos) {
      define_value(*current, unquoted(trimmed(line.substr(0, equals))),
                   trimmed(line.substr(equals + 1)));
    }
  }
}

// A heading met again adds to the key as first defined.
key_node& registry_index::define_key(std::string_view path) {
  std::string lower = lower_case(path);
  key_node& key = nodes_[lower];
  if (key.defined) return key;
  key.path = path;
  key.defined = true;
  key.order = defined_.size();
  defined_.emplace(std::move(lower), &key);
  // Each key above it exists, and has the next name on the way down among its subkeys.
  for (size_t at = path.find(key_separator); at != path.npos;
       at = path.find(key_separator, at + 1)) {
    key_node& above = nodes_[lower_case(path.substr(0, at))];
    if (above.path.empty()) above.path = path.substr(0, at);
    const std::string_view below = path.substr(at + 1, path.find(key_separator, at + 1) - at - 1);
    if (!below.empty() && above.subkey_names.insert(lower_case(below)).second) {
      above.subkeys.emplace_back(below);
    }
  }
  return key;
}

void registry_index::define_value(key_node& key, std::string_view name, std::string_view data) {
  const auto [place, added] = key.value_at.try_emplace(lower_case(name), key.values.size());
  value& defined = added ? key.values.emplace_back() : key.values[place->second];
  defined.name = name;
  if (const auto number = parse_number(data)) {
    defined.data = *number;
  } else {
    defined.data = std::string{unquoted(data)};
  }
}

std::vector<section> registry_index::subtree(std::string_view key) const {
  key = plain_key(key);
  const std::string lower = lower_case(key);
  std::vector<const key_node*> found;
  if (const auto own = defined_.find(lower); own != defined_.end()) found.push_back(own->second);
  // The names that begin with the key and a separator lie together, up to the next character.
  const std::string first = lower + key_separator;
  const std::string beyond = lower + static_cast<char>(key_separator + 1);
  for (auto at = defined_.lower_bound(first); at != defined_.end() && at->first < beyond; ++at) {
    found.push_back(at->second);
  }
  std::ranges::sort(found, {}, &key_node::order);
  std::vector<section> sections;
  sections.reserve(found.size());
  for (const key_node* node : found) {
    sections.emplace_back(node->path.size() == key.size() ? "" : node->path.substr(key.size() + 1),
                          node->values);
  }
  return sections;
}

// The file as last parsed.
class parsed_registry {
 public:
  std::shared_ptr<const registry_index> present(const std::string& file) {
    const std::scoped_lock lock{mutex_};
    // The stamp is always taken before the content, so that an edit in between is seen next time.
    const std::optional<platform::file_stamp> stamp = platform::stamp_of(file);
    if (index_ && settled_ && file == file_ && stamp == stamp_) return index_;
    const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    std::string text = platform::read_file(file, max_file_size).value_or("");
    if (!index_ || file != file_ || text != text_) {
      index_ = std::make_shared<const registry_index>(text, ++generations_);
      text_ = std::move(text);
    }
    file_ = file;
    stamp_ = stamp;
    settled_ = !stamp || stamp->changed_ns < now_ns - unsettled_ns;
    return index_;
  }

 private:
  std::mutex mutex_;
  std::string file_;
  std::optional<platform::file_stamp> stamp_;
  bool settled_ = false;
  std::string text_;
  std::shared_ptr<const registry_index> index_;
  uint64_t generations_ = 0;
};

// Never destroyed, since threads that outlive the statics may still ask.
std::shared_ptr<const registry_index> present_index() {
  static parsed_registry& parsed = *new parsed_registry;
  return parsed.present(file_path());
}

template <typename T>
std::optional<T> read_as(std::string_view key, std::string_view name) {
  const auto found = read(key, name);
  if (!found || !std::holds_alternative<T>(found->data)) return std::nullopt;
  return std::get<T>(found->data);
}

}  // namespace

std::string file_path() {
  return platform::product_folder_path(platform::special_folder::program_data).value() +
         "registry.ini";
}

bool key_exists(std::string_view key) { return present_index()->find(key) != nullptr; }

std::optional<std::vector<value>> values(std::string_view key) {
  const auto index = present_index();
  const key_node* node = index->find(key);
  if (!node) return std::nullopt;
  return node->values;
}

std::optional<std::vector<std::string>> subkeys(std::string_view key) {
  const auto index = present_index();
  const key_node* node = index->find(key);
  if (!node) return std::nullopt;
  return node->subkeys;
}

std::optional<value> read(std::string_view key, std::string_view name) {
  const auto index = present_index();
  const key_node* node = index->find(key);
  if (!node) return std::nullopt;
  const auto found = node->value_at.find(lower_case(name));
  if (found == node->value_at.end()) return std::nullopt;
  return node->values[found->second];
}

std::optional<uint32_t> read_u32(std::string_view key, std::string_view name) {
  return read_as<uint32_t>(key, name);
}

std::optional<std::string> read_string(std::string_view key, std::string_view name) {
  return read_as<std::string>(key, name);
}

key_watch::key_watch(std::string key) : key_{std::move(key)} { rearm(); }

void key_watch::rearm() {
  const auto index = present_index();
  generation_ = index->generation();
  armed_ = index->subtree(key_);
}

bool key_watch::has_changed() {
  const auto index = present_index();
  if (index->generation() == generation_) return false;
  if (index->subtree(key_) != armed_) return true;
  generation_ = index->generation();  // the edit was to another key
  return false;
}

}  // namespace zarko::registry
