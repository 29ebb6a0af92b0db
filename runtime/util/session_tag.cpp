#include "runtime/util/session_tag.h"

#include <algorithm>

#include "runtime/bytes.h"
#include "runtime/event_log.h"
#include "runtime/util/base64.h"
#include "runtime/util/random.h"

namespace zarko {
namespace {

constexpr std::string_view tag_prefix = "SCS";
constexpr size_t version_at = 3;
constexpr char version_1 = '1';
constexpr size_t block_a_at = 4;
constexpr size_t block_b_at = 48;
constexpr size_t block_c_at = 92;

constexpr size_t half_mask = 16;
constexpr size_t flags_byte = 32;
constexpr uint16_t magic_bits = 0xFFC0;
constexpr uint16_t unexpected_flags = 0x003C;

using mask_block = std::array<uint8_t, 33>;
using id_block = std::array<uint8_t, 9>;

struct mask_blocks {
  mask_block a;
  mask_block b;
};

eZUVO_ERR decode_block(std::string_view tag, size_t at, byte_span block) {
  return zuvo_util_base64_decode(tag.substr(at, block.size() / 3 * 4), block);
}

eZUVO_ERR decode_masks(std::string_view tag, mask_blocks& blocks) {
  if (!is_mirel_session_tag(tag)) return ZUVO_ERR_INVALID_PARAM;
  const eZUVO_ERR status = decode_block(tag, block_a_at, blocks.a);
  return status != ZUVO_SUCCESS ? status : decode_block(tag, block_b_at, blocks.b);
}

std::string encode_masks(const mask_blocks& blocks) {
  return zuvo_util_base64_encode(blocks.a) + zuvo_util_base64_encode(blocks.b);
}

eZUVO_ERR check_flags(uint16_t word, char version, uint16_t& flags) {
  ZUVO_LOG_INFO(COMMON, "parse_mirel_session_tag: session tag flags = 0x%4.4X", word);
  if (version == version_1 && (word & magic_bits) != mirel_tag_magic) {
    ZUVO_LOG_INFO_RC(
        COMMON, ZUVO_ERR_NOT_FOUND,
        "parse_mirel_session_tag: Failed to detect magic number! Server is not Mirel compatible!");
    flags = 0;
    return ZUVO_ERR_FAILURE;
  }
  if (word & unexpected_flags) {
    ZUVO_LOG_INFO_RC(
        COMMON, ZUVO_ERR_NOT_FOUND,
        "parse_mirel_session_tag: Detected unexpected session tag flags! This might not be an error!");
  }
  flags = word & ~mirel_tag_magic;
  return ZUVO_SUCCESS;
}

}  // namespace

bool is_mirel_session_tag(std::string_view tag) {
  return tag.starts_with(tag_prefix) && text_before_nul(bytes_of(tag)).size() >= mirel_tag_length;
}

bool is_version_1_tag(std::string_view tag) {
  return tag.starts_with(tag_prefix) && tag.size() > version_at && tag[version_at] == version_1;
}

bool is_cut_version_1_tag(std::string_view tag) {
  return is_version_1_tag(tag) && !is_mirel_session_tag(tag);
}

eZUVO_ERR zuvo_util_parse_version_1_tag(std::string_view tag, version_1_tag& parsed) {
  parsed = {};
  mask_blocks blocks;
  if (const eZUVO_ERR status = decode_masks(tag, blocks)) return status;
  std::copy_n(blocks.a.begin(), parsed.mask_a.size(), parsed.mask_a.begin());
  std::copy_n(blocks.b.begin(), parsed.mask_b.size(), parsed.mask_b.begin());
  parsed.session_id_text = tag.substr(block_c_at, mirel_tag_length - block_c_at);
  return ZUVO_SUCCESS;
}

eZUVO_ERR parse_mirel_session_tag(std::string_view tag, uint64_t* session_id,
                                  tag_thumbprint* thumbprint, uint16_t* flags) {
  mask_blocks blocks;
  if (const eZUVO_ERR status = decode_masks(tag, blocks)) return status;
  if (thumbprint != nullptr) {
    std::copy_n(&blocks.b[half_mask], half_mask, thumbprint->begin());
    std::copy_n(&blocks.a[half_mask], half_mask, thumbprint->begin() + half_mask);
  }
  if (session_id != nullptr) {
    id_block id;
    if (const eZUVO_ERR status = decode_block(tag, block_c_at, id)) return status;
    *session_id = byte_reader{id}.u64_le();
  }
  if (flags == nullptr) return ZUVO_SUCCESS;
  const auto word = static_cast<uint16_t>(blocks.a[flags_byte] | blocks.b[flags_byte] << 8);
  return check_flags(word, tag[version_at], *flags);
}

std::optional<sZUVO_MIREL_SESSION_TAG> zuvo_util_create_mirel_session_tag(char version) {
  mask_blocks blocks;
  id_block id{};
  for (const byte_span part :
       {byte_span{blocks.a}, byte_span{blocks.b}, byte_span{id.data(), sizeof(uint64_t)}}) {
    if (zuvo_util_get_random_bytes(part) != ZUVO_SUCCESS) return std::nullopt;
  }
  return std::string{tag_prefix} + version + encode_masks(blocks) + zuvo_util_base64_encode(id);
}

eZUVO_ERR zuvo_util_overlay_mirel_session_tag(sZUVO_MIREL_SESSION_TAG& tag,
                                              const tag_thumbprint& thumbprint, uint16_t flags) {
  if (flags & magic_bits) {
    ZUVO_LOG_ERROR(
        COMMON, ZUVO_ERR_INVALID_PARAM,
        "zuvo_util_overlay_mirel_session_tag: flags_value includes portions of magic number: 0x%04x",
        flags);
    return ZUVO_ERR_INVALID_PARAM;
  }
  mask_blocks blocks;
  id_block id;
  if (const eZUVO_ERR status = decode_masks(tag, blocks)) return status;
  if (const eZUVO_ERR status = decode_block(tag, block_c_at, id)) return status;

  const uint16_t word = flags | mirel_tag_magic;
  std::copy_n(thumbprint.begin(), half_mask, &blocks.b[half_mask]);
  std::copy_n(thumbprint.begin() + half_mask, half_mask, &blocks.a[half_mask]);
  blocks.a[flags_byte] = static_cast<uint8_t>(word);
  blocks.b[flags_byte] = static_cast<uint8_t>(word >> 8);
  std::ranges::copy(encode_masks(blocks), tag.begin() + block_a_at);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
