#include "input/kmp/apdu.h"

#include <algorithm>

#include "runtime/event_log.h"

namespace zarko::kmp {
namespace {

constexpr size_t touch_tlv_header_size = 4;
constexpr size_t touch_point_fixed_size = 12;
constexpr size_t touch_option_size = 8;
constexpr uint8_t usb_usage_kind = 0x1;

template <size_t Size>
std::array<uint8_t, Size> build(auto write) {
  std::array<uint8_t, Size> apdu{};
  byte_writer out{apdu};
  write(out);
  return apdu;
}

small_apdu tick_and_u16_pair(uint32_t type, uint32_t tick, uint16_t first, uint16_t second) {
  return build<small_apdu_size>([&](byte_writer& out) {
    out.u32_be(type);
    out.u32_be(tick);
    out.u16_be(first);
    out.u16_be(second);
  });
}

small_apdu tick_and_u8(uint32_t type, uint32_t tick, uint8_t value) {
  return build<small_apdu_size>([&](byte_writer& out) {
    out.u32_be(type);
    out.u32_be(tick);
    out.u8(value);
  });
}

std::optional<std::vector<byte_view>> records_of(byte_view apdu) {
  if (apdu.empty() || apdu.size() % input_record_size != 0) return std::nullopt;
  std::vector<byte_view> records;
  for (size_t at = 0; at < apdu.size(); at += input_record_size) {
    records.push_back(apdu.subspan(at, input_record_size));
  }
  return records;
}

}  // namespace

// ---- Building

record kbd_update_apdu(uint32_t tick, const sZUVO_KMP_KBD_EVENT& key) {
  return build<input_record_size>([&](byte_writer& out) {
    out.u32_be(KMP_APDU_KBD_UPDATE);
    out.u32_be(tick);
    out.u32_be(key.key_code);
    out.zeros(4);
    out.u8(static_cast<uint8_t>(key.flags));  // the code kind stays 0: a scan code
  });
}

record mouse_update_apdu(uint32_t tick, const sZUVO_KMP_MOUSE_EVENT& mouse) {
  return build<input_record_size>([&](byte_writer& out) {
    out.u32_be(KMP_APDU_MOUSE_UPDATE);
    out.u32_be(tick);
    out.u16_be(static_cast<uint16_t>(mouse.x));
    out.u16_be(static_cast<uint16_t>(mouse.y));
    out.u16_be(static_cast<uint16_t>(mouse.dx));
    out.u16_be(static_cast<uint16_t>(mouse.dy));
    out.u16_be(mouse.wheel);
    out.u8(mouse.buttons);
    out.u8(mouse.position_mode);
  });
}

size_t write_touch_tlv(const sZUVO_KMP_TOUCH_FRAME& frame, byte_span out_span) {
  byte_writer out{out_span};
  out.u16_be(touch_tlv_type);
  const byte_span length = out.reserve(2);
  out.u32_be(frame.time_ms);
  out.u32_be(frame.point_count);
  for (const sZUVO_KMP_TOUCH_POINT& point : std::span{frame.points}.first(frame.point_count)) {
    out.u32_be(point.id);
    out.u16_be(point.x);
    out.u16_be(point.y);
    out.u16_be(point.flags);
    out.u16_be(point.option_count);
    for (const kmp_touch_option& option : std::span{point.options}.first(point.option_count)) {
      out.u32_be(option.type);
      out.u32_be(option.value);
    }
  }
  out.u32_be(frame.trailer);
  store_be<uint16_t>(length.data(), static_cast<uint16_t>(out.position() - touch_tlv_header_size));
  return out.position();
}

std::array<uint8_t, 8> feature_activation_apdu(uint32_t enable_flag) {
  return build<8>([&](byte_writer& out) {
    out.u32_be(KMP_APDU_FEATURE_ACTIVATION);
    out.u32_be(enable_flag);
  });
}

std::array<uint8_t, 8> feature_status_apdu(uint32_t errcode) {
  return build<8>([&](byte_writer& out) {
    out.u32_be(KMP_APDU_FEATURE_STATUS);
    out.u32_be(errcode);
  });
}

std::array<uint8_t, 4> feature_status_query_apdu() {
  return build<4>([](byte_writer& out) { out.u32_be(KMP_APDU_FEATURE_STATUS_QUERY); });
}

std::array<uint8_t, 4> kbd_repeat_query_apdu() {
  return build<4>([](byte_writer& out) { out.u32_be(KMP_APDU_KBD_REPEAT_QUERY); });
}

std::array<uint8_t, 8> comm_control_apdu(uint32_t open_chan_flag) {
  return build<8>([&](byte_writer& out) {
    out.u32_be(kmp_comm_control_type);
    out.u32_be(open_chan_flag);
  });
}

small_apdu set_kbd_locale_apdu(uint32_t tick, const sZUVO_KMP_KBD_LOCALE& locale) {
  return tick_and_u16_pair(KMP_APDU_SET_KBD_LOCALE, tick, locale.language, locale.layout);
}

small_apdu set_kbd_rate_apdu(uint32_t tick, uint16_t interval_ms, uint16_t delay_ms) {
  return tick_and_u16_pair(KMP_APDU_SET_KBD_RATE, tick, interval_ms, delay_ms);
}

small_apdu set_kbd_lock_apdu(uint32_t tick, uint8_t locks) {
  return tick_and_u8(KMP_APDU_SET_KBD_LOCK, tick, locks);
}

small_apdu set_ptr_visibility_apdu(uint32_t tick, bool visible) {
  return tick_and_u8(KMP_APDU_SET_PTR_VISIBILITY, tick, visible ? 1 : 0);
}

small_apdu set_ptr_location_apdu(uint32_t tick, const sZUVO_KMP_PTR_LOCATION& location) {
  return tick_and_u16_pair(KMP_APDU_SET_PTR_LOCATION, tick, static_cast<uint16_t>(location.x),
                           static_cast<uint16_t>(location.y));
}

small_apdu ptr_shape_change_apdu(uint32_t tick, uint8_t slot) {
  return tick_and_u8(KMP_APDU_PTR_SHAPE_CHANGE, tick, slot);
}

std::array<uint8_t, multiple_locale_apdu_size> set_multiple_locale_apdu(
    uint32_t tick, const sZUVO_KMP_LOCALE_LIST& list) {
  return build<multiple_locale_apdu_size>([&](byte_writer& out) {
    out.u32_be(KMP_APDU_SET_MULTIPLE_LOCALE);
    out.u32_be(tick);
    out.u32_be(list.header);
    out.u32_be(list.count);
    for (const uint16_t language : list.languages) out.u16_be(language);
    for (const uint16_t layout : list.layouts) out.u16_be(layout);
    for (const uint32_t word : list.trailer) out.u32_be(word);
  });
}

std::array<uint8_t, ptr_shape_header_size> ptr_shape_header(uint32_t tick,
                                                            const sZUVO_KMP_PTR_SHAPE& shape,
                                                            uint8_t cache_control) {
  return build<ptr_shape_header_size>([&](byte_writer& out) {
    out.u32_be(KMP_APDU_PTR_SHAPE_UPDATE);
    out.u32_be(tick);
    out.u8(static_cast<uint8_t>(shape.type));
    out.u8(cache_control);
    for (const uint8_t field : {shape.hot_x, shape.hot_y, shape.width, shape.height, shape.planes,
                                shape.bits_per_pixel}) {
      out.u8(field);
    }
  });
}

// ---- Parsing

uint32_t apdu_type(byte_view apdu) { return byte_reader{apdu}.u32_be(); }

std::optional<std::vector<received_key>> parse_kbd_records(byte_view apdu) {
  const auto records = records_of(apdu);
  if (!records) return std::nullopt;
  std::vector<received_key> keys;
  for (const byte_view each : *records) {
    byte_reader in{each};
    in.skip(8);
    const uint32_t code = in.u32_be();
    in.skip(4);
    const uint8_t flags = in.u8();
    keys.push_back({code, flags, (in.u8() & usb_usage_kind) != 0});
  }
  return keys;
}

std::optional<std::vector<sZUVO_KMP_MOUSE_EVENT>> parse_mouse_records(byte_view apdu) {
  const auto records = records_of(apdu);
  if (!records) return std::nullopt;
  std::vector<sZUVO_KMP_MOUSE_EVENT> events;
  for (const byte_view each : *records) {
    byte_reader in{each};
    in.skip(8);
    sZUVO_KMP_MOUSE_EVENT& event = events.emplace_back();
    event.x = in.u16_be();
    event.y = in.u16_be();
    event.dx = in.i16_be();
    event.dy = in.i16_be();
    event.wheel = in.u16_be();
    event.buttons = in.u8();
    event.position_mode = in.u8();
  }
  return events;
}

std::optional<std::array<uint16_t, 2>> parse_u16_pair(byte_view apdu) {
  if (apdu.size() != small_apdu_size) return std::nullopt;
  byte_reader in{apdu};
  in.skip(8);
  return std::array{in.u16_be(), in.u16_be()};
}

std::optional<uint8_t> parse_u8_field(byte_view apdu) {
  if (apdu.size() != small_apdu_size) return std::nullopt;
  return apdu[8];
}

std::optional<uint32_t> parse_u32_field(byte_view apdu) {
  byte_reader in{apdu};
  in.skip(4);
  const uint32_t value = in.u32_be();
  return in.overran() ? std::nullopt : std::optional{value};
}

std::optional<received_locale_list> parse_multiple_locale(byte_view apdu) {
  if (apdu.size() != multiple_locale_apdu_size) return std::nullopt;
  byte_reader in{apdu};
  in.skip(8);
  received_locale_list received{};
  received.list.header = in.u32_be();
  received.count_sent = in.u32_be();
  received.list.count = std::min(received.count_sent, kmp_max_locales);
  for (uint16_t& language : received.list.languages) language = in.u16_be();
  for (uint16_t& layout : received.list.layouts) layout = in.u16_be();
  for (uint32_t& word : received.list.trailer) word = in.u32_be();
  return received;
}

std::optional<received_ptr_shape> parse_ptr_shape_update(byte_view apdu) {
  if (apdu.size() < ptr_shape_header_size) return std::nullopt;
  byte_reader in{apdu};
  in.skip(8);
  received_ptr_shape received{};
  received.shape.type = in.u8();
  received.cache_control = in.u8();
  received.shape.hot_x = in.u8();
  received.shape.hot_y = in.u8();
  received.shape.width = in.u8();
  received.shape.height = in.u8();
  received.shape.planes = in.u8();
  received.shape.bits_per_pixel = in.u8();
  received.shape.data = in.rest();
  return received;
}

std::optional<sZUVO_KMP_TOUCH_FRAME> parse_touch_value(byte_view value) {
  byte_reader in{value};
  sZUVO_KMP_TOUCH_FRAME frame{};
  frame.time_ms = in.u32_be();
  const uint32_t points = in.u32_be();
  if (points > kmp_max_touch_points) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                   "process_touch_data: too many touch points (max=%d received=%d)!",
                   kmp_max_touch_points, points);
  }
  frame.point_count = std::min(points, kmp_max_touch_points);
  for (sZUVO_KMP_TOUCH_POINT& point : std::span{frame.points}.first(frame.point_count)) {
    point.id = in.u32_be();
    point.x = in.u16_be();
    point.y = in.u16_be();
    point.flags = in.u16_be();
    const uint16_t options = in.u16_be();
    if (options > kmp_max_touch_options) {
      ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                     "process_touch_data: too many touch options (max=%d received=%d)!",
                     kmp_max_touch_options, options);
    }
    point.option_count = std::min(options, kmp_max_touch_options);
    for (kmp_touch_option& option : std::span{point.options}.first(point.option_count)) {
      option.type = in.u32_be();
      option.value = in.u32_be();
    }
    in.skip(static_cast<size_t>(options - point.option_count) * touch_option_size);
  }
  frame.trailer = in.u32_be();
  if (in.overran()) {
    const size_t expected = 12 + size_t{frame.point_count} * touch_point_fixed_size;
    ZUVO_LOG_ERROR(
        MGMT_KMP, ZUVO_ERR_FAILURE,
        "process_touch_data: unexpected tough data size: (extracted-len=%zu expected-len=%zu)! Dropped!",
        value.size(), expected);
    return std::nullopt;
  }
  return frame;
}

std::optional<std::vector<sZUVO_KMP_TOUCH_FRAME>> parse_unified_input(byte_view apdu) {
  byte_reader in{apdu};
  in.skip(4);
  const uint32_t tlv_length = in.u32_be();
  if (in.overran() || size_t{tlv_length} + unified_input_header_size != apdu.size()) {
    ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                   "received unified input APDU with invalid length (TLVs-len=%d, msg-len=%zu)",
                   tlv_length, apdu.size());
    return std::nullopt;
  }
  std::vector<sZUVO_KMP_TOUCH_FRAME> frames;
  while (in.left() > 0) {
    if (in.left() < touch_tlv_header_size) {
      ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                     "process_unified_input_apdu: unexpected APDU content!");
      break;
    }
    const uint16_t type = in.u16_be();
    const uint16_t length = in.u16_be();
    if (length > in.left()) {
      ZUVO_LOG_ERROR(MGMT_KMP, ZUVO_ERR_FAILURE,
                     "process_unified_input_apdu: unexpected TLV length! Ingoring %zu bytes",
                     in.left());
      break;
    }
    const byte_view value = in.bytes(length);
    if (type != touch_tlv_type) {
      ZUVO_LOG_ERROR(
          MGMT_KMP, ZUVO_ERR_NOT_SUPPORTED,
          "process_unified_input_apdu: Detected an unknown TLV type 0x%X! Skipping %d bytes.", type,
          length);
      continue;
    }
    if (const auto frame = parse_touch_value(value)) frames.push_back(*frame);
  }
  return frames;
}

std::optional<uint32_t> parse_comm_control(byte_view apdu) {
  if (apdu.size() != 8 || apdu_type(apdu) != kmp_comm_control_type) return std::nullopt;
  return parse_u32_field(apdu);
}

}  // namespace zarko::kmp
