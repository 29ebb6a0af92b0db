// Internationalised host names in their ASCII form (RFC 3492), as TLS and certificates need them.
// Labels are encoded as they come: no nameprep, no change of case. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/status.h"

namespace zarko {

// The output filled up before the last label; it holds what fitted.
inline constexpr auto punycode_output_full = static_cast<eZUVO_ERR>(2);

// Converts a dotted UTF-8 name label by label. `capacity` counts a terminator, so the result is
// shorter than it. ZUVO_ERR_NO_ROOM when the last or an encoded label does not fit,
// ZUVO_ERR_FAILURE for bad UTF-8.
eZUVO_ERR zuvo_utf8_to_punycode(std::string_view name, size_t capacity, std::string& out);

// One label: ASCII as it stands, any other as "xn--" and its Punycode. Fails as above; an ASCII
// label that does not fit leaves its beginning in `out`.
eZUVO_ERR zuvo_util_label_to_punycode(std::string_view label, size_t capacity, std::string& out);

void zuvo_util_log_libidn_version();

}  // namespace zarko
