// The receiving and the sending packet queue.

#include "decoder/stream/packet_queue.h"

#include "runtime/event_log.h"

namespace zarko {

// A received slice is a chain of descriptors, which slice_packets owns and walks up to the one
// marked last. The receiving queue announces slices through a callback and hands over their chains
// when asked. The sending queue keeps one buffer, which get_buffer allocates at need and
// put_packet trims and gives away.
std::optional<sZUVO_IMG_DECODER_PACKET> slice_packets::get_next_packet() {
  if (!next_) return std::nullopt;
  const sZUVO_IMG_DECODER_PACKET packet{next_->context(), next_->data()};
  next_ = next_->is_last() ? nullptr : next_->next;
  return packet;
}

void slice_packets::FreePackets() {
  next_ = nullptr;
  sZUVO_DESC* const chain = chain_.release();
  if (!chain) return;
  if (const eZUVO_ERR status = zuvo_desc_put(chain); status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(IMG_COMMON, status, "FreePackets: Packets with slice handle 0x%p are not freed",
                   static_cast<void*>(chain));
  }
}

void cVRDMA_PACKET_QUEUE::attach(std::function<bool()> post_slice_ready) {
  {
    std::scoped_lock lock{mutex_};
    post_slice_ready_ = std::move(post_slice_ready);
    // The state is complete before the channel can call slice_ready, and the lock is released
    // before the channel is called.
    owed_ = 0;
  }
  channel_.set_slice_callback([this] { slice_ready(); });
}

void cVRDMA_PACKET_QUEUE::slice_ready() {
  std::scoped_lock lock{mutex_};
  if (!post_slice_ready_) return;
  // A failed post leaves its announcement counted: after two failures owed_ is 2, so the next
  // slice tries three posts.
  for (++owed_; owed_ > 0; --owed_) {
    if (!post_slice_ready_()) {
      ZUVO_LOG_INFO(IMG_COMMON, "Failed to queue SLICE_READY_EVENT (count = %d)", owed_);
      return;
    }
  }
}

std::optional<slice_packets> cVRDMA_PACKET_QUEUE::take_slice() {
  desc_ptr chain = channel_.receive_slice();
  if (!chain) return std::nullopt;
  return slice_packets{std::move(chain)};
}

byte_span cVWDMA_PACKET_QUEUE::get_buffer() {
  if (!buffer_) buffer_ = zuvo_desc_malloc(buffer_size);
  return buffer_ ? buffer_->data() : byte_span{};
}

eZUVO_ERR cVWDMA_PACKET_QUEUE::put_packet(size_t length, uint64_t tag) {
  if (!buffer_) return ZUVO_ERR_NO_BUFFER;
  if (length > buffer_size) return ZUVO_ERR_INVALID_PARAM;
  buffer_->resize(length);
  buffer_->chain_length = static_cast<uint16_t>(length);
  // The move gives up the buffer, so the next packet needs another get_buffer. A refused length
  // keeps it.
  return send_(std::move(buffer_), tag);
}

}  // namespace zarko
