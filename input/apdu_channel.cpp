/*
 * Moves whole APDUs over either of two control channels through one class. A factory binds the
 * object to a constant table of one channel's functions, and connect, disconnect, send and receive
 * go through that table, so they need no branch on the channel. The object keeps no buffer or
 * connection state of its own; the caller passes the PRI and the memory with the call.
 */
#include "input/apdu_channel.h"

#include <utility>

#include "runtime/event_log.h"
#include "runtime/fatal.h"

namespace zarko {

struct apdu_channel::service {
  const char* name;
  decltype(&zuvo_mgmt_fcc_connect) connect;
  decltype(&zuvo_mgmt_fcc_disconnect) disconnect;
  decltype(&zuvo_mgmt_fcc_send) send;
  decltype(&zuvo_mgmt_fcc_receive) receive;
  decltype(&zuvo_mgmt_fcc_apdu_flush) flush;
};

apdu_channel apdu_channel::fcc(eZUVO_MGMT_FCC_USER_TYPE user, eZUVO_EVENT_CAT log_module) {
  // The object keeps a reference to this table, so it has to be static; an automatic one would be
  // gone when the factory returns.
  static constexpr service calls{"FCC",
                                 zuvo_mgmt_fcc_connect,
                                 zuvo_mgmt_fcc_disconnect,
                                 zuvo_mgmt_fcc_send,
                                 zuvo_mgmt_fcc_receive,
                                 zuvo_mgmt_fcc_apdu_flush};
  return {calls, user, log_module};
}

apdu_channel apdu_channel::hdc(eZUVO_MGMT_FCC_USER_TYPE user, eZUVO_EVENT_CAT log_module) {
  static constexpr service calls{"HDC",
                                 zuvo_mgmt_hdc_connect,
                                 zuvo_mgmt_hdc_disconnect,
                                 zuvo_mgmt_hdc_send,
                                 zuvo_mgmt_hdc_receive,
                                 zuvo_mgmt_hdc_apdu_flush};
  return {calls, user, log_module};
}

void apdu_channel::connect(uint32_t pri, control_cback callback) const {
  if (calls_.connect(user_, pri, std::move(callback)) != ZUVO_SUCCESS) ZUVO_FATAL();
}

void apdu_channel::disconnect(uint32_t pri) const {
  if (calls_.disconnect(user_, pri) != ZUVO_SUCCESS) ZUVO_FATAL();
}

eZUVO_ERR apdu_channel::send(uint32_t pri, byte_view apdu) const {
  uint32_t sent = 0;
  if (const eZUVO_ERR status = calls_.send(user_, pri, apdu, sent)) return status;
  // A call that succeeds but takes 8 of 12 bytes gives ZUVO_ERR_NO_BUFFER, so a partial APDU is
  // not reported as sent.
  return sent == apdu.size() ? ZUVO_SUCCESS : ZUVO_ERR_NO_BUFFER;
}

std::optional<byte_view> apdu_channel::receive(uint32_t pri, byte_span buffer) const {
  uint32_t copied = 0;
  uint32_t remaining = 0;
  if (const eZUVO_ERR status = calls_.receive(user_, pri, buffer, copied, remaining)) {
    // ZUVO_ERR_NO_BUFFER is how an empty channel shows itself here, so it ends a read without a
    // log line.
    if (status != ZUVO_ERR_NO_BUFFER) {
      ZUVO_LOG(log_module_, ZUVO_EVENT_LEVEL_ERROR, status,
               "Failed to read from the %s channel! [pri = %d]", calls_.name, pri);
    }
    return std::nullopt;
  }
  // The view points into the caller's buffer and is good only until that is reused or freed.
  if (copied != 0 && remaining == 0) return buffer.first(copied);

  // Discards the tail of an APDU that did not fit, so that it is not taken for the start of the
  // next one. With a 64-byte buffer and a 70-byte APDU, 6 bytes remain and the log gives 70.
  if (remaining != 0) calls_.flush(user_, pri);
  ZUVO_LOG(log_module_, ZUVO_EVENT_LEVEL_ERROR, ZUVO_ERR_FAILURE,
           "Dropping an %s APDU with invalid length (%d)! [pri = %d]", calls_.name,
           copied + remaining, pri);
  // Unlike nullopt, an empty view says that an APDU was consumed, so a caller that drains the
  // channel can go on.
  return byte_view{};
}

}  // namespace zarko
