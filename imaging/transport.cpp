// The imaging manager's place in the media transport.
#include "imaging/transport.h"

#include "runtime/immortal.h"
#include "transport/control/control_channels.h"

namespace zarko {
namespace {

constexpr auto channel_id = ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING;
constexpr uint32_t only_pri = 0;

// Binds one user and one channel's five functions at compile time, so a single class serves both
// control channels. It has no data members: whatever state a connection has lies behind those
// functions.
template <auto User, auto Connect, auto Disconnect, auto Send, auto Receive, auto Flush>
class control_user final : public img_control_link {
 public:
  eZUVO_ERR connect(control_cback callback) override {
    return Connect(User, only_pri, std::move(callback));
  }
  eZUVO_ERR disconnect() override { return Disconnect(User, only_pri); }
  eZUVO_ERR send(byte_view apdu) override {
    uint32_t sent = 0;
    if (const eZUVO_ERR status = Send(User, only_pri, apdu, sent)) return status;
    // A short send counts as a failure: if 40 of 100 bytes were taken, the caller gets
    // ZUVO_ERR_NO_BUFFER and is not told the 40.
    return sent == apdu.size() ? ZUVO_SUCCESS : ZUVO_ERR_NO_BUFFER;
  }
  eZUVO_ERR receive(byte_span buffer, uint32_t& copied, uint32_t& remaining) override {
    return Receive(User, only_pri, buffer, copied, remaining);
  }
  void flush() override { Flush(User, only_pri); }
};

class media_transport final : public img_transport {
 public:
  img_control_link& fcc() override { return fcc_; }
  img_control_link& ufcc() override { return ufcc_; }

  eZUVO_ERR set_tx_service(media_tx_service service) override {
    return register_tx_service(channel_id, std::move(service));
  }
  eZUVO_ERR set_rx_service(media_rx_service service) override {
    return register_rx_service(channel_id, std::move(service));
  }
  // Unlike the two services above, this registration names no channel.
  eZUVO_ERR set_mtu_callback(media_mtu_callback callback) override {
    return zuvo_mgmt_zarko_data_register_event_mtu_cback(std::move(callback));
  }

  // An empty function takes the callback away. The transport passes its callback a bool, which the
  // wrapper drops because the interface promises a call without arguments.
  void set_slice_callback(std::function<void()> callback) override {
    if (callback) {
      register_rx_callback(handle(), [callback = std::move(callback)](bool) { callback(); });
    } else {
      deregister_rx_callback(handle());
    }
  }
  uint32_t queued_slices() override { return zuvo_zarko_data_get_queue_status(handle()).rx_used; }
  desc_ptr receive_slice() override { return zuvo_zarko_data_recv(handle()); }

  eZUVO_ERR resend_packet(uint16_t seq_num) override {
    return zuvo_mgmt_zarko_data_retrans_img_pkt(seq_num);
  }
  uint32_t smoothed_rtt_ms() override {
    return zuvo_mgmt_zarko_data_get_statistics().smoothed_rtt_ms;
  }

 private:
  // Looked up for each call and not kept, so no handle is stored here that could go stale.
  static int32_t handle() { return zuvo_zarko_data_get_chan_handle(channel_id); }

  control_user<ZUVO_MGMT_FCC_USER_IMG, zuvo_mgmt_fcc_connect, zuvo_mgmt_fcc_disconnect,
               zuvo_mgmt_fcc_send, zuvo_mgmt_fcc_receive, zuvo_mgmt_fcc_apdu_flush>
      fcc_;
  control_user<ZUVO_MGMT_UFCC_USER_IMG, zuvo_mgmt_ufcc_connect, zuvo_mgmt_ufcc_disconnect,
               zuvo_mgmt_ufcc_send, zuvo_mgmt_ufcc_receive, zuvo_mgmt_ufcc_apdu_flush>
      ufcc_;
};

}  // namespace

// Built on the first call. C++ initialises a local static once even if several threads arrive
// together, so all callers share one transport.
img_transport& media_img_transport() {
  static immortal<media_transport> transport;
  return *transport;
}

}  // namespace zarko
