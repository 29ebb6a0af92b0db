// Reading and writing wire formats without a cast or an unchecked index.
//
// Both cursors fail stickily: an access past the end moves nothing, a read gives zero, and
// overran() stays true. A parser reads all its fields and asks once.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace zarko {

using byte_view = std::span<const uint8_t>;
using byte_span = std::span<uint8_t>;

inline byte_view bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view text_of(byte_view bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The text in a fixed-size field: up to the first NUL, or all of it.
inline std::string_view text_before_nul(byte_view field) {
  const std::string_view text = text_of(field);
  return text.substr(0, text.find('\0'));
}

// "ssig" is 0x73736967.
constexpr uint32_t fourcc(const char (&name)[5]) {
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code = code << 8 | static_cast<uint8_t>(name[i]);
  return code;
}

// Converts between the machine's byte order and Order.
template <std::endian Order, std::unsigned_integral T>
constexpr T in_order(T value) {
  if constexpr (Order == std::endian::native || sizeof(T) == 1) {
    return value;
  } else if constexpr (sizeof(T) == 2) {
    return __builtin_bswap16(value);
  } else if constexpr (sizeof(T) == 4) {
    return __builtin_bswap32(value);
  } else {
    return __builtin_bswap64(value);
  }
}

// Unchecked accesses at any alignment, for code that has checked its bounds already.
template <std::unsigned_integral T, std::endian Order>
T load(const uint8_t* from) {
  T value;
  std::memcpy(&value, from, sizeof value);
  return in_order<Order>(value);
}

template <std::unsigned_integral T, std::endian Order>
void store(uint8_t* to, T value) {
  value = in_order<Order>(value);
  std::memcpy(to, &value, sizeof value);
}

template <std::unsigned_integral T>
T load_be(const uint8_t* from) {
  return load<T, std::endian::big>(from);
}
template <std::unsigned_integral T>
T load_le(const uint8_t* from) {
  return load<T, std::endian::little>(from);
}
template <std::unsigned_integral T>
void store_be(uint8_t* to, std::type_identity_t<T> value) {
  store<T, std::endian::big>(to, value);
}
template <std::unsigned_integral T>
void store_le(uint8_t* to, std::type_identity_t<T> value) {
  store<T, std::endian::little>(to, value);
}

class byte_reader {
 public:
  explicit byte_reader(byte_view bytes) : bytes_(bytes) {}

  uint8_t u8() { return read<uint8_t, std::endian::big>(); }
  uint16_t u16_be() { return read<uint16_t, std::endian::big>(); }
  uint32_t u32_be() { return read<uint32_t, std::endian::big>(); }
  uint64_t u64_be() { return read<uint64_t, std::endian::big>(); }
  uint16_t u16_le() { return read<uint16_t, std::endian::little>(); }
  uint32_t u32_le() { return read<uint32_t, std::endian::little>(); }
  uint64_t u64_le() { return read<uint64_t, std::endian::little>(); }
  int16_t i16_be() { return static_cast<int16_t>(u16_be()); }
  int16_t i16_le() { return static_cast<int16_t>(u16_le()); }
  int32_t i32_le() { return static_cast<int32_t>(u32_le()); }

  // The next count bytes, or none if there are fewer.
  byte_view bytes(size_t count) {
    if (count > left()) {
      overran_ = true;
      return {};
    }
    position_ += count;
    return bytes_.subspan(position_ - count, count);
  }

  // Fills all of out, with zeros if there are too few bytes.
  void copy_to(byte_span out) {
    const byte_view taken = bytes(out.size());
    std::fill(std::ranges::copy(taken, out.begin()).out, out.end(), uint8_t{0});
  }

  byte_view rest() { return bytes(left()); }
  void skip(size_t count) { bytes(count); }

  size_t position() const { return position_; }
  size_t left() const { return bytes_.size() - position_; }
  bool overran() const { return overran_; }

 private:
  template <typename T, std::endian Order>
  T read() {
    const byte_view field = bytes(sizeof(T));
    return field.empty() ? T{0} : load<T, Order>(field.data());
  }

  byte_view bytes_;
  size_t position_ = 0;
  bool overran_ = false;
};

class byte_writer {
 public:
  explicit byte_writer(byte_span buffer) : buffer_(buffer) {}

  void u8(uint8_t value) { write<std::endian::big>(value); }
  void u16_be(uint16_t value) { write<std::endian::big>(value); }
  void u32_be(uint32_t value) { write<std::endian::big>(value); }
  void u64_be(uint64_t value) { write<std::endian::big>(value); }
  void u16_le(uint16_t value) { write<std::endian::little>(value); }
  void u32_le(uint32_t value) { write<std::endian::little>(value); }
  void u64_le(uint64_t value) { write<std::endian::little>(value); }

  void bytes(byte_view from) {
    if (const byte_span to = reserve(from.size()); !to.empty()) std::ranges::copy(from, to.begin());
  }
  void zeros(size_t count) { std::ranges::fill(reserve(count), uint8_t{0}); }

  // The next count bytes, to be filled in later; none if they do not fit.
  byte_span reserve(size_t count) {
    if (count > left()) {
      overran_ = true;
      return {};
    }
    position_ += count;
    return buffer_.subspan(position_ - count, count);
  }

  byte_span written() const { return buffer_.first(position_); }
  size_t position() const { return position_; }
  size_t left() const { return buffer_.size() - position_; }
  bool overran() const { return overran_; }

 private:
  template <std::endian Order, typename T>
  void write(T value) {
    if (const byte_span to = reserve(sizeof(T)); !to.empty()) store<T, Order>(to.data(), value);
  }

  byte_span buffer_;
  size_t position_ = 0;
  bool overran_ = false;
};

}  // namespace zarko
