// The standby requests of an active session. Imaging and audio each ask the peer and answer later;
// one request is in progress at a time, and the latest that comes meanwhile waits its turn.
// Runs on "mgmt_sess".
#pragma once

#include <optional>

#include "mgmt/components.h"
#include "mgmt/session/message.h"

namespace zarko::sess {

// Both operations give the standby state when it is to be reported: when no request is left.
class standby_control {
 public:
  std::optional<uint32_t> process_standby_request(const session_components& components,
                                                  uint32_t mask);
  std::optional<uint32_t> process_standby_response(const session_components& components,
                                                   eZUVO_MGMT_SESS_EVENT event);

 private:
  std::optional<uint32_t> complete_standby_request(const session_components& components);

  // Masks of standby_display and standby_audio.
  uint32_t state_ = 0;
  uint32_t in_progress_ = 0;
  std::optional<uint32_t> queued_;
};

}  // namespace zarko::sess
