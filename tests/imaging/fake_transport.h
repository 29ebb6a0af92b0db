// The network as the imaging manager sees it, played by the test: what it sends is kept, what it
// receives is queued by hand, and each control channel's events are raised by hand.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "imaging/transport.h"
#include "testbed/session/support.h"
#include "transport/media/frame.h"

namespace zarko::test {

class fake_link final : public img_control_link {
 public:
  eZUVO_ERR connect(control_cback callback) override {
    const std::scoped_lock lock{mutex_};
    callback_ = std::move(callback);
    ++connects_;
    return ZUVO_SUCCESS;
  }

  eZUVO_ERR disconnect() override {
    const std::scoped_lock lock{mutex_};
    ++disconnects_;
    return ZUVO_SUCCESS;
  }

  eZUVO_ERR send(byte_view apdu) override {
    const std::scoped_lock lock{mutex_};
    if (send_status_ == ZUVO_SUCCESS) sent_.emplace_back(apdu.begin(), apdu.end());
    changed_.notify_all();
    return send_status_;
  }

  // What does not fit stays for the next call, or for the flush.
  eZUVO_ERR receive(byte_span buffer, uint32_t& copied, uint32_t& remaining) override {
    const std::scoped_lock lock{mutex_};
    copied = remaining = 0;
    if (inbox_.empty()) return ZUVO_ERR_NO_BUFFER;
    bytes& front = inbox_.front();
    copied = static_cast<uint32_t>(std::min(front.size(), buffer.size()));
    std::copy_n(front.begin(), copied, buffer.begin());
    front.erase(front.begin(), front.begin() + copied);
    remaining = static_cast<uint32_t>(front.size());
    if (front.empty()) inbox_.pop_front();
    return ZUVO_SUCCESS;
  }

  void flush() override {
    const std::scoped_lock lock{mutex_};
    if (!inbox_.empty()) inbox_.pop_front();
  }

  // ---- The test's side

  void raise(uint32_t events) {
    control_cback callback;
    {
      const std::scoped_lock lock{mutex_};
      callback = callback_;
    }
    ASSERT_TRUE(callback);
    callback(0, events);
  }

  void deliver(const bytes& apdu, uint32_t rx_data_event) {
    {
      const std::scoped_lock lock{mutex_};
      inbox_.push_back(apdu);
    }
    raise(rx_data_event);
  }

  // The next APDU that the manager sends, or nothing after the test's patience.
  std::optional<bytes> next_sent() {
    std::unique_lock lock{mutex_};
    if (!changed_.wait_for(lock, patience, [this] { return !sent_.empty(); })) return std::nullopt;
    bytes apdu = std::move(sent_.front());
    sent_.pop_front();
    return apdu;
  }

  // Whether the manager sent nothing in the meantime.
  bool nothing_sent() {
    const std::scoped_lock lock{mutex_};
    return sent_.empty();
  }

  void set_send_status(eZUVO_ERR status) {
    const std::scoped_lock lock{mutex_};
    send_status_ = status;
  }

  int connects() {
    const std::scoped_lock lock{mutex_};
    return connects_;
  }

  int disconnects() {
    const std::scoped_lock lock{mutex_};
    return disconnects_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  control_cback callback_;
  int connects_ = 0;
  int disconnects_ = 0;
  eZUVO_ERR send_status_ = ZUVO_SUCCESS;
  std::deque<bytes> sent_;
  std::deque<bytes> inbox_;
};

class fake_transport final : public img_transport {
 public:
  img_control_link& fcc() override { return fcc_link; }
  img_control_link& ufcc() override { return ufcc_link; }

  eZUVO_ERR set_tx_service(media_tx_service) override { return ZUVO_SUCCESS; }
  eZUVO_ERR set_rx_service(media_rx_service service) override {
    rx_service = std::move(service);
    return ZUVO_SUCCESS;
  }
  eZUVO_ERR set_mtu_callback(media_mtu_callback) override { return ZUVO_SUCCESS; }

  void set_slice_callback(std::function<void()> callback) override {
    const std::scoped_lock lock{mutex_};
    slice_callback_ = std::move(callback);
  }
  // Slices that are "held" count as queued but cannot be taken, as if they were still arriving.
  uint32_t queued_slices() override {
    const std::scoped_lock lock{mutex_};
    return held_slices_ + static_cast<uint32_t>(slices_.size());
  }
  desc_ptr receive_slice() override {
    const std::scoped_lock lock{mutex_};
    if (slices_.empty()) return nullptr;
    desc_ptr slice = std::move(slices_.front());
    slices_.pop_front();
    return slice;
  }
  eZUVO_ERR resend_packet(uint16_t) override { return ZUVO_SUCCESS; }
  uint32_t smoothed_rtt_ms() override { return 10; }

  void hold_slices(uint32_t count) {
    std::function<void()> callback;
    {
      const std::scoped_lock lock{mutex_};
      held_slices_ = count;
      callback = slice_callback_;
    }
    if (callback) callback();
  }

  // As the receive path hands a packet to the image service, and queues what that delivers.
  void receive_packet(desc_ptr packet) {
    desc_ptr slice;
    uint32_t lost = 0;
    ASSERT_OK(rx_service(std::move(packet), slice, lost));
    while (slice) {
      std::function<void()> callback;
      {
        const std::scoped_lock lock{mutex_};
        slices_.push_back(std::move(slice));
        callback = slice_callback_;
      }
      if (callback) callback();
      ASSERT_OK(rx_service(nullptr, slice, lost));
    }
  }

  fake_link fcc_link;
  fake_link ufcc_link;
  media_rx_service rx_service;

 private:
  std::mutex mutex_;
  std::function<void()> slice_callback_;
  uint32_t held_slices_ = 0;
  std::deque<desc_ptr> slices_;
};

// An image packet as the transport hands it to the receive service: its frame header before the
// payload that it describes.
inline desc_ptr image_packet_desc(uint16_t seq_num, uint32_t word0, uint32_t word1,
                                  byte_view payload = bytes(8)) {
  desc_ptr desc = zuvo_desc_malloc(media_frame_hdr_size + payload.size());
  write_protocol_hdr(frame_of(*desc), {.media_chan = ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING,
                                       .flags = packet_sequenced,
                                       .seq_num = seq_num,
                                       .word0 = word0,
                                       .word1 = word1});
  desc->data_start = desc->buffer_start + media_frame_hdr_size;
  desc->resize(payload.size());
  std::ranges::copy(payload, desc->data_start);
  desc->chain_length = static_cast<uint16_t>(payload.size());
  return desc;
}

}  // namespace zarko::test
