// The USB manager's APDUs on the fcc, user type 1. Every field is big-endian.
//
//   64  AUTH_TABLE_CLIENT_CONTROL   u32 value (the host's mass-storage status)          8 bytes
//   65  AUTH_TABLE_UPDATE           10 authorised, then 12 unauthorised entries       180 bytes
//   66  AUTH_TABLE_UPDATE_ACK       nothing                                              4 bytes
//   80  PING                        u32 session id, u32 interval in ms                  12 bytes
//
// An entry is 8 bytes: u32 kind, then for kind 1 u16 vendor and u16 product id, for kind 2 the
// bytes class, subclass, protocol and mask, for kind 0 four zero bytes. An update of 172 bytes
// (an older peer's) carries only 11 unauthorised entries; the twelfth is then empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "runtime/bytes.h"

namespace zarko::usb {

enum eMGMT_USB_APDU_TYPE : uint32_t {
  MGMT_USB_APDU_TYPE_AUTH_TABLE_CLIENT_CONTROL = 64,
  MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE = 65,
  MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE_ACK = 66,
  MGMT_USB_APDU_TYPE_PING = 80,
};

inline constexpr size_t usb_apdu_buffer_size = 180;
inline constexpr size_t type_word_size = 4;
inline constexpr size_t client_control_size = 8;
inline constexpr size_t auth_table_update_size = usb_apdu_buffer_size;
inline constexpr size_t auth_table_update_min_size = 172;
inline constexpr size_t auth_table_update_ack_size = type_word_size;
inline constexpr size_t ping_size = 12;

inline constexpr size_t auth_entries = 10;
inline constexpr size_t unauth_entries_sent = 12;
inline constexpr size_t auth_entry_size = 8;

enum MGMT_USB_APDU_ID_TYPE : uint32_t {
  MGMT_USB_APDU_ID_TYPE_EMPTY = 0,
  MGMT_USB_APDU_ID_TYPE_VID_PID = 1,
  MGMT_USB_APDU_ID_TYPE_CLASS = 2,
};

// Which of class, subclass and protocol a class entry compares.
enum class class_mask : uint32_t {
  class_subclass_protocol = 0,
  class_subclass = 1,
  class_only = 2,
  any_device = 3,
};

// One entry of a device table. A kind that this system does not know is kept as it came, with its
// four bytes unread.
struct sZUVO_USB_AUTH_ENTRY {
  uint32_t kind = MGMT_USB_APDU_ID_TYPE_EMPTY;
  uint16_t vendor_id = 0;  // kind 1
  uint16_t product_id = 0;
  uint8_t device_class = 0;  // kind 2
  uint8_t device_subclass = 0;
  uint8_t device_protocol = 0;
  class_mask mask = class_mask::class_subclass_protocol;

  bool operator==(const sZUVO_USB_AUTH_ENTRY&) const = default;
};

struct client_control_apdu {
  uint32_t value;
  bool operator==(const client_control_apdu&) const = default;
};

struct auth_table_update_apdu {
  std::array<sZUVO_USB_AUTH_ENTRY, auth_entries> authorized{};
  std::array<sZUVO_USB_AUTH_ENTRY, unauth_entries_sent> unauthorized{};
  bool operator==(const auth_table_update_apdu&) const = default;
};

struct auth_table_update_ack_apdu {
  bool operator==(const auth_table_update_ack_apdu&) const = default;
};

struct ping_apdu {
  uint32_t session_id;
  uint32_t interval_ms;
  bool operator==(const ping_apdu&) const = default;
};

struct unknown_usb_apdu {
  uint32_t type;
  bool operator==(const unknown_usb_apdu&) const = default;
};

using usb_apdu = std::variant<client_control_apdu, auth_table_update_apdu,
                              auth_table_update_ack_apdu, ping_apdu, unknown_usb_apdu>;

// The least length of an APDU of this type, or none for an unknown type.
std::optional<size_t> minimum_length(uint32_t type);

// None when the bytes are too short for their type, or for a type word.
std::optional<usb_apdu> parse_usb_apdu(byte_view bytes);

std::array<uint8_t, client_control_size> encode(const client_control_apdu& apdu);
std::array<uint8_t, auth_table_update_size> auth_table_update_encode(
    const auth_table_update_apdu& apdu);
inline std::array<uint8_t, auth_table_update_size> encode(const auth_table_update_apdu& apdu) {
  return auth_table_update_encode(apdu);
}
std::array<uint8_t, auth_table_update_ack_size> encode(const auth_table_update_ack_apdu& apdu);
std::array<uint8_t, ping_size> encode(const ping_apdu& apdu);

}  // namespace zarko::usb
