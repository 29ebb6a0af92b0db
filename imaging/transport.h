// All that the imaging manager asks of the network: its user on each of two control channels, and
// media channel 2. transport/control/control_channels.h and transport/media/zarko_data.h say how
// each call behaves.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/bytes.h"
#include "runtime/desc.h"
#include "transport/control/control_service.h"
#include "transport/media/zarko_data.h"

namespace zarko {

class img_control_link {
 public:
  virtual ~img_control_link() = default;

  virtual eZUVO_ERR connect(control_cback callback) = 0;
  virtual eZUVO_ERR disconnect() = 0;
  // A failure unless all of it was taken.
  virtual eZUVO_ERR send(byte_view apdu) = 0;
  virtual eZUVO_ERR receive(byte_span buffer, uint32_t& copied, uint32_t& remaining) = 0;
  virtual void flush() = 0;
};

class img_transport {
 public:
  virtual ~img_transport() = default;

  virtual img_control_link& fcc() = 0;
  virtual img_control_link& ufcc() = 0;

  virtual eZUVO_ERR set_tx_service(media_tx_service service) = 0;
  virtual eZUVO_ERR set_rx_service(media_rx_service service) = 0;
  virtual eZUVO_ERR set_mtu_callback(media_mtu_callback callback) = 0;

  // The channel's receive queue, whose entries are whole slices.
  virtual void set_slice_callback(std::function<void()> callback) = 0;
  virtual uint32_t queued_slices() = 0;
  virtual desc_ptr receive_slice() = 0;

  virtual eZUVO_ERR resend_packet(uint16_t seq_num) = 0;
  virtual uint32_t smoothed_rtt_ms() = 0;
};

img_transport& media_img_transport();

}  // namespace zarko
