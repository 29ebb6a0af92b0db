// The lossless colour bytes of a strip are one stream that runs on from slice to slice, either
// stored or through zlib. Each slice's piece of a zlib stream ends at a sync flush, and travels
// without the four bytes that close one.
//
// The client makes only decompressors. One thread at a time uses any of these.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/bytes.h"

struct z_stream_s;

namespace zarko {

class StreamDecompressor {
 public:
  virtual ~StreamDecompressor() = default;
  virtual void reset() = 0;

  // Gives the bytes produced, also after an error, which is logged and lasts until a reset.
  virtual size_t decompress(byte_view input, byte_span output) = 0;

  // Since the last reset. Bytes that a broken stream produced may be wrong.
  virtual bool failed() const { return false; }
};

class NullStreamDecompressor final : public StreamDecompressor {
 public:
  void reset() override {}
  size_t decompress(byte_view input, byte_span output) override;
};

class ZlibStreamDecompressor final : public StreamDecompressor {
 public:
  ZlibStreamDecompressor();
  ~ZlibStreamDecompressor() override;
  void reset() override;
  size_t decompress(byte_view input, byte_span output) override;
  bool failed() const override { return failed_; }

 private:
  std::unique_ptr<z_stream_s> stream_;
  bool failed_ = false;
};

class StreamCompressor {
 public:
  virtual ~StreamCompressor() = default;
  virtual void reset() = 0;

  // Gives the length of the piece to send.
  virtual size_t compress(byte_view input, byte_span output) = 0;

  int64_t bytes_saved() const { return bytes_saved_; }

 protected:
  int64_t bytes_saved_ = 0;
};

// The output needs room for the piece and the four bytes after it; if it has none, the piece is
// empty and the stream must be reset.
class ZlibStreamCompressor final : public StreamCompressor {
 public:
  explicit ZlibStreamCompressor(int level);
  ~ZlibStreamCompressor() override;
  void reset() override;
  size_t compress(byte_view input, byte_span output) override;

 private:
  std::unique_ptr<z_stream_s> stream_;
};

// Stores. With count_savings it also works out what zlib would have saved.
class NullStreamCompressor final : public StreamCompressor {
 public:
  NullStreamCompressor(bool count_savings, int level);
  void reset() override;
  size_t compress(byte_view input, byte_span output) override;

 private:
  std::unique_ptr<ZlibStreamCompressor> counter_;
};

}  // namespace zarko
