// The stream compressors and decompressors.

#include "decoder/stream/compression.h"

#define ZLIB_CONST
#include <zlib.h>

#include <array>
#include <new>

#include "runtime/event_log.h"
#include "runtime/fatal.h"

namespace zarko {
namespace {

// A zlib sync flush ends with these four bytes. The compressor leaves them out of its count, and
// the decompressor feeds them back in.
constexpr std::array<uint8_t, 4> sync_marker{0x00, 0x00, 0xFF, 0xFF};

// Input that does not fit is cut off; the caller can tell only by comparing the count with the
// input's size.
size_t copy_what_fits(byte_view input, byte_span output) {
  const size_t count = std::min(input.size(), output.size());
  std::copy_n(input.begin(), count, output.begin());
  return count;
}

// zlib keeps the pointer and copies nothing, so the bytes must stay in place until the call that
// uses them returns. The length must fit in uInt.
void set_input(z_stream& stream, byte_view input) {
  stream.next_in = input.data();
  stream.avail_in = static_cast<uInt>(input.size());
}

void set_output(z_stream& stream, byte_span output) {
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
}

}  // namespace

size_t NullStreamDecompressor::decompress(byte_view input, byte_span output) {
  return copy_what_fits(input, output);
}

// make_unique zeroes the z_stream, and null allocator fields make zlib use its own. The struct
// must then stay at one address, because zlib's state points back to it.
ZlibStreamDecompressor::ZlibStreamDecompressor() : stream_(std::make_unique<z_stream>()) {
  if (inflateInit(stream_.get()) != Z_OK) throw std::bad_alloc{};
}

ZlibStreamDecompressor::~ZlibStreamDecompressor() { inflateEnd(stream_.get()); }

// The next input must begin a new zlib stream, as the history is gone. decompress only sets
// failed_; it is cleared here.
void ZlibStreamDecompressor::reset() {
  inflateReset(stream_.get());
  failed_ = false;
}

size_t ZlibStreamDecompressor::decompress(byte_view input, byte_span output) {
  set_output(*stream_, output);
  for (const byte_view part : {input, byte_view{sync_marker}}) {
    // Without input or room, inflate can return Z_BUF_ERROR, which would count as a failure below.
    if (part.empty() || stream_->avail_out == 0) continue;
    set_input(*stream_, part);
    if (const int result = inflate(stream_.get(), Z_SYNC_FLUSH); result != Z_OK) {
      ZUVO_LOG_ERROR(IMG_COMMON, ZUVO_ERR_FAILURE, "ZlibStreamDecompressor: Decompress failed: %s",
                     stream_->msg ? stream_->msg : zError(result));
      // A stream that the server closed holds what it says; nothing more can follow it.
      failed_ |= result != Z_STREAM_END;
      break;
    }
  }
  // After an error this still counts the bytes that were written before it.
  return output.size() - stream_->avail_out;
}

ZlibStreamCompressor::ZlibStreamCompressor(int level) : stream_(std::make_unique<z_stream>()) {
  ZUVO_ASSERT(deflateInit(stream_.get(), level) == Z_OK);
}

ZlibStreamCompressor::~ZlibStreamCompressor() { deflateEnd(stream_.get()); }

void ZlibStreamCompressor::reset() { deflateReset(stream_.get()); }

// Zero stands for failure as well as for empty input. The output needs room for the marker and at
// least one spare byte, since a full one is refused.
size_t ZlibStreamCompressor::compress(byte_view input, byte_span output) {
  if (input.empty()) return 0;
  set_input(*stream_, input);
  set_output(*stream_, output);
  // A full output may mean that the flush is incomplete.
  if (deflate(stream_.get(), Z_SYNC_FLUSH) != Z_OK || stream_->avail_out == 0) return 0;
  // If 60 of 100 bytes are left, 40 were written and 36 are reported; the marker lies just behind
  // them.
  return output.size() - stream_->avail_out - sync_marker.size();
}

NullStreamCompressor::NullStreamCompressor(bool count_savings, int level) {
  if (count_savings) counter_ = std::make_unique<ZlibStreamCompressor>(level);
  ZUVO_LOG_INFO(
      IMG_COMMON,
      "NullStreamCompressor: Creation. create_number_of_bytes_saved_in_compression: %d Compression level: %d",
      count_savings, level);
}

void NullStreamCompressor::reset() {
  if (counter_) counter_->reset();
}

size_t NullStreamCompressor::compress(byte_view input, byte_span output) {
  // The counter uses the output as scratch space, so it must run before the copy that overwrites
  // it.
  const size_t compressed = counter_ ? counter_->compress(input, output) : 0;
  if (output.size() < input.size()) {
    ZUVO_LOG_ERROR(IMG_COMMON, ZUVO_ERR_NO_ROOM,
                   "NullStreamCompressor: Output buffer too small. in: %d out: %d",
                   static_cast<int>(input.size()), static_cast<int>(output.size()));
  }
  const size_t copied = copy_what_fits(input, output);
  // Signed, because small input can grow: 10 bytes that compress to 18 add -8.
  if (counter_) bytes_saved_ += static_cast<int64_t>(copied) - static_cast<int64_t>(compressed);
  return copied;
}

}  // namespace zarko
