// The Mirel session tag, which a connection broker issues to both ends of a session.
//
//   "SCS"  version  block A  block B  block C       each block is base64 without padding
//     3       1       44       44       12          characters; any that follow are not read
//
//   block A   mask A (32 bytes), low byte of the flags word
//   block B   mask B (32 bytes), high byte of the flags word
//   block C   session id (8 bytes, little-endian), 0
//
// The second halves of the masks double as the thumbprint that the server's certificate must have:
// B's half, then A's. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/status.h"

namespace zarko {

inline constexpr size_t mirel_tag_length = 104;

// The upper ten bits of the flags word in a version "1" tag for a Mirel-compatible server.
inline constexpr uint16_t mirel_tag_magic = 0xB540;

using sZUVO_MIREL_SESSION_TAG = std::string;
using tag_mask = std::array<uint8_t, 32>;
using tag_thumbprint = std::array<uint8_t, 32>;

struct version_1_tag {
  tag_mask mask_a{};
  tag_mask mask_b{};
  std::string session_id_text;  // block C as it stands
};

// Whether the tag begins with "SCS" and is long enough; any other is of the old form.
bool is_mirel_session_tag(std::string_view tag);

// Whether the tag says that it is of version "1", the one that must carry the magic.
bool is_version_1_tag(std::string_view tag);

// A tag that says it is of version "1" but is too short for its blocks: it cannot be read, and is
// no tag of the old form either.
bool is_cut_version_1_tag(std::string_view tag);

// ZUVO_ERR_INVALID_PARAM for a tag of the old form, ZUVO_ERR_FAILURE for bad base64. A failure
// leaves `parsed` cleared.
eZUVO_ERR zuvo_util_parse_version_1_tag(std::string_view tag, version_1_tag& parsed);

// Gives the fields whose pointer is not null, and fails as above. The magic is checked only when
// the flags are asked for: without it a version "1" tag gives ZUVO_ERR_FAILURE and flags 0, with
// the other fields filled all the same. The flags come without the magic's bits.
eZUVO_ERR parse_mirel_session_tag(std::string_view tag, uint64_t* session_id,
                                  tag_thumbprint* thumbprint, uint16_t* flags);

// The broker's side. A fresh tag is all random, so it carries the magic only once it is overlaid.
std::optional<sZUVO_MIREL_SESSION_TAG> zuvo_util_create_mirel_session_tag(char version = '1');

// Writes the thumbprint, and the flags (below 64) with the magic, into a tag.
eZUVO_ERR zuvo_util_overlay_mirel_session_tag(sZUVO_MIREL_SESSION_TAG& tag,
                                              const tag_thumbprint& thumbprint, uint16_t flags);

}  // namespace zarko
