// What the parsers of all three sections share: a document as a list of items, the length checks
// and the trace lines.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>

#include "runtime/event_log.h"
#include "runtime/tlv.h"

namespace zarko::zsdp {

using item_list = std::span<const sZUVO_TLV>;

// The items that open something: the encryption section, a media's block, an encoding.
inline constexpr uint32_t cipher_item = fourcc("psec");
inline constexpr uint32_t media_item = fourcc("mtyp");
inline constexpr uint32_t encoding_item = fourcc("menc");

inline constexpr uint32_t tag_item = fourcc("ctag");

inline constexpr size_t word_size = 4;
inline constexpr size_t max_list_length = 100;  // of an item that lists one-byte codes

inline sZUVO_TLV take_first(item_list& items) {
  const sZUVO_TLV first = items.front();
  items = items.subspan(1);
  return first;
}

// Takes the items before the first one of these types, or all of them.
inline item_list take_until(item_list& items, std::initializer_list<uint32_t> types) {
  const auto stop = std::ranges::find_first_of(items, types, {}, &sZUVO_TLV::type);
  const item_list taken{items.begin(), stop};
  items = {stop, items.end()};
  return taken;
}

// Logs `complaint`, a format of the item's length and `limit`, unless `sound` holds.
inline bool check_length(bool sound, const sZUVO_TLV& item, size_t limit, const char* complaint) {
  if (!sound) {
    ZUVO_LOG_ERROR(ZSDP, ZUVO_ERR_FAILURE, complaint, static_cast<int>(item.value.size()),
                   static_cast<int>(limit));
  }
  return sound;
}

inline bool has_length(const sZUVO_TLV& item, size_t length, const char* complaint) {
  return check_length(item.value.size() == length, item, length, complaint);
}

// Reads an item that must be one 32-bit number.
inline bool read_word(const sZUVO_TLV& item, uint32_t& word, const char* complaint) {
  if (!has_length(item, word_size, complaint)) return false;
  word = load_be<uint32_t>(item.value.data());
  return true;
}

// Reads an item that must fill `bytes` exactly.
inline bool read_bytes(const sZUVO_TLV& item, byte_span bytes, const char* complaint) {
  if (!has_length(item, bytes.size(), complaint)) return false;
  std::ranges::copy(item.value, bytes.begin());
  return true;
}

// `depth` is how deep in the document the parser stands; every trace line begins with it.
inline void log_unknown_item(int depth, const sZUVO_TLV& item) {
  ZUVO_LOG_DETAIL(ZSDP, "[%d]Unknown Type", depth);
  zuvo_tlv_log_fourcc(item.type);
}

// Runs one step of a parse between its START line and, if it succeeds, its END line.
template <typename Step>
bool traced(int depth, const std::string& name, Step step) {
  ZUVO_LOG_DETAIL(ZSDP, "[%d]ZSDP parse(%s): START", depth, name.c_str());
  if (!step()) return false;
  ZUVO_LOG_DETAIL(ZSDP, "[%d]ZSDP parse(%s): END", depth, name.c_str());
  return true;
}

// Parses each item as a traced step, up to the first that fails.
template <typename Parser>
bool parse_each(item_list items, int depth, const std::string& name, Parser parse) {
  return std::ranges::all_of(items, [&](const sZUVO_TLV& item) {
    return traced(depth, name, [&] { return parse(item); });
  });
}

}  // namespace zarko::zsdp
