// From a session tag to the fields of the session context.
#include "pri/tag.h"

#include <algorithm>

#include "pri/pri.h"
#include "runtime/bytes.h"
#include "runtime/util/base64.h"
#include "runtime/util/session_tag.h"

namespace zarko {
namespace {

// Neither is a secret: the TLS channel knows a plain tag by this "pri0" and then trusts no
// thumbprint. Both ends must use the same values, since the stanzas' signatures cover them.
constexpr std::string_view default_session_id = "pri0pri0";
constexpr std::string_view default_thumbprint = "zarko-default-thumbprint-of-pri0";

static_assert(default_session_id.size() == sizeof(sZUVO_PRI_CTXT::session_id));
static_assert(default_thumbprint.size() == sizeof(sZUVO_PRI_CTXT::expected_thumbprint));

}  // namespace

tag_result store_version_1_tag(sZUVO_PRI_CTXT& ctxt, std::string_view tag,
                               bool scrambling_enabled) {
  version_1_tag parsed;
  if (const eZUVO_ERR status = zuvo_util_parse_version_1_tag(tag, parsed); status != ZUVO_SUCCESS) {
    return {status, tag_parser::version_1};
  }

  // A tag without the magic is good all the same: its flags are 0, and its server a legacy one.
  uint64_t session_id = 0;
  tag_thumbprint thumbprint{};
  uint16_t flags = 0;
  const eZUVO_ERR status = parse_mirel_session_tag(tag, &session_id, &thumbprint, &flags);
  if (status != ZUVO_SUCCESS && status != ZUVO_ERR_FAILURE) return {status, tag_parser::mirel};

  ctxt.session_tag = tag;
  ctxt.connection_tag = parsed.session_id_text;
  store_le<uint64_t>(ctxt.session_id.data(), session_id);
  ctxt.expected_thumbprint = thumbprint;
  ctxt.session_flags = flags;
  ctxt.tag_binds_server = is_version_1_tag(tag) && status == ZUVO_SUCCESS;
  ctxt.local_interop_ctxt.udp_key_scramble = {.scramble_values_valid = true,
                                              .scrambling_enabled = scrambling_enabled,
                                              .answer_key_mask = parsed.mask_a,
                                              .offer_key_mask = parsed.mask_b};
  return {};
}

void store_old_format_tag(sZUVO_PRI_CTXT& ctxt, std::string_view tag, uint16_t session_flags) {
  ctxt.session_tag = tag;
  ctxt.connection_tag = ctxt.session_tag;
  std::ranges::copy(default_session_id, ctxt.session_id.begin());
  std::ranges::copy(default_thumbprint, ctxt.expected_thumbprint.begin());
  ctxt.session_flags = session_flags;
  ctxt.tag_binds_server = false;
  ctxt.local_interop_ctxt.udp_key_scramble = {};
}

bool decodes_as_session_id(std::string_view connection_tag) {
  std::array<uint8_t, 9> decoded;
  return connection_tag.size() >= session_id_text_length &&
         zuvo_util_base64_decode(connection_tag.substr(0, session_id_text_length), decoded) ==
             ZUVO_SUCCESS;
}

std::string masked_for_log(std::string_view secret) { return std::string(secret.size(), '*'); }

}  // namespace zarko
