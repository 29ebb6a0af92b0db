// The KMP manager's APDUs. Every integer is big-endian. The FCC of user type 4 carries only
// comm_control; the HDC of user type 0 carries the rest, each beginning with a type word 0x000A00nn
// and most with the sender's millisecond tick, which no receiver reads:
//
//   00 feature_activation      u32 enable flag                                   server -> client
//   01 keyboard update         tick, u32 code, u32 0, u8 flags, u8 kind, 2 x 0   client -> server
//   02 mouse update            tick, u16 x, u16 y, i16, i16, u16, u8 buttons, u8 mode
//   03 pointer shape update    tick, u8 type, u8 cache, hot x, hot y, w, h, planes, bpp, data
//   04 pointer shape change    tick, u8 slot, 3 x 0
//   05 set pointer location    tick, u16 x, u16 y
//   06 set kbd rate            tick, u16 interval, u16 delay
//   07 set kbd lock            tick, u8 locks, 3 x 0
//   08 set pointer visibility  tick, u8 visible, 3 x 0
//   0A feature status query    -
//   0B feature status          u32 errcode
//   0C set kbd locale          tick, u16 language, u16 layout
//   10 kbd repeat rate query   -
//   11 set multiple locale     tick, u32, u32 count, u16 language[10], u16 layout[10], u32, u32
//   12 unified input update    u32 n, n bytes of TLVs {u16 type, u16 length, value}
//
// Keyboard and mouse updates travel as runs of 20-byte records in one message, which takes the
// first record's type.
//
// Parsers are pure functions of the received bytes; none is fooled by a length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "input/kmp/records.h"
#include "runtime/bytes.h"

namespace zarko::kmp {

enum eZUVO_KMP_APDU_TYPE : uint32_t {
  KMP_APDU_FEATURE_ACTIVATION = 0x000A0000,
  KMP_APDU_KBD_UPDATE = 0x000A0001,
  KMP_APDU_MOUSE_UPDATE = 0x000A0002,
  KMP_APDU_PTR_SHAPE_UPDATE = 0x000A0003,
  KMP_APDU_PTR_SHAPE_CHANGE = 0x000A0004,
  KMP_APDU_SET_PTR_LOCATION = 0x000A0005,
  KMP_APDU_SET_KBD_RATE = 0x000A0006,
  KMP_APDU_SET_KBD_LOCK = 0x000A0007,
  KMP_APDU_SET_PTR_VISIBILITY = 0x000A0008,
  KMP_APDU_IGNORED = 0x000A0009,
  KMP_APDU_FEATURE_STATUS_QUERY = 0x000A000A,
  KMP_APDU_FEATURE_STATUS = 0x000A000B,
  KMP_APDU_SET_KBD_LOCALE = 0x000A000C,
  KMP_APDU_KBD_REPEAT_QUERY = 0x000A0010,
  KMP_APDU_SET_MULTIPLE_LOCALE = 0x000A0011,
  KMP_APDU_UNIFIED_INPUT = 0x000A0012,
};

inline constexpr uint32_t kmp_comm_control_type = 1;

inline constexpr size_t input_record_size = 20;
inline constexpr size_t small_apdu_size = 12;
inline constexpr size_t multiple_locale_apdu_size = 64;
inline constexpr size_t ptr_shape_header_size = 16;
inline constexpr size_t unified_input_header_size = 8;
inline constexpr uint16_t touch_tlv_type = 0x5002;  // 'P' 2
inline constexpr size_t largest_touch_tlv = 1120;

// ---- Building

using record = std::array<uint8_t, input_record_size>;
using small_apdu = std::array<uint8_t, small_apdu_size>;

record kbd_update_apdu(uint32_t tick, const sZUVO_KMP_KBD_EVENT& key);
record mouse_update_apdu(uint32_t tick, const sZUVO_KMP_MOUSE_EVENT& mouse);

// Writes the TLV into `out`, which has room for the largest, and gives its length.
size_t write_touch_tlv(const sZUVO_KMP_TOUCH_FRAME& frame, byte_span out);

std::array<uint8_t, 8> feature_activation_apdu(uint32_t enable_flag);
std::array<uint8_t, 8> feature_status_apdu(uint32_t errcode);
std::array<uint8_t, 4> feature_status_query_apdu();
std::array<uint8_t, 4> kbd_repeat_query_apdu();
std::array<uint8_t, 8> comm_control_apdu(uint32_t open_chan_flag);
small_apdu set_kbd_locale_apdu(uint32_t tick, const sZUVO_KMP_KBD_LOCALE& locale);
small_apdu set_kbd_rate_apdu(uint32_t tick, uint16_t interval_ms, uint16_t delay_ms);
small_apdu set_kbd_lock_apdu(uint32_t tick, uint8_t locks);
small_apdu set_ptr_visibility_apdu(uint32_t tick, bool visible);
small_apdu set_ptr_location_apdu(uint32_t tick, const sZUVO_KMP_PTR_LOCATION& location);
small_apdu ptr_shape_change_apdu(uint32_t tick, uint8_t slot);
// Languages go before layouts here, though the list holds the layouts first.
std::array<uint8_t, multiple_locale_apdu_size> set_multiple_locale_apdu(
    uint32_t tick, const sZUVO_KMP_LOCALE_LIST& list);
// The 16 bytes before the shape's data.
std::array<uint8_t, ptr_shape_header_size> ptr_shape_header(uint32_t tick,
                                                            const sZUVO_KMP_PTR_SHAPE& shape,
                                                            uint8_t cache_control);

// ---- Parsing

uint32_t apdu_type(byte_view apdu);

// A key as it came, before any conversion of its code.
struct received_key {
  uint32_t code;
  uint8_t flags;
  bool usb_usage;  // the code is a USB HID usage, to be converted
};

// None unless the length is a whole number of records.
std::optional<std::vector<received_key>> parse_kbd_records(byte_view apdu);
std::optional<std::vector<sZUVO_KMP_MOUSE_EVENT>> parse_mouse_records(byte_view apdu);

// The two u16 of a set pointer location, set kbd rate or set kbd locale; none unless 12 bytes.
std::optional<std::array<uint16_t, 2>> parse_u16_pair(byte_view apdu);
// The byte of a set kbd lock or set pointer visibility; none unless 12 bytes.
std::optional<uint8_t> parse_u8_field(byte_view apdu);
// A u32 after the type word: feature activation, feature status. None if short.
std::optional<uint32_t> parse_u32_field(byte_view apdu);

struct received_locale_list {
  sZUVO_KMP_LOCALE_LIST list;  // with at most 10 locales
  uint32_t count_sent;
};
std::optional<received_locale_list> parse_multiple_locale(byte_view apdu);

struct received_ptr_shape {
  sZUVO_KMP_PTR_SHAPE shape;  // its data lies in the APDU
  uint8_t cache_control;
};
inline constexpr uint8_t ptr_cache_store = 0x80;
std::optional<received_ptr_shape> parse_ptr_shape_update(byte_view apdu);

// The touch frames in a unified input update, in order. None when the length word does not match;
// a bad TLV ends the walk, an unknown one is skipped, each logged.
std::optional<std::vector<sZUVO_KMP_TOUCH_FRAME>> parse_unified_input(byte_view apdu);
// The value of one touch TLV; none when it is shorter than what it says it holds.
std::optional<sZUVO_KMP_TOUCH_FRAME> parse_touch_value(byte_view value);

// The flag of an 8-byte comm_control; none for any other APDU.
std::optional<uint32_t> parse_comm_control(byte_view apdu);

}  // namespace zarko::kmp
