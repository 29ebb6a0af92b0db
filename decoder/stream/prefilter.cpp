// The byte-code expander's state machine.

#include "decoder/stream/prefilter.h"

#include "decoder/stream/decode_error.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

// The expander takes one byte at a time through a state machine, whose state, table and half-read
// definition survive from one call of expand to the next. In the plain state a byte is replaced by
// its table string; after an escape byte, command chooses what the following bytes mean. An error
// leaves the machine in the broken state, where every further byte fails until a reset.
enum escape_command : uint8_t {
  literal_escape = 0,
  restart_table = 1,
  change_escape = 2,
  first_indexed = 3,
  first_sequential = 20,
  last_sequential = 36,
};

}  // namespace

void Prefilter::reset() {
  // The definition fields need no clearing, since the steps that lead to define set each of them
  // before it is read.
  init_table();
  state_ = state::new_escape;
}

void Prefilter::init_table() {
  for (size_t i = 0; i < table_.size(); ++i) table_[i] = {1, {static_cast<uint8_t>(i)}};
}

size_t Prefilter::expand(byte_view input, byte_span output) {
  byte_span room = output;
  for (const uint8_t byte : input) {
    if (!step(byte, room)) {
      state_ = state::broken;
      return 0;
    }
  }
  return output.size() - room.size();
}

inline bool Prefilter::step(uint8_t byte, byte_span& output) {
  switch (state_) {
    case state::plain:
      if (byte != escape_) return emit(byte, output);
      state_ = state::escaped;
      return true;
    case state::escaped: return command(byte, output);
    case state::new_escape:
      escape_ = byte;
      state_ = state::plain;
      return true;
    case state::entry_count:
      remaining_ = byte;
      index_.reset();
      state_ = state::defining;
      return true;
    case state::defining: define(byte); return true;
    case state::broken: break;
  }
  ZUVO_LOG_CRITICAL(IMG_DECODER, ZUVO_ERR_FAILURE, "Prefilter ERROR: Bad state!");
  return false;
}

inline bool Prefilter::emit(uint8_t code, byte_span& output) const {
  const entry& string = table_[code];
  // The test is for the full 17 bytes, even if the string is shorter, because that many are
  // written.
  if (output.size() >= max_length) {
    // A copy of fixed size is much the quickest; the next string overwrites the excess.
    std::ranges::copy(string.expansion, output.begin());
  } else if (output.size() >= string.length) {
    std::copy_n(string.expansion.begin(), string.length, output.begin());
  } else {
    ZUVO_LOG_CRITICAL(IMG_DECODER, ZUVO_ERR_FAILURE,
                      "Prefilter ERROR: Overwrote end of target memory buffer!");
    return false;
  }
  output = output.subspan(string.length);
  return true;
}

bool Prefilter::command(uint8_t code, byte_span& output) {
  if (code > last_sequential) {
    ZUVO_LOG_CRITICAL(IMG_DECODER, ZUVO_ERR_FAILURE, "Prefilter ERROR: Unknown escape code!");
    return false;
  }
  switch (code) {
    case literal_escape:
      if (!emit(escape_, output)) return false;
      state_ = state::plain;
      break;
    case restart_table: reset(); break;
    case change_escape: state_ = state::new_escape; break;
    default:
      sequential_ = code >= first_sequential;
      // Both ranges start at length 1: code 5 gives 5 - 3 + 1 = 3, and code 22 gives 22 - 20 + 1 =
      // 3. The highest code, 36, gives 17, which just fills an expansion.
      entry_length_ = code - (sequential_ ? first_sequential : first_indexed) + 1;
      state_ = state::entry_count;
  }
  return true;
}

void Prefilter::begin_entry(uint8_t index) {
  index_ = index;
  table_[index].length = entry_length_;
  filled_ = 0;
}

void Prefilter::define(uint8_t byte) {
  if (!index_) return begin_entry(byte);
  table_[*index_].expansion[filled_++] = byte;
  if (filled_ < entry_length_) return;

  // A count of 2 ends after the second entry. A count of 0 is never decremented, so a sequential
  // definition then goes on until it passes entry 255.
  if (remaining_ != 0 && --remaining_ == 0) {
    state_ = state::plain;
  } else if (!sequential_) {
    index_.reset();
  } else if (*index_ + 1u < table_.size()) {
    begin_entry(*index_ + 1);
  } else {
    // The exception skips the assignment in expand, so the state must be set before the throw.
    state_ = state::broken;
    fail_slice(decode_error::invalid_value);
  }
}

}  // namespace zarko
