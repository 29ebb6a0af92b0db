// The buffers that carry one message each through the secure channel, in both directions. Their
// number is what bounds the memory a peer can make us hold.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "runtime/bytes.h"
#include "runtime/rtos.h"

namespace zarko {

inline constexpr size_t scnet_frame_header_size = 8;
inline constexpr size_t scnet_max_apdu_size = 4096;
inline constexpr size_t scnet_message_area_size = scnet_frame_header_size + scnet_max_apdu_size;

struct sZUVO_SCDAT_DATA_BUF {
  std::array<uint8_t, scnet_message_area_size> area{};
  size_t length = 0;  // an SSIG frame with its header, or an HTTP message
  size_t offset = 0;  // bytes of a received APDU that its reader has had already

  byte_view message() const { return byte_view{area}.first(length); }
};

// Any thread may get and release blocks. The pool must outlive them.
class block_pool {
 public:
  struct releaser {
    block_pool* pool = nullptr;
    void operator()(sZUVO_SCDAT_DATA_BUF* block) const { pool->release(block); }
  };
  using block_ptr = std::unique_ptr<sZUVO_SCDAT_DATA_BUF, releaser>;

  explicit block_pool(size_t count) : free_{count} {}

  // Null when all blocks are in use. Then `when_free`, if given, is called once, by the thread
  // that next releases a block.
  block_ptr get(void (*when_free)() = nullptr);

 private:
  void release(sZUVO_SCDAT_DATA_BUF* block);

  sZUVO_RTOS_MUTEX mutex_ = zuvo_rtos_mutex_create("scdat_data_buf_pool");
  size_t free_;
  void (*when_free_)() = nullptr;
};

using block_ptr = block_pool::block_ptr;

}  // namespace zarko
