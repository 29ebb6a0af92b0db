// The registry as parsed: a tree of keys, made once from the file's text and never changed after,
// so that any number of threads may read one at once without a lock.
//
// A key is a node below its parent, found by the name of its last component in lower case, so
// that a heading of n components costs n nodes and the index grows with the file, however deep
// its headings go. Every key above a defined one exists; only a defined key, one that has a
// heading of its own, holds values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace zarko::registry {

// Without the padding at either end: for the reader's lines and the index's key names alike.
inline std::string_view trimmed(std::string_view text, std::string_view padding) {
  const size_t first = text.find_first_not_of(padding);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(padding) + 1 - first);
}

// A defined key named relative to another, with its values.
using section = std::pair<std::string, std::vector<value>>;

class registry_index {
 public:
  explicit registry_index(uint64_t generation);

  // Differs between any two indexes made in the process.
  uint64_t generation() const { return generation_; }

  // A line for the log about what the file held and the index does not; empty when none.
  const std::string& notice() const { return notice_; }
  void set_notice(std::string notice) { notice_ = std::move(notice); }

  // ---- Made by the reader

  // Defines the key and, implied, each key above it. A heading met again adds to the key as first
  // defined. Gives the place of the key's values.
  size_t define_key(std::string_view path);
  // A later value of the same name replaces an earlier one, in its place.
  void define_value(size_t key, value defined);

  // ---- Asked by any thread

  bool exists(std::string_view key) const { return find(key).has_value(); }

  // None when the key is missing; no values for a key that only the keys below it imply.
  std::optional<std::vector<value>> values(std::string_view key) const;
  std::optional<value> read(std::string_view key, std::string_view name) const;

  // The names of the keys directly below, as first spelt, in the order first seen.
  std::optional<std::vector<std::string>> subkeys(std::string_view key) const;

  // The defined keys at and below a key, each named relative to it, in the order of definition.
  std::vector<section> subtree(std::string_view key) const;

 private:
  static constexpr uint32_t none = UINT32_MAX;
  static constexpr uint32_t root = 0;  // above every key, and no key itself

  struct node {
    uint32_t parent = none;
    uint32_t first_child = none;
    uint32_t last_child = none;
    uint32_t next_sibling = none;
    uint32_t name_at = 0;  // in names_, as first spelt
    uint32_t name_size = 0;
    uint32_t hash = 0;        // of the parent and the name in lower case
    uint32_t defined = none;  // the place of its values in keys_, in the order of definition
  };

  struct key_values {
    std::vector<value> values;
    std::unordered_map<std::string, size_t> value_at;  // by the name in lower case
  };

  std::string_view name_of(const node& key) const {
    return {names_.data() + key.name_at, key.name_size};
  }

  // The node of a key, or none.
  std::optional<uint32_t> find(std::string_view key) const;
  uint32_t child(uint32_t parent, std::string_view name, uint32_t hash) const;
  uint32_t add_child(uint32_t parent, std::string_view name, uint32_t hash);
  void place(uint32_t key);
  void grow_slots();

  uint64_t generation_;
  std::string notice_;
  std::vector<node> nodes_;
  std::string names_;
  // An open-addressed table of the nodes but the root, by their hash: each slot is a node's
  // number, or 0 when free. Never more than half full.
  std::vector<uint32_t> slots_;
  std::vector<key_values> keys_;
};

// Parses the text of a registry file; docs/configuration.md gives its syntax.
registry_index parse_registry(std::string_view text, uint64_t generation);

}  // namespace zarko::registry
