// The registry as a text file, registry.ini in the machine-wide product folder:
//
//   ; a comment
//   [SOFTWARE\Zentrivo\Client\Zarko]
//   ForceTunnel = 1
//   LogFolder = "/var/log/zarko"
//
// A line that is none of these is passed over. No state is kept: every question reads the file.
#include "platform/registry.h"

#include <algorithm>
#include <charconv>

#include "platform/ascii.h"
#include "platform/folders.h"

namespace zarko::registry {
namespace {

using platform::equal_ignoring_case;
using section = std::pair<std::string, std::vector<value>>;

constexpr size_t max_file_size = 4 << 20;
constexpr char key_separator = '\\';
constexpr std::string_view hive = R"(HKEY_LOCAL_MACHINE\)";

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

std::optional<uint32_t> parse_number(std::string_view text) {
  const bool hexadecimal = equal_ignoring_case(text.substr(0, 2), "0x");
  if (hexadecimal) text.remove_prefix(2);
  uint32_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number, hexadecimal ? 16 : 10);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return number;
}

auto named(std::string_view name) {
  return [name](const value& candidate) { return equal_ignoring_case(candidate.name, name); };
}

void define_value(std::vector<value>& key_values, std::string_view name, std::string_view data) {
  auto place = std::ranges::find_if(key_values, named(name));
  value& defined = place != key_values.end() ? *place : key_values.emplace_back();
  defined.name = name;
  if (const auto number = parse_number(data)) {
    defined.data = *number;
  } else {
    defined.data = std::string{unquoted(data)};
  }
}

section& define_key(std::vector<section>& sections, std::string_view key) {
  for (section& known : sections) {
    if (equal_ignoring_case(known.first, key)) return known;
  }
  return sections.emplace_back(key, std::vector<value>{});
}

std::vector<section> parse(std::string_view text) {
  std::vector<section> sections;
  section* current = nullptr;
  text = platform::without_byte_order_mark(text);
  while (!text.empty()) {
    const size_t length = std::min(text.find('\n'), text.size() - 1) + 1;
    const std::string_view line = trimmed(text.substr(0, length), " \t\r\n");
    text.remove_prefix(length);

    if (line.starts_with(';') || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      // The values under a broken heading must not land in the key before it.
      current = is_enclosed(line, '[', ']')
                    ? &define_key(sections, plain_key(trimmed(line, "[] \t")))
                    : nullptr;
    } else if (const size_t equals = line.find('='); current && equals != line.npos) {
      define_value(current->second, unquoted(trimmed(line.substr(0, equals))),
                   trimmed(line.substr(equals + 1)));
    }
  }
  return sections;
}

// The sections of a key and of all keys below it, each named relative to the key.
std::vector<section> read_subtree(const std::string& file, std::string_view key) {
  key = plain_key(key);
  std::vector<section> subtree;
  for (auto& [path, key_values] : parse(platform::read_file(file, max_file_size).value_or(""))) {
    if (!equal_ignoring_case(std::string_view{path}.substr(0, key.size()), key)) continue;
    if (path.size() == key.size()) {
      subtree.emplace_back("", std::move(key_values));
    } else if (path[key.size()] == key_separator) {
      subtree.emplace_back(path.substr(key.size() + 1), std::move(key_values));
    }
  }
  return subtree;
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

bool key_exists(std::string_view key) { return !read_subtree(file_path(), key).empty(); }

std::optional<std::vector<value>> values(std::string_view key) {
  auto subtree = read_subtree(file_path(), key);
  if (subtree.empty()) return std::nullopt;
  for (auto& [path, key_values] : subtree) {
    if (path.empty()) return std::move(key_values);
  }
  return std::vector<value>{};
}

std::optional<std::vector<std::string>> subkeys(std::string_view key) {
  const auto subtree = read_subtree(file_path(), key);
  if (subtree.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [path, key_values] : subtree) {
    std::string name = path.substr(0, path.find(key_separator));
    const auto same = [&](const std::string& known) { return equal_ignoring_case(known, name); };
    if (!name.empty() && std::ranges::none_of(names, same)) names.push_back(std::move(name));
  }
  return names;
}

std::optional<value> read(std::string_view key, std::string_view name) {
  const auto key_values = values(key).value_or(std::vector<value>{});
  const auto found = std::ranges::find_if(key_values, named(name));
  if (found == key_values.end()) return std::nullopt;
  return *found;
}

std::optional<uint32_t> read_u32(std::string_view key, std::string_view name) {
  return read_as<uint32_t>(key, name);
}

std::optional<std::string> read_string(std::string_view key, std::string_view name) {
  return read_as<std::string>(key, name);
}

key_watch::key_watch(std::string key) : key_{std::move(key)}, file_{file_path()} { rearm(); }

key_watch::subtree key_watch::present_subtree() const { return read_subtree(file_, key_); }

// The stamp is always taken before the content, so that an edit in between is seen next time.
void key_watch::rearm() {
  stamp_ = platform::stamp_of(file_);
  armed_ = present_subtree();
}

bool key_watch::has_changed() {
  const auto stamp = platform::stamp_of(file_);
  if (stamp == stamp_) return false;
  if (present_subtree() != armed_) return true;
  stamp_ = stamp;  // the edit was to another key
  return false;
}

}  // namespace zarko::registry
