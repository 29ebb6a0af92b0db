// The codec of the signalling APDUs.
#include "signalling/ssig/apdu.h"

#include "runtime/event_log.h"
#include "runtime/tlv.h"

namespace zarko {
namespace {

constexpr uint32_t header_item = fourcc("ssig");
constexpr uint32_t cause_item = fourcc("byec");
constexpr uint32_t value_size = 4;
constexpr size_t item_size = tlv_header_size + value_size;

void write_item(byte_span to, uint32_t item, uint32_t value) {
  byte_writer out{to};
  out.u32_be(item);
  out.u32_be(value_size);
  out.u32_be(value);
}

std::optional<uint32_t> get_apdu_header_type(byte_reader& in) {
  const uint32_t item = in.u32_be();
  const uint32_t length = in.u32_be();
  const uint32_t type = in.u32_be();
  if (item != header_item) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE,
                   "(get_apdu_header_type): Expected SSIG (1) Type field in APDU header!");
    zuvo_tlv_log_fourcc(item);
  } else if (length != value_size) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE,
                   "(get_apdu_header_type): Unexpected SSIG APDU Type Length: %d != %d", length,
                   value_size);
  } else if (!in.overran()) {
    return type;
  }
  return std::nullopt;
}

const char* unknown_fields_note(const sZUVO_SSIG_APDU& apdu, size_t known_body_size) {
  return apdu.body.size() == known_body_size ? "" : " (and other unknown fields)";
}

}  // namespace

ssig_apdu_names names_of(eZUVO_SSIG_APDU_TYPE type) {
  static constexpr ssig_apdu_names names[] = {
      {"INVITE", "invite"},
      {"INVITE_OK", "invite_ok"},
      {"NOT_ACCEPTABLE", "not_acceptable"},
      {"ACK", "ack"},
      {"BYE", "bye"},
      {"BYE_OK", "bye_ok"},
      {"PING", "ping"},
      {"PONG", "pong"},
  };
  return names[type];
}

std::vector<uint8_t> mgmt_ssig_zuvo_apdu_set(eZUVO_SSIG_APDU_TYPE type, byte_view body) {
  std::vector<uint8_t> apdu(ssig_apdu_header_size + body.size());
  write_item(apdu, header_item, type);
  std::ranges::copy(body, apdu.begin() + ssig_apdu_header_size);
  if (type < ZUVO_SSIG_APDU_PING) {
    ZUVO_LOG_DETAIL(MGMT_SSIG, "(mgmt_ssig_zuvo_apdu_set_%s): Number of bytes in %s APDU: %zu",
                    names_of(type).suffix, names_of(type).title, apdu.size());
  }
  return apdu;
}

std::vector<uint8_t> mgmt_ssig_zuvo_apdu_set_bye(eZUVO_DISCONNECT_CAUSE cause) {
  uint8_t item[item_size];
  write_item(item, cause_item, cause);
  return mgmt_ssig_zuvo_apdu_set(ZUVO_SSIG_APDU_BYE, item);
}

std::optional<sZUVO_SSIG_APDU> mgmt_ssig_zuvo_apdu_get_type(byte_view message) {
  byte_reader in{message};
  const auto type = get_apdu_header_type(in);
  if (!type) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE,
                   "(mgmt_ssig_zuvo_apdu_get_type): Unsupported SSIG APDU!");
    return std::nullopt;
  }
  if (*type > ZUVO_SSIG_APDU_PONG) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE,
                   "(mgmt_ssig_zuvo_apdu_get_type): Unsupported SSIG APDU Type: 0x%x!", *type);
    return std::nullopt;
  }

  const sZUVO_SSIG_APDU apdu{static_cast<eZUVO_SSIG_APDU_TYPE>(*type), in.rest()};
  if (apdu.type == ZUVO_SSIG_APDU_NOT_ACCEPTABLE || apdu.type == ZUVO_SSIG_APDU_ACK ||
      apdu.type == ZUVO_SSIG_APDU_BYE_OK) {
    ZUVO_LOG_DETAIL(MGMT_SSIG, "(mgmt_ssig_zuvo_apdu_get_%s): Parsing %s header%s",
                    names_of(apdu.type).suffix, names_of(apdu.type).title,
                    unknown_fields_note(apdu, 0));
  }
  return apdu;
}

std::optional<eZUVO_DISCONNECT_CAUSE> mgmt_ssig_zuvo_apdu_get_bye(const sZUVO_SSIG_APDU& bye) {
  if (bye.body.empty()) {
    ZUVO_LOG_DETAIL(
        MGMT_SSIG,
        "(mgmt_ssig_zuvo_apdu_get_bye): Parsing BYE header without disconnect reason cause");
    return ZUVO_DISCONNECT_CAUSE_NONE;
  }
  ZUVO_LOG_DETAIL(
      MGMT_SSIG, "(mgmt_ssig_zuvo_apdu_get_bye): Parsing BYE header with disconnect reason cause%s",
      unknown_fields_note(bye, item_size));

  byte_reader in{bye.body};
  const uint32_t item = in.u32_be();
  const uint32_t length = in.u32_be();
  if (in.overran()) return std::nullopt;
  if (item != cause_item) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE,
                   "(get_apdu_header_2): Expected SSIG BYE reason cause field in APDU header!");
    zuvo_tlv_log_fourcc(item);
    return ZUVO_DISCONNECT_CAUSE_NONE;
  }
  if (length != value_size) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE,
                   "(get_apdu_header_2): Unexpected SSIG BYE Cause Length: %d != %d", length,
                   value_size);
    return std::nullopt;
  }
  const auto cause = static_cast<eZUVO_DISCONNECT_CAUSE>(in.u32_be());
  return in.overran() ? std::nullopt : std::optional{cause};
}

}  // namespace zarko
