// What a session tag puts into the session context. Both roles take a tag the same way: the client
// from its connect request, the host from its broker's reservation.
#pragma once

#include <optional>
#include <string_view>

#include "pri/context.h"
#include "runtime/status.h"

namespace zarko {

// The flags word of a brokered session whose tag does not carry one.
inline constexpr uint16_t brokered_session_flags = 1;

inline constexpr size_t session_id_text_length = 12;

enum class tag_parser { version_1, mirel };

// `failed` names the parser that refused the tag; the context is then as it was.
struct tag_result {
  eZUVO_ERR status = ZUVO_SUCCESS;
  std::optional<tag_parser> failed;
};

// Stores a version-1 tag, its session id, thumbprint and flags, and its key masks as valid.
tag_result store_version_1_tag(sZUVO_PRI_CTXT& ctxt, std::string_view tag, bool scrambling_enabled);

// Stores any other tag, with the session id and thumbprint that all such tags share.
void store_old_format_tag(sZUVO_PRI_CTXT& ctxt, std::string_view tag, uint16_t session_flags);

// Whether the text begins with the base64 of a session id, for the log.
bool decodes_as_session_id(std::string_view connection_tag);

}  // namespace zarko
