// The queues through which image packets reach the decoder, and leave an encoder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "decoder/services.h"
#include "runtime/bytes.h"
#include "runtime/desc.h"
#include "runtime/rtos/sync.h"

namespace zarko {

struct sZUVO_IMG_DECODER_PACKET {
  uint64_t tag = 0;
  byte_view payload;
};

// The packets of one received slice, in order. They stay in place until this is destroyed or freed.
class slice_packets {
 public:
  slice_packets() = default;
  explicit slice_packets(desc_ptr chain) : chain_(std::move(chain)), next_(chain_.get()) {}

  // None after the last, however often it is asked.
  std::optional<sZUVO_IMG_DECODER_PACKET> get_next_packet();

  void FreePackets();

 private:
  desc_ptr chain_;
  const sZUVO_DESC* next_ = nullptr;
};

// The receiving queue. It announces each slice to the imaging manager from the transport's receive
// thread; everything else happens on "mgmt_img".
class cVRDMA_PACKET_QUEUE {
 public:
  explicit cVRDMA_PACKET_QUEUE(image_channel& channel) : channel_(channel) {}
  cVRDMA_PACKET_QUEUE(const cVRDMA_PACKET_QUEUE&) = delete;
  cVRDMA_PACKET_QUEUE& operator=(const cVRDMA_PACKET_QUEUE&) = delete;
  ~cVRDMA_PACKET_QUEUE() { channel_.set_slice_callback({}); }

  void attach(std::function<bool()> post_slice_ready);

  uint32_t queued_slices() { return channel_.queued_slices(); }
  std::optional<slice_packets> take_slice();

 private:
  void slice_ready();

  image_channel& channel_;

  sZUVO_RTOS_MUTEX mutex_ = zuvo_rtos_mutex_create("vrdma_packetq_mutex");  // guards the next two
  std::function<bool()> post_slice_ready_;
  int owed_ = 0;  // announcements that found no room, and go out with the next slice's
};

// The sending queue, for an encoder; the client makes none. One thread uses it.
class cVWDMA_PACKET_QUEUE {
 public:
  static constexpr size_t buffer_size = 1514;

  // Sends a packet on the imaging channel, with its tag as the media context.
  using sender = std::function<eZUVO_ERR(desc_ptr packet, uint64_t tag)>;

  explicit cVWDMA_PACKET_QUEUE(sender send) : send_(std::move(send)) {}

  // Room for the next packet; empty when the pool has none.
  byte_span get_buffer();

  // Sends the start of that buffer.
  eZUVO_ERR put_packet(size_t length, uint64_t tag);

 private:
  sender send_;
  desc_ptr buffer_;
};

}  // namespace zarko
