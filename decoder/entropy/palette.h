// Where colours come from: move-to-front palettes on stream 5 or, in a lossless slice, bytes.
#pragma once

#include <cstdint>

#include "decoder/entropy/golomb.h"
#include "decoder/format/codes.h"
#include "decoder/format/contexts.h"
#include "decoder/stream/fifo.h"

namespace zarko {

// An owner decodes either text and object colours with it, or background colours.
class cSW_CLIENT_PALETTE {
 public:
  explicit cSW_CLIENT_PALETTE(cSW_CLIENT_FIFO& fifo) : fifo_(fifo) {}

  void reset_colours() {
    colours_ = colour_list{initial_colour};
    background_colours_ = background_colour_list{initial_colour};
  }
  void reset_levels() { levels_ = level_list{initial_level}; }

  uint32_t decode_colour(uint32_t reference) {
    const uint32_t code = read_code();
    if (code == palette_new_colour) return colours_.push(read_colour([this] { return level(); }));
    if (code == palette_reference_colour) {
      const auto rank = colours_.find(reference);
      return rank ? colours_.move_to_front(*rank) : colours_.push(reference);
    }
    return colours_.move_to_front(code < palette_new_colour ? code : code - 2);
  }

  uint32_t decode_background_colour() {
    const uint32_t code = read_code();
    if (code == palette_new_colour) {
      return background_colours_.push(read_colour([this] { return fifo_.read(8); }));
    }
    return background_colours_.move_to_front(code < palette_new_colour ? code : code - 1);
  }

 private:
  static constexpr uint8_t initial_level = 0xFF;

  uint32_t read_code() {
    const uint32_t code = cSW_CLIENT_GOLOMB::read_exp(fifo_);
    if (code >= palette_codes) fail_slice(decode_error::invalid_value);
    return code;
  }

  // One component of a new colour: a recent one again, or eight bits.
  uint32_t level() {
    if (fifo_.read_bit()) return levels_.move_to_front(read_code());
    return levels_.push(static_cast<uint8_t>(fifo_.read(8)));
  }

  template <typename ReadComponent>
  static uint32_t read_colour(ReadComponent read_component) {
    const uint32_t blue = read_component();
    const uint32_t green = read_component();
    return read_component() << 16 | green << 8 | blue;
  }

  cSW_CLIENT_FIFO& fifo_;
  colour_list colours_{initial_colour};
  background_colour_list background_colours_{initial_colour};
  level_list levels_{initial_level};
};

// The bytes that the lossless stream produced for this slice: red, green and blue for each colour.
class lossless_colours {
 public:
  lossless_colours() = default;
  explicit lossless_colours(byte_view bytes) : bytes_(bytes) {}

  uint32_t next() {
    if (bytes_.size() < 3) fail_slice(decode_error::out_of_data);
    const uint32_t colour = bytes_[0] << 16 | bytes_[1] << 8 | bytes_[2];
    bytes_ = bytes_.subspan(3);
    return colour;
  }

 private:
  byte_view bytes_;
};

}  // namespace zarko
