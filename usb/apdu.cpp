#include "usb/apdu.h"

namespace zarko::usb {
namespace {

sZUVO_USB_AUTH_ENTRY read_entry(byte_reader& in) {
  sZUVO_USB_AUTH_ENTRY entry{.kind = in.u32_be()};
  switch (entry.kind) {
    case MGMT_USB_APDU_ID_TYPE_VID_PID:
      entry.vendor_id = in.u16_be();
      entry.product_id = in.u16_be();
      break;
    case MGMT_USB_APDU_ID_TYPE_CLASS:
      entry.device_class = in.u8();
      entry.device_subclass = in.u8();
      entry.device_protocol = in.u8();
      entry.mask = static_cast<class_mask>(in.u8());
      break;
    default: in.skip(auth_entry_size - type_word_size);
  }
  return entry;
}

void write_entry(byte_writer& out, const sZUVO_USB_AUTH_ENTRY& entry) {
  out.u32_be(entry.kind);
  switch (entry.kind) {
    case MGMT_USB_APDU_ID_TYPE_VID_PID:
      out.u16_be(entry.vendor_id);
      out.u16_be(entry.product_id);
      return;
    case MGMT_USB_APDU_ID_TYPE_CLASS:
      out.u8(entry.device_class);
      out.u8(entry.device_subclass);
      out.u8(entry.device_protocol);
      out.u8(static_cast<uint8_t>(entry.mask));
      return;
    default: out.u32_be(0);
  }
}

auth_table_update_apdu read_update(byte_reader& in, size_t length) {
  auth_table_update_apdu update;
  for (auto& entry : update.authorized) entry = read_entry(in);
  const size_t unauthorized_carried = (length - type_word_size) / auth_entry_size - auth_entries;
  for (size_t i = 0; i < unauthorized_carried && i < unauth_entries_sent; ++i) {
    update.unauthorized[i] = read_entry(in);
  }
  return update;
}

}  // namespace

std::optional<size_t> minimum_length(uint32_t type) {
  switch (type) {
    case MGMT_USB_APDU_TYPE_AUTH_TABLE_CLIENT_CONTROL: return client_control_size;
    case MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE: return auth_table_update_min_size;
    case MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE_ACK: return auth_table_update_ack_size;
    case MGMT_USB_APDU_TYPE_PING: return ping_size;
    default: return std::nullopt;
  }
}

std::optional<usb_apdu> parse_usb_apdu(byte_view bytes) {
  byte_reader in{bytes};
  const uint32_t type = in.u32_be();
  if (in.overran()) return std::nullopt;
  const std::optional<size_t> needed = minimum_length(type);
  if (!needed) return unknown_usb_apdu{type};
  if (bytes.size() < *needed) return std::nullopt;
  switch (type) {
    case MGMT_USB_APDU_TYPE_AUTH_TABLE_CLIENT_CONTROL: return client_control_apdu{in.u32_be()};
    case MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE: return read_update(in, bytes.size());
    case MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE_ACK: return auth_table_update_ack_apdu{};
    default: {
      const uint32_t session_id = in.u32_be();
      return ping_apdu{session_id, in.u32_be()};
    }
  }
}

std::array<uint8_t, client_control_size> encode(const client_control_apdu& apdu) {
  std::array<uint8_t, client_control_size> bytes{};
  byte_writer out{bytes};
  out.u32_be(MGMT_USB_APDU_TYPE_AUTH_TABLE_CLIENT_CONTROL);
  out.u32_be(apdu.value);
  return bytes;
}

std::array<uint8_t, auth_table_update_size> auth_table_update_encode(
    const auth_table_update_apdu& apdu) {
  std::array<uint8_t, auth_table_update_size> bytes{};
  byte_writer out{bytes};
  out.u32_be(MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE);
  for (const auto& entry : apdu.authorized) write_entry(out, entry);
  for (const auto& entry : apdu.unauthorized) write_entry(out, entry);
  return bytes;
}

std::array<uint8_t, auth_table_update_ack_size> encode(const auth_table_update_ack_apdu&) {
  std::array<uint8_t, auth_table_update_ack_size> bytes{};
  byte_writer{bytes}.u32_be(MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE_ACK);
  return bytes;
}

std::array<uint8_t, ping_size> encode(const ping_apdu& apdu) {
  std::array<uint8_t, ping_size> bytes{};
  byte_writer out{bytes};
  out.u32_be(MGMT_USB_APDU_TYPE_PING);
  out.u32_be(apdu.session_id);
  out.u32_be(apdu.interval_ms);
  return bytes;
}

}  // namespace zarko::usb
