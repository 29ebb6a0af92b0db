// The records in which keyboard, mouse, touch and pointer state enter and leave the KMP manager.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/bytes.h"

namespace zarko {

// ---- From the client to the server

inline constexpr uint16_t kmp_key_flag_unicode = 0x2;

struct sZUVO_KMP_KBD_EVENT {
  uint32_t key_code = 0;
  uint16_t flags = 0;  // the host application's "down" value, and kmp_key_flag_unicode

  bool operator==(const sZUVO_KMP_KBD_EVENT&) const = default;
};

inline constexpr uint8_t kmp_position_absolute = 1;
inline constexpr uint8_t kmp_position_relative = 2;

struct sZUVO_KMP_MOUSE_EVENT {
  uint32_t x = 0;
  uint32_t y = 0;
  int32_t dx = 0;
  int32_t dy = 0;
  uint16_t wheel = 0;
  uint8_t buttons = 0;  // bits 0 to 5
  uint8_t position_mode = kmp_position_absolute;

  bool operator==(const sZUVO_KMP_MOUSE_EVENT&) const = default;
};

inline constexpr uint32_t kmp_max_touch_points = 12;
inline constexpr uint16_t kmp_max_touch_options = 10;

struct kmp_touch_option {
  uint32_t type = 0;
  uint32_t value = 0;

  bool operator==(const kmp_touch_option&) const = default;
};

struct sZUVO_KMP_TOUCH_POINT {
  uint32_t id = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t flags = 0;
  uint16_t option_count = 0;
  std::array<kmp_touch_option, kmp_max_touch_options> options{};

  bool operator==(const sZUVO_KMP_TOUCH_POINT&) const = default;
};

// Whoever fills one keeps the counts within the arrays.
struct sZUVO_KMP_TOUCH_FRAME {
  uint32_t time_ms = 0;
  uint32_t point_count = 0;
  std::array<sZUVO_KMP_TOUCH_POINT, kmp_max_touch_points> points{};
  uint32_t trailer = 0;

  bool operator==(const sZUVO_KMP_TOUCH_FRAME&) const = default;
};

struct sZUVO_KMP_KBD_LOCALE {
  uint16_t language = 0;
  uint16_t layout = 0;

  bool operator==(const sZUVO_KMP_KBD_LOCALE&) const = default;
};

inline constexpr uint32_t kmp_max_locales = 10;

struct sZUVO_KMP_LOCALE_LIST {
  uint32_t header = 0;
  uint32_t count = 0;
  std::array<uint16_t, kmp_max_locales> layouts{};
  std::array<uint16_t, kmp_max_locales> languages{};
  std::array<uint32_t, 2> trailer{};

  bool operator==(const sZUVO_KMP_LOCALE_LIST&) const = default;
};

// ---- From the server to the client

inline constexpr uint8_t kmp_lock_num = 0x1;
inline constexpr uint8_t kmp_lock_caps = 0x2;
inline constexpr uint8_t kmp_lock_scroll = 0x4;
inline constexpr uint8_t kmp_lock_kana = 0x8;

struct sZUVO_KMP_KBD_STATE {
  bool update_locks = false;
  bool update_locale = false;
  bool update_rate = false;
  uint8_t lock_status = 0;
  uint16_t language = 0;
  uint16_t layout = 0;
  uint16_t repeat_interval_ms = 0;
  uint16_t repeat_delay_ms = 0;

  bool operator==(const sZUVO_KMP_KBD_STATE&) const = default;
};

inline constexpr uint32_t kmp_shape_alpha = 0;  // four bytes a pixel, alpha in the fourth
inline constexpr uint32_t kmp_shape_color = 1;  // an AND mask, then XOR data

struct sZUVO_KMP_PTR_SHAPE {
  uint32_t type = kmp_shape_alpha;
  uint8_t hot_x = 0;
  uint8_t hot_y = 0;
  uint8_t width = 0;
  uint8_t height = 0;
  uint8_t planes = 0;          // bits per pixel of the AND mask
  uint8_t bits_per_pixel = 0;  // of the XOR data
  byte_view data;
};

// This value of a coordinate is the whole width or height of the desktop.
inline constexpr uint32_t kmp_location_full_scale = 65535;

struct sZUVO_KMP_PTR_LOCATION {
  uint32_t x = 0;
  uint32_t y = 0;
};

// ---- The session

enum class kmp_mouse_mode : uint32_t { absolute = 0, relative = 1 };

// Bits of the word that get_negotiated_caps gives.
inline constexpr uint32_t kmp_cap_unicode_keys = 0x1;
inline constexpr uint32_t kmp_cap_horizontal_scroll = 0x2;
inline constexpr uint32_t kmp_cap_touch = 0x4;
inline constexpr uint32_t kmp_cap_always = 0x8;
inline constexpr uint32_t kmp_cap_relative_mouse = 0x10;

}  // namespace zarko
