// The document as a whole: its sections in order, the search for its tag, and its dump.
#include "signalling/zsdp/document.h"

#include <cstdio>

#include "runtime/fatal.h"
#include "signalling/zsdp/ciphers.h"

namespace zarko {
namespace zsdp {
namespace {

constexpr int section_depth = 2;

std::optional<std::vector<sZUVO_TLV>> split_items(byte_view document) {
  std::vector<sZUVO_TLV> items;
  sZUVO_BSTREAM in = bstream_reader(document);
  while (const std::optional<sZUVO_TLV> item = tlv_next(in)) items.push_back(*item);
  if (!in.refused) return items;

  ZUVO_LOG_ERROR(ZSDP, ZUVO_ERR_FAILURE, "ZSDP document is cut short after %zu items",
                 items.size());
  return std::nullopt;
}

bool is_secret(uint32_t type) {
  zarko_data_capabilities any;
  return type == tag_item || std::ranges::any_of(cipher_table(any), [&](const cipher& row) {
           return type == row.key_type || type == row.salt_type || type == fourcc(row.blob_type);
         });
}

// An item that is cut short may be a secret one too, so nothing after its header is shown.
std::vector<uint8_t> with_secrets_masked(byte_view document) {
  std::vector<uint8_t> shown{document.begin(), document.end()};
  sZUVO_BSTREAM in = bstream_reader(document);
  size_t start = 0;
  while (const std::optional<sZUVO_TLV> item = tlv_next(in)) {
    if (is_secret(item->type)) {
      std::ranges::fill(byte_span{shown}.subspan(start + tlv_header_size, item->value.size()), '*');
    }
    start = item->next_position;
  }
  std::ranges::fill(byte_span{shown}.subspan(std::min(start + tlv_header_size, shown.size())), '*');
  return shown;
}

std::string as_character(uint8_t byte) {
  switch (byte) {
    case '\0': return "(NULL)";
    case '\t': return "(TAB)";
    case '\n': return "(NL)";
    case '\v': return "(VT)";
    case '\f': return "(FF)";
    case '\r': return "(CR)";
    default: return {static_cast<char>(byte)};
  }
}

void dump_line(size_t offset, byte_view bytes) {
  std::string numbers;
  std::string characters;
  for (const uint8_t byte : bytes) {
    char number[sizeof " 0x00"];
    std::snprintf(number, sizeof number, " 0x%02x", byte);
    numbers += number;
    characters += as_character(byte);
  }
  ZUVO_LOG_INFO(ZSDP, "[%04d]: %s  |  %s", static_cast<int>(offset), numbers.substr(1).c_str(),
                characters.c_str());
}

}  // namespace

std::vector<uint8_t> write_document(description what, form document) {
  std::vector<uint8_t> bytes(zsdp_max_size);
  sZUVO_BSTREAM out = zuvo_bstream_init(bytes);
  create_general_zsdp(out, what, document);
  create_encryption_zsdp(out, what.record);
  create_media_zsdp(out, what.record, document);
  ZUVO_ASSERT(!out.refused);
  bytes.resize(zuvo_bstream_get_curpos(out));
  return bytes;
}

std::optional<description> parse_document(byte_view document) {
  const auto items = split_items(document);
  if (!items) return std::nullopt;

  item_list rest{*items};
  const item_list general = take_until(rest, {cipher_item, media_item});
  const item_list encryption = take_until(rest, {media_item});

  description parsed;
  const bool sound =
      traced(section_depth, "general", [&] { return parse_general_zsdp(general, parsed); }) &&
      traced(section_depth, "encryption",
             [&] { return parse_encryption_zsdp(encryption, parsed.record); }) &&
      traced(section_depth, "media", [&] { return parse_media_zsdp(rest, parsed.record); });
  if (!sound) return std::nullopt;
  return parsed;
}

}  // namespace zsdp

eZUVO_ERR zuvo_zsdp_parse_connection_tag(std::span<const uint8_t> document, std::string& tag) {
  sZUVO_BSTREAM in = bstream_reader(document);
  while (const std::optional<sZUVO_TLV> item = tlv_next(in)) {
    if (item->type != zsdp::tag_item) continue;
    if (!zsdp::check_length(item->value.size() <= max_session_tag_length, *item,
                            max_session_tag_length + 1,
                            "Unexpected connection tag length: %d >= %d")) {
      return ZUVO_ERR_FAILURE;
    }
    tag = text_before_nul(item->value);
    ZUVO_LOG_DETAIL(ZSDP, "ZSDP offer parse, found tag");
    return ZUVO_SUCCESS;
  }
  return in.refused ? ZUVO_ERR_FAILURE : ZUVO_ERR_NOT_FOUND;
}

void zuvo_zsdp_dump(std::span<const uint8_t> document) {
  const std::vector<uint8_t> shown = zsdp::with_secrets_masked(document);
  for (byte_reader in{shown}; in.left() > 0;) {
    const size_t offset = in.position();
    zsdp::dump_line(offset, in.bytes(std::min(zsdp::word_size, in.left())));
  }
  ZUVO_LOG_INFO(ZSDP, "ZSDP contains: %d bytes", static_cast<int>(document.size()));
}

}  // namespace zarko
