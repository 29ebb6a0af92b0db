// The tree of keys. A key's path is not stored: a node holds its own component only, and a path
// is spelt out, component by component, only when a question asks for names below a key.
#include <algorithm>

#include "platform/ascii.h"
#include "platform/linux/registry_index.h"

namespace zarko::registry {
namespace {

using platform::equal_ignoring_case;

constexpr char key_separator = '\\';
constexpr std::string_view hive = R"(HKEY_LOCAL_MACHINE\)";
constexpr size_t first_slot_count = 64;

std::string_view plain_key(std::string_view key) {
  if (equal_ignoring_case(key.substr(0, hive.size()), hive)) key.remove_prefix(hive.size());
  return trimmed(key, "\\");
}

std::string lower_case(std::string_view text) {
  std::string lower(text.size(), '\0');
  std::ranges::transform(text, lower.begin(), platform::ascii_lower);
  return lower;
}

// FNV-1a over the name in lower case, mixed with the parent's number.
uint32_t hash_of(uint32_t parent, std::string_view name) {
  constexpr uint32_t offset_basis = 2166136261u;
  constexpr uint32_t prime = 16777619u;
  constexpr uint32_t golden = 0x9E3779B9u;
  uint32_t hash = offset_basis ^ (parent * golden);
  for (const char c : name) hash = (hash ^ static_cast<uint8_t>(platform::ascii_lower(c))) * prime;
  return hash;
}

// Calls `visit` with each component of a plain key, an empty key being one empty component, and
// stops at the first for which it returns false. True when it went through them all.
template <typename Visit>
bool each_component(std::string_view key, Visit visit) {
  for (size_t start = 0;;) {
    const size_t end = key.find(key_separator, start);
    if (!visit(key.substr(start, end == key.npos ? key.npos : end - start))) return false;
    if (end == key.npos) return true;
    start = end + 1;
  }
}

}  // namespace

registry_index::registry_index(uint64_t generation)
    : generation_{generation}, nodes_(1), slots_(first_slot_count, 0) {}

uint32_t registry_index::child(uint32_t parent, std::string_view name, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint32_t number = slots_[at];
    if (number == 0) return none;
    const node& candidate = nodes_[number];
    if (candidate.hash == hash && candidate.parent == parent &&
        equal_ignoring_case(name_of(candidate), name)) {
      return number;
    }
  }
}

void registry_index::place(uint32_t key) {
  const size_t mask = slots_.size() - 1;
  size_t at = nodes_[key].hash & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = key;
}

void registry_index::grow_slots() {
  slots_.assign(slots_.size() * 2, 0);
  for (uint32_t key = root + 1; key < nodes_.size(); ++key) place(key);
}

uint32_t registry_index::add_child(uint32_t parent, std::string_view name, uint32_t hash) {
  const auto number = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back({.parent = parent,
                    .name_at = static_cast<uint32_t>(names_.size()),
                    .name_size = static_cast<uint32_t>(name.size()),
                    .hash = hash});
  names_.append(name);
  node& above = nodes_[parent];
  if (above.last_child == none) {
    above.first_child = number;
  } else {
    nodes_[above.last_child].next_sibling = number;
  }
  above.last_child = number;
  if (2 * nodes_.size() > slots_.size()) {
    grow_slots();
  } else {
    place(number);
  }
  return number;
}

size_t registry_index::define_key(std::string_view path) {
  uint32_t at = root;
  each_component(plain_key(path), [&](std::string_view name) {
    const uint32_t hash = hash_of(at, name);
    const uint32_t found = child(at, name, hash);
    at = found == none ? add_child(at, name, hash) : found;
    return true;
  });
  node& key = nodes_[at];
  if (key.defined == none) {
    key.defined = static_cast<uint32_t>(keys_.size());
    keys_.emplace_back();
  }
  return key.defined;
}

void registry_index::define_value(size_t key, value defined) {
  key_values& values = keys_[key];
  const auto [place, added] =
      values.value_at.try_emplace(lower_case(defined.name), values.values.size());
  if (added) {
    values.values.push_back(std::move(defined));
  } else {
    values.values[place->second] = std::move(defined);
  }
}

std::optional<uint32_t> registry_index::find(std::string_view key) const {
  uint32_t at = root;
  const bool found = each_component(plain_key(key), [&](std::string_view name) {
    at = child(at, name, hash_of(at, name));
    return at != none;
  });
  if (!found) return std::nullopt;
  return at;
}

std::optional<std::vector<value>> registry_index::values(std::string_view key) const {
  const auto found = find(key);
  if (!found) return std::nullopt;
  const uint32_t defined = nodes_[*found].defined;
  if (defined == none) return std::vector<value>{};
  return keys_[defined].values;
}

std::optional<value> registry_index::read(std::string_view key, std::string_view name) const {
  const auto found = find(key);
  if (!found || nodes_[*found].defined == none) return std::nullopt;
  const key_values& defined = keys_[nodes_[*found].defined];
  const auto place = defined.value_at.find(lower_case(name));
  if (place == defined.value_at.end()) return std::nullopt;
  return defined.values[place->second];
}

std::optional<std::vector<std::string>> registry_index::subkeys(std::string_view key) const {
  const auto found = find(key);
  if (!found) return std::nullopt;
  std::vector<std::string> names;
  for (uint32_t below = nodes_[*found].first_child; below != none;
       below = nodes_[below].next_sibling) {
    // An empty component, as in "A\\B", is a key of its own but has no name to list.
    if (nodes_[below].name_size != 0) names.emplace_back(name_of(nodes_[below]));
  }
  return names;
}

// Depth first, with no recursion however deep the keys go: each step names a node and how long
// the path above it is.
std::vector<section> registry_index::subtree(std::string_view key) const {
  const auto top = find(key);
  if (!top) return {};
  std::vector<std::pair<uint32_t, section>> found;  // by the order of definition
  std::vector<std::pair<uint32_t, size_t>> steps{{*top, 0}};
  std::string path;
  while (!steps.empty()) {
    const auto [at, path_size] = steps.back();
    steps.pop_back();
    const node& here = nodes_[at];
    path.resize(path_size);
    if (at != *top) {
      if (here.parent != *top) path += key_separator;
      path += name_of(here);
    }
    if (here.defined != none)
      found.emplace_back(here.defined, section{path, keys_[here.defined].values});
    for (uint32_t below = here.first_child; below != none; below = nodes_[below].next_sibling) {
      steps.emplace_back(below, path.size());
    }
  }
  std::ranges::sort(found, {}, &std::pair<uint32_t, section>::first);
  std::vector<section> sections;
  sections.reserve(found.size());
  for (auto& [order, defined] : found) sections.push_back(std::move(defined));
  return sections;
}

}  // namespace zarko::registry
