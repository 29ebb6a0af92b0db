// One user type of one control channel, as the KMP and DDC managers use it: whole APDUs in and out.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/bytes.h"
#include "runtime/event_cat.h"
#include "transport/control/control_channels.h"

namespace zarko {

class apdu_channel {
 public:
  static apdu_channel fcc(eZUVO_MGMT_FCC_USER_TYPE user, eZUVO_EVENT_CAT log_module);
  static apdu_channel hdc(eZUVO_MGMT_FCC_USER_TYPE user, eZUVO_EVENT_CAT log_module);

  // The state machines call these two only in states where they cannot fail, so a failure is fatal.
  void connect(uint32_t pri, control_cback callback) const;
  void disconnect(uint32_t pri) const;

  // Success only if all of it was taken.
  eZUVO_ERR send(uint32_t pri, byte_view apdu) const;

  // The oldest APDU, in `buffer`. It is empty if it had no bytes or did not fit: that is logged,
  // and all of it is gone. None when nothing waits, or (logged) when the channel cannot be read.
  std::optional<byte_view> receive(uint32_t pri, byte_span buffer) const;

 private:
  struct service;

  apdu_channel(const service& calls, eZUVO_MGMT_FCC_USER_TYPE user, eZUVO_EVENT_CAT log_module)
      : calls_{calls}, user_{user}, log_module_{log_module} {}

  const service& calls_;
  eZUVO_MGMT_FCC_USER_TYPE user_;
  eZUVO_EVENT_CAT log_module_;
};

}  // namespace zarko
