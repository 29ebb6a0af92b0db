// Joins an SCP instance to its media channel.
#include "transport/control/control_service.h"

#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "transport/media/control_block.h"
#include "transport/media/queue.h"
#include "transport/media/zarko_data.h"

namespace zarko {
namespace {

constexpr uint32_t invite_timeout_ms = 30'000;
constexpr uint32_t invite_repeat_ms = 500;
constexpr uint32_t mtu_unknown = 65535;
constexpr uint32_t packets_waiting = 0x1;

void require(eZUVO_ERR status) { ZUVO_ASSERT(status == ZUVO_SUCCESS); }

// Once the transport has ended, a handshake under way would otherwise wait out its whole time-out
// for an answer that cannot come, and hold up the reset of the manager that began it.
void end_handshakes(uint32_t /*pri*/, void* scp, eZUVO_ZARKO_DATA_EVENT event,
                    std::optional<eZUVO_DISCONNECT_CAUSE> /*cause*/) {
  constexpr uint32_t transport_ended =
      ZUVO_ZARKO_DATA_EVENT_RESET | ZUVO_ZARKO_DATA_EVENT_LOST | ZUVO_ZARKO_DATA_EVENT_CLOSED;
  if (event & transport_ended) zuvo_scp_link_closed(*static_cast<sZUVO_SCP_INSTANCE*>(scp));
}

}  // namespace

eZUVO_ERR control_service::init() {
  if (scp_) return ZUVO_ERR_NOT_READY;
  require(zuvo_scp_create(
      scp_, {.is_client = zuvo_device_is_client,
             .unreliable = traits_.unreliable,
             .max_apdu = traits_.largest_apdu,
             .invite_timeout_ms = invite_timeout_ms,
             .invite_repeat_ms = traits_.unreliable ? invite_repeat_ms : 0,
             .segment_out = [this](desc_ptr segment) { segment_out(std::move(segment)); }}));
  set_mtu(traits_.initial_mtu);
  require(zuvo_mgmt_zarko_data_register_event_mtu_cback(
      [this](uint32_t /*pri*/, uint32_t mtu) { set_mtu(mtu); }));
  require(zuvo_mgmt_zarko_data_register_event_cback(media_pri, end_handshakes, scp_));

  chan_handle_ = zuvo_zarko_data_get_chan_handle(traits_.media_chan);
  require(register_rx_callback(chan_handle_, [this](bool became_non_empty) {
    if (became_non_empty) zuvo_rtos_event_set(received_, packets_waiting);
  }));
  zuvo_rtos_thread_create(
      {.name = traits_.thread_name, .stack_size = 2048, .entry = [this] { thread_entry(); }});
  return ZUVO_SUCCESS;
}

eZUVO_ERR control_service::connect(uint32_t user, uint32_t pri, control_cback callback) {
  if (const eZUVO_ERR status = check(user, pri)) return status;
  if (traits_.log_connect) traits_.log_connect(user, pri, &callback);
  return zuvo_scp_sess_connect(
      *scp_, user, pri,
      [this, pri, callback = std::move(callback)](eZUVO_SCP_CBACK_EVENT event, uint32_t length) {
        if (event == ZUVO_SCP_CBACK_RX_DATA && traits_.log_apdu)
          traits_.log_apdu(length, &callback);
        if (callback) callback(pri, to_user_event(event));
      });
}

eZUVO_ERR control_service::disconnect(uint32_t user, uint32_t pri) {
  if (const eZUVO_ERR status = check(user, pri)) return status;
  return zuvo_scp_sess_reset(*scp_, user, pri);
}

eZUVO_ERR control_service::send(uint32_t user, uint32_t pri, byte_view apdu, uint32_t& sent) {
  sent = 0;
  if (apdu.size() > traits_.largest_apdu) return ZUVO_ERR_INVALID_PARAM;
  if (mtu_ == mtu_unknown) return ZUVO_ERR_NOT_READY;
  if (const eZUVO_ERR status = check(user, pri)) return status;
  return zuvo_scp_data_send(*scp_, user, pri, apdu, sent);
}

eZUVO_ERR control_service::receive(uint32_t user, uint32_t pri, byte_span buffer, uint32_t& copied,
                                   uint32_t& remaining) {
  copied = remaining = 0;
  if (const eZUVO_ERR status = check(user, pri)) return status;
  return zuvo_scp_data_receive(*scp_, user, pri, buffer, copied, remaining);
}

eZUVO_ERR control_service::apdu_flush(uint32_t user, uint32_t pri) {
  if (const eZUVO_ERR status = check(user, pri)) return status;
  return zuvo_scp_apdu_flush(*scp_, user, pri);
}

eZUVO_ERR control_service::check(uint32_t user, uint32_t pri) const {
  if (user >= traits_.user_types || pri >= scp_pri_count) return ZUVO_ERR_INVALID_PARAM;
  return scp_ ? ZUVO_SUCCESS : ZUVO_ERR_NOT_READY;
}

uint32_t control_service::to_user_event(eZUVO_SCP_CBACK_EVENT event) const {
  switch (event) {
    case ZUVO_SCP_CBACK_RX_DATA: return traits_.events.rx_data;
    case ZUVO_SCP_CBACK_OPEN: return traits_.events.open;
    case ZUVO_SCP_CBACK_OPEN_TIMEOUT: return traits_.events.open_timeout;
    case ZUVO_SCP_CBACK_RESET: return traits_.events.reset;
  }
  ZUVO_FATAL();
}

void control_service::set_mtu(uint32_t mtu) {
  mtu_ = mtu;
  zuvo_scp_mtu_set(*scp_, mtu);
}

void control_service::segment_out(desc_ptr segment) {
  if (traits_.unreliable) {
    sZUVO_ZARKO_DATA_QUEUE& queue = zuvo_zarko_data_get_tx_queue(chan_handle_);
    if (zuvo_mgmt_zarko_data_queue_free(queue) == 0 && zuvo_mgmt_zarko_data_queue_get(queue)) {
      ZUVO_LOG(traits_.log_module, ZUVO_EVENT_LEVEL_ERROR, ZUVO_SUCCESS,
               "ufcc_scp_seg_out: culling head of queue");
    }
  }
  zuvo_zarko_data_send(chan_handle_, std::move(segment), 0);
}

// A packet that SCP rejects has been logged and released there.
void control_service::thread_entry() {
  for (;;) {
    event_take(received_, packets_waiting);
    while (desc_ptr packet = zuvo_zarko_data_recv(chan_handle_)) {
      zuvo_scp_rx_pkt_process(*scp_, std::move(packet));
    }
  }
}

}  // namespace zarko
