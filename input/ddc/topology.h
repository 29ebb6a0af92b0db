// Fits the layout that the host application asks for to what the displays can show.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "input/ddc/displays.h"
#include "input/ddc/message.h"

namespace zarko::ddc {

// The work of check_topology, for one to four entries. It may rewrite EDIDs in `set`; what the
// server must then be told is added to `to_post`.
eZUVO_ERR fit_topology(display_set& set, std::span<sZUVO_DISPLAY_TOPOLOGY> entries,
                       std::span<uint32_t> rotations, std::vector<message>& to_post);

}  // namespace zarko::ddc
