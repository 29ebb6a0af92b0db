// The USB APDUs as "mgmt_usb" sends and receives them, and the host's announcement of its tables.
#include <variant>

#include "config/env.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "usb/auth_table.h"
#include "usb/manager.h"
#include "usb/usb.h"

namespace zarko::usb {
namespace {

void log_short(uint32_t type, size_t length, size_t needed) {
  const int got = static_cast<int>(length);
  const int least = static_cast<int>(needed);
  switch (type) {
    case MGMT_USB_APDU_TYPE_AUTH_TABLE_CLIENT_CONTROL:
      ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_FAILURE,
                     "ERROR: APDU length %0d is less than auth table client control length %0d",
                     got, least);
      return;
    case MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE:
      ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_FAILURE,
                     "ERROR: APDU length %0d is less than minimum auth table update length %0d",
                     got, least);
      return;
    case MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE_ACK:
      ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_FAILURE,
                     "ERROR: APDU length %0d is less than auth table update ack length %0d", got,
                     least);
      return;
    case MGMT_USB_APDU_TYPE_PING:
      ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_FAILURE,
                     "ERROR: APDU length %0d is less than ping length %0d", got, least);
      return;
    default:
      ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_FAILURE,
                     "ERROR: APDU length %0d is less than the type word length %0d", got, least);
  }
}

// Entries of a kind that this system does not know are kept, and only logged.
void log_unknown_kinds(const auth_table_update_apdu& update) {
  for (const auto& entry : update.authorized) {
    if (entry.kind > MGMT_USB_APDU_ID_TYPE_CLASS) {
      ZUVO_LOG_CRITICAL(
          MGMT_USB, ZUVO_ERR_INVALID_PARAM,
          "ERROR: auth_table_update_decode: Unknown MGMT_USB_APDU_ID_TYPE[%d] in authorized tabled entries",
          entry.kind);
    }
  }
  for (const auto& entry : update.unauthorized) {
    if (entry.kind > MGMT_USB_APDU_ID_TYPE_CLASS) {
      ZUVO_LOG_CRITICAL(
          MGMT_USB, ZUVO_ERR_INVALID_PARAM,
          "ERROR: auth_table_update_decode: Unknown MGMT_USB_APDU_ID_TYPE[%d] in unauthorized tabled entries",
          entry.kind);
    }
  }
}

template <typename Apdu>
eZUVO_ERR send_apdu(uint32_t pri, const Apdu& apdu) {
  return mgmt_usb_get_cblk().fcc.send(pri, encode(apdu));
}

// Only our own code sends, and never an APDU of a type it does not know.
eZUVO_ERR send_apdu(uint32_t, const unknown_usb_apdu&) { ZUVO_FATAL(); }

}  // namespace

eZUVO_ERR mgmt_usb_apdu_fcc_encode_and_send(uint32_t pri, const usb_apdu& apdu) {
  const eZUVO_ERR status =
      std::visit([pri](const auto& each) { return send_apdu(pri, each); }, apdu);
  if (status != ZUVO_SUCCESS && status != ZUVO_ERR_NOT_READY) {
    ZUVO_LOG_ERROR(MGMT_USB, status, "mgmt_usb_apdu_fcc_encode_and_send: send failed [pri=%d]",
                   pri);
  }
  return status;
}

eZUVO_ERR mgmt_usb_apdu_fcc_receive_and_decode(sZUVO_MGMT_USB_CHAN& chan, usb_apdu& apdu) {
  uint32_t copied = 0;
  uint32_t remaining = 0;
  const eZUVO_ERR status =
      zuvo_mgmt_fcc_receive(ZUVO_MGMT_FCC_USER_USB, chan.pri, chan.apdu, copied, remaining);
  if (status != ZUVO_SUCCESS) {
    if (status != ZUVO_ERR_NO_BUFFER && status != ZUVO_ERR_NOT_READY) {
      ZUVO_LOG_ERROR(MGMT_USB, status,
                     "mgmt_usb_apdu_fcc_receive_and_decode: zuvo_mgmt_fcc_receive failed [pri=%d]",
                     chan.pri);
    }
    return ZUVO_ERR_NO_BUFFER;
  }
  // What did not fit belongs to no APDU of ours; the part that did is read as usual.
  if (remaining != 0) zuvo_mgmt_fcc_apdu_flush(ZUVO_MGMT_FCC_USER_USB, chan.pri);

  const byte_view bytes = byte_view{chan.apdu}.first(copied);
  if (bytes.size() < type_word_size) {
    log_short(0, bytes.size(), type_word_size);
    return ZUVO_ERR_INVALID_PARAM;
  }
  const uint32_t type = load_be<uint32_t>(bytes.data());
  const std::optional<size_t> needed = minimum_length(type);
  if (!needed) {
    ZUVO_LOG_CRITICAL(
        MGMT_USB, ZUVO_ERR_INVALID_PARAM,
        "ERROR: mgmt_usb_apdu_fcc_receive_and_decode: Unknown eMGMT_USB_APDU_TYPE[%d]", type);
    apdu = unknown_usb_apdu{type};
    return ZUVO_SUCCESS;
  }
  const std::optional<usb_apdu> parsed = parse_usb_apdu(bytes);
  if (!parsed) {
    log_short(type, bytes.size(), *needed);
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (const auto* update = std::get_if<auth_table_update_apdu>(&*parsed))
    log_unknown_kinds(*update);
  apdu = *parsed;
  return ZUVO_SUCCESS;
}

void send_auth_table_update(sZUVO_MGMT_USB_CHAN& chan) {
  usb_auth_table authorized;
  usb_auth_table unauthorized;
  uint32_t mass_storage_status = 0;
  ZUVO_ASSERT(zuvo_mgmt_usb_get_auth_table(authorized) == ZUVO_SUCCESS);
  ZUVO_ASSERT(zuvo_mgmt_usb_get_unauth_table(unauthorized) == ZUVO_SUCCESS);
  ZUVO_ASSERT(zuvo_mgmt_usb_get_mass_storage_status(chan.pri, &mass_storage_status) ==
              ZUVO_SUCCESS);
  std::string auth_text;
  std::string unauth_text;
  ZUVO_ASSERT(zuvo_mgmt_env_get_string_by_name("zarko.usb_auth_table", auth_text) == ZUVO_SUCCESS);
  ZUVO_ASSERT(zuvo_mgmt_env_get_string_by_name("zarko.usb_unauth_table", unauth_text) ==
              ZUVO_SUCCESS);

  if (auth_text == auth_table_not_configured && unauth_text == auth_table_not_configured) {
    mgmt_usb_apdu_fcc_encode_and_send(chan.pri, client_control_apdu{mass_storage_status});
    ZUVO_LOG_DETAIL(
        MGMT_USB, "send_auth_table_update: MGMT_USB_APDU_TYPE_AUTH_TABLE_CLIENT_CONTROL sent out");
    return;
  }
  mgmt_usb_apdu_fcc_encode_and_send(
      chan.pri, build_auth_table_update(authorized, unauthorized, mass_storage_status));
}

}  // namespace zarko::usb
