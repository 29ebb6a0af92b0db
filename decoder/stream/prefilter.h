// The byte-code expander that lossless colours may pass after decompression. Each input byte stands
// for a string of 1 to 17 bytes from a table, which commands in the stream itself fill:
//
//   ESC 0                             the escape byte's own string
//   ESC 1 escape                      back to the identity table, with a new escape byte
//   ESC 2 escape                      a new escape byte
//   ESC 2+length  count (index string)...   define entries one by one
//   ESC 19+length count index string...     define consecutive entries
//
// A stream opens with its first escape byte, and a command may run on into the next slice. Each
// strip has one, used by whichever thread decodes the strip.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "runtime/bytes.h"

namespace zarko {

class Prefilter {
 public:
  Prefilter() { reset(); }

  void reset();

  // Gives the bytes produced, or 0 after an error, which is logged. A definition that runs past the
  // last entry fails the slice. After any error the table is out of step with the server's, so
  // everything until a reset is an error.
  size_t expand(byte_view input, byte_span output);

  bool failed() const { return state_ == state::broken; }

 private:
  static constexpr uint8_t max_length = 17;

  struct entry {
    uint8_t length;
    std::array<uint8_t, max_length> expansion;
  };

  enum class state { plain, escaped, new_escape, entry_count, defining, broken };

  void init_table();

  // These give false after an error.
  bool step(uint8_t byte, byte_span& output);
  bool emit(uint8_t code, byte_span& output) const;
  bool command(uint8_t code, byte_span& output);

  void define(uint8_t byte);
  void begin_entry(uint8_t index);

  std::array<entry, 256> table_{};
  uint8_t escape_ = 0;
  state state_ = state::new_escape;

  // The definition under way.
  bool sequential_ = false;
  uint8_t entry_length_ = 0;
  uint8_t remaining_ = 0;         // 0: it never ends
  std::optional<uint8_t> index_;  // none: the next byte names it
  uint8_t filled_ = 0;
};

}  // namespace zarko
