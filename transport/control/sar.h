// Segmentation and reassembly: cuts an APDU into segments that fit a media packet, and puts them
// together again. A segment is the caller's header, then this one, then a piece of the APDU:
//
//   0  u32  length of the whole APDU      (big-endian)
//   4  u16  length of this piece
//   6  u8   sar_segment_type
//   7  u8   reserved
//
// Received pieces stay in the descriptors they came in, so nothing is allocated. Nothing here takes
// a lock: SCP calls with its channel's mutex held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "runtime/bytes.h"
#include "runtime/desc.h"
#include "runtime/status.h"

namespace zarko {

inline constexpr uint32_t sar_header_size = 8;

// A received byte can hold any value.
enum class sar_segment_type : uint8_t { first = 1, middle = 2, last = 3, only = 4 };

struct sar_segment {
  uint32_t apdu_length;
  sar_segment_type type;
  byte_view data;
};

// What follows the caller's header; none if it is shorter than its own header says.
std::optional<sar_segment> parse_sar_segment(byte_view bytes);

// Takes a finished segment. A failure stops the APDU there.
using sar_segment_out = std::function<eZUVO_ERR(desc_ptr segment)>;

// `mtu` counts both headers. `sent` is the APDU bytes handed out: when the descriptors run out it
// falls short, and the result is still success.
eZUVO_ERR zuvo_sar_segment(byte_view apdu, uint32_t mtu, byte_view user_header,
                           const sar_segment_out& segment_out, uint32_t& sent);

// Descriptors in order of arrival, linked through themselves.
class desc_fifo {
 public:
  bool empty() const { return !head_; }
  sZUVO_DESC& front() { return *head_; }
  sZUVO_DESC& back() { return *tail_; }

  void push(desc_ptr single);
  void take_all(desc_fifo& other);
  void pop() { head_ = desc_split_after(*head_); }
  void clear() { head_.reset(); }

 private:
  desc_ptr head_;
  sZUVO_DESC* tail_ = nullptr;  // meaningful while there is a head
};

// The receiving side of one channel. Each held descriptor describes a piece of an APDU, and its
// user word counts the bytes of that APDU which follow the piece; so 0 marks an APDU's end.
struct sZUVO_SAR_INSTANCE {
  uint32_t largest_apdu = 0;
  desc_fifo complete;
  desc_fifo assembling;  // empty while waiting for a first segment
  uint32_t assembling_length = 0;
};

inline sZUVO_SAR_INSTANCE zuvo_sar_open(uint32_t largest_apdu) { return {largest_apdu}; }

// Feeds one received segment, which starts with `header_length` bytes of the caller's. `completed`
// is the length of the APDU that it completes, if it does. ZUVO_ERR_FAILURE when the segment is out
// of order or malformed: it is dropped, and so is the APDU being assembled.
eZUVO_ERR zuvo_sar_reassemble(sZUVO_SAR_INSTANCE& sar, desc_ptr packet, uint32_t header_length,
                              std::optional<uint32_t>& completed);

// Copies out the oldest complete APDU, or as much as fits; the next call goes on with the
// `remaining` bytes. ZUVO_ERR_NO_BUFFER when there is none.
eZUVO_ERR zuvo_sar_retrieve(sZUVO_SAR_INSTANCE& sar, byte_span buffer, uint32_t& copied,
                            uint32_t& remaining);

inline bool zuvo_sar_apdu_check(const sZUVO_SAR_INSTANCE& sar) { return !sar.complete.empty(); }

// Drops what is left of the oldest complete APDU. ZUVO_ERR_NO_BUFFER when there is none.
eZUVO_ERR zuvo_sar_apdu_flush(sZUVO_SAR_INSTANCE& sar);

// Drops every complete APDU and the one being assembled.
void zuvo_sar_all_flush(sZUVO_SAR_INSTANCE& sar);

}  // namespace zarko
