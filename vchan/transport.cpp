// The reliable transport is a fourth control service beside fcc, ufcc and hdc; the unreliable one
// frames datagrams on media channel 7 by itself.
#include "vchan/transport.h"

#include <atomic>

#include "pri/pri.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"
#include "transport/control/control_service.h"
#include "transport/media/zarko_data.h"

namespace zarko {
namespace {

constexpr uint32_t largest_apdu = vchan_max_apdu_size;
constexpr uint32_t initial_mtu = 1000;
constexpr uint32_t packets_waiting = 0x1;

immortal<control_service> reliable{control_service_traits{
    .media_chan = ZUVO_ZARKO_DATA_MEDIA_CHAN_VCHAN,
    .user_types = 1,
    .largest_apdu = largest_apdu,
    .initial_mtu = initial_mtu,
    .events = {ZUVO_VCHAN_TRANSPORT_EVENT_RX_DATA, ZUVO_VCHAN_TRANSPORT_EVENT_OPEN,
               ZUVO_VCHAN_TRANSPORT_EVENT_OPEN_TIMEOUT, ZUVO_VCHAN_TRANSPORT_EVENT_RESET},
    .event_name = "vchan_transport_event_flag",
    .thread_name = "vchan_transport_thread",
    .log_module = ZUVO_EVENT_CAT_MGMT_VCHAN,
}};

struct sZUVO_VCHAN_U_TRANSPORT {
  std::atomic<bool> initialised{false};
  std::atomic<uint32_t> mtu{vchan_mtu_unknown};
  sZUVO_VCHAN_APP* apps = nullptr;
  uint32_t num_pris = 0;
  int32_t chan_handle = no_chan_handle;
  sZUVO_RTOS_EVENT received = zuvo_rtos_event_create("vchan_u_transport_event");
};

immortal<sZUVO_VCHAN_U_TRANSPORT> unreliable;

// Drains the PRI's channel 7; each packet is checked and freed.
void process_rx_pkt(sZUVO_VCHAN_U_TRANSPORT& transport, uint32_t pri) {
  std::array<uint8_t, vchan_u_frame_header_size + vchan_max_u_payload> frame{};
  while (desc_ptr packet = zuvo_zarko_data_recv(transport.chan_handle)) {
    const size_t length = zuvo_desc_get_chain_length(*packet);
    if (length > frame.size()) {
      ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE,
                     "process_rx_udgrams: received unreliable datagram is too long (%d bytes)!",
                     static_cast<int>(length));
      continue;
    }
    const byte_span copy = byte_span{frame}.first(length);
    if (length > 0) zuvo_desc_copy_buffer(copy, packet->data_start);
    process_rx_udgram(transport.apps[pri], pri, copy);
  }
}

[[noreturn]] void vchan_unreliable_rx_thread_entry() {
  sZUVO_VCHAN_U_TRANSPORT& transport = *unreliable;
  for (;;) {
    event_take(transport.received, packets_waiting);
    // This system serves one PRI, whose channel has one handle.
    process_rx_pkt(transport, 0);
  }
}

void mgmt_vchan_u_transport_mtu_cback(uint32_t /*pri*/, uint32_t mtu) { unreliable->mtu = mtu; }

class transport_link final : public vchan_link {
 public:
  eZUVO_ERR send(uint32_t pri, byte_view apdu, uint32_t& sent) override {
    return mgmt_vchan_transport_send(vchan_user_type, pri, apdu, sent);
  }
  eZUVO_ERR send_unreliable(uint32_t pri, byte_view apdu) override {
    return u_transport_send(pri, apdu);
  }
  eZUVO_ERR unreliable_payload_limit(uint32_t pri, uint32_t& limit) override {
    return mgmt_vchan_u_transport_get_max_payload(pri, limit);
  }
};

immortal<transport_link> link;

}  // namespace

vchan_link& vchan_transport_link() { return *link; }

// ---- Reliable

eZUVO_ERR mgmt_vchan_transport_init() { return reliable->init(); }

eZUVO_ERR mgmt_vchan_transport_connect(uint32_t user_type, uint32_t pri,
                                       std::function<void(uint32_t, uint32_t)> callback) {
  ZUVO_LOG_DETAIL(MGMT_VCHAN, "scp_sess_connect user_type=%d scp_chan=%d pri=%d", user_type, 0,
                  pri);
  return reliable->connect(user_type, pri, std::move(callback));
}

eZUVO_ERR mgmt_vchan_transport_reset(uint32_t user_type, uint32_t pri) {
  if (user_type != vchan_user_type || pri >= zuvo_pri_get_max_supported()) {
    return ZUVO_ERR_INVALID_PARAM;
  }
  return reliable->disconnect(user_type, pri);
}

eZUVO_ERR mgmt_vchan_transport_receive(uint32_t user_type, uint32_t pri, byte_span buffer,
                                       uint32_t& length, uint32_t& truncated) {
  length = truncated = 0;
  if (user_type != vchan_user_type || pri >= zuvo_pri_get_max_supported()) {
    return ZUVO_ERR_INVALID_PARAM;
  }
  return reliable->receive(user_type, pri, buffer, length, truncated);
}

eZUVO_ERR mgmt_vchan_transport_send(uint32_t user_type, uint32_t pri, byte_view apdu,
                                    uint32_t& sent) {
  sent = 0;
  if (apdu.size() > largest_apdu) return ZUVO_ERR_INVALID_PARAM;
  if (apdu.data() == nullptr) return ZUVO_ERR_NULL_POINTER;
  if (user_type != vchan_user_type || pri >= zuvo_pri_get_max_supported()) {
    return ZUVO_ERR_INVALID_PARAM;
  }
  return reliable->send(user_type, pri, apdu, sent);
}

eZUVO_ERR mgmt_vchan_transport_apdu_flush(uint32_t user_type, uint32_t pri) {
  return reliable->apdu_flush(user_type, pri);
}

// ---- Unreliable

eZUVO_ERR mgmt_vchan_u_transport_init(sZUVO_VCHAN_APP* apps, uint32_t num_pris) {
  ZUVO_ASSERT(apps != nullptr);
  sZUVO_VCHAN_U_TRANSPORT& transport = *unreliable;
  if (transport.initialised) return ZUVO_ERR_NOT_READY;
  transport.apps = apps;
  transport.num_pris = num_pris;
  ZUVO_ASSERT(zuvo_mgmt_zarko_data_register_event_mtu_cback(mgmt_vchan_u_transport_mtu_cback) ==
              ZUVO_SUCCESS);
  transport.chan_handle = zuvo_zarko_data_get_chan_handle(ZUVO_ZARKO_DATA_MEDIA_CHAN_UVCHAN);
  ZUVO_ASSERT(register_rx_callback(transport.chan_handle, [](bool became_non_empty) {
                if (became_non_empty) zuvo_rtos_event_set(unreliable->received, packets_waiting);
              }) == ZUVO_SUCCESS);
  zuvo_rtos_thread_create(
      {.name = "vchan_u_transport_thread", .priority = 5, .stack_size = 4096, .entry = [] {
         vchan_unreliable_rx_thread_entry();
       }});
  transport.initialised = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR mgmt_vchan_u_transport_get_max_payload(uint32_t pri, uint32_t& size) {
  const sZUVO_VCHAN_U_TRANSPORT& transport = *unreliable;
  if (!transport.initialised || transport.mtu == vchan_mtu_unknown) return ZUVO_ERR_NOT_READY;
  if (pri >= transport.num_pris) return ZUVO_ERR_INVALID_PARAM;
  size = transport.mtu > vchan_u_frame_header_size ? transport.mtu - vchan_u_frame_header_size : 0;
  return ZUVO_SUCCESS;
}

eZUVO_ERR u_transport_send(uint32_t pri, byte_view apdu) {
  const sZUVO_VCHAN_U_TRANSPORT& transport = *unreliable;
  if (!transport.initialised || transport.mtu == vchan_mtu_unknown) return ZUVO_ERR_NOT_READY;
  if (apdu.empty() || apdu.size() + vchan_u_frame_header_size > transport.mtu) {
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (apdu.data() == nullptr) return ZUVO_ERR_NULL_POINTER;
  if (pri >= transport.num_pris) return ZUVO_ERR_INVALID_PARAM;
  desc_ptr frame = zuvo_desc_malloc(apdu.size() + vchan_u_frame_header_size);
  if (!frame) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE, "u_transport_send: zuvo_desc_malloc failed!");
    return ZUVO_ERR_FAILURE;
  }
  std::array<uint8_t, vchan_u_frame_header_size> header{};
  write_u_frame_header(header, {static_cast<uint8_t>(pri), static_cast<uint16_t>(apdu.size())});
  uint8_t* at = zuvo_desc_copy_to_buffer(frame->data_start, header);
  if (at) zuvo_desc_copy_to_buffer(at, apdu);
  if (const eZUVO_ERR status = zuvo_zarko_data_send(transport.chan_handle, std::move(frame), 0)) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, status, "u_transport_send: zuvo_zarko_data_send() failed!");
    return status;
  }
  return ZUVO_SUCCESS;
}

void process_rx_udgram(sZUVO_VCHAN_APP& app, uint32_t pri, byte_view frame) {
  const u_frame_check checked = check_u_frame(frame, pri);
  switch (checked.fault) {
    case u_frame_fault::none: mgmt_vchan_cback_process_rx_udgram(app, checked.payload); return;
    case u_frame_fault::too_short:
      ZUVO_LOG_ERROR(
          MGMT_VCHAN, ZUVO_ERR_FAILURE,
          "process_rx_udgrams: received unreliable datagram is too short to process (%d bytes)!",
          static_cast<int>(frame.size()));
      return;
    case u_frame_fault::wrong_pri:
      ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE,
                     "process_rx_udgrams: received unreliable datagram on incorrect PRI (pri=%d)!",
                     checked.field);
      return;
    case u_frame_fault::bad_length:
      ZUVO_LOG_ERROR(
          MGMT_VCHAN, ZUVO_ERR_FAILURE,
          "process_rx_udgrams: received unreliable datagram has invalid length (got=%d expected=%d bytes)!",
          static_cast<int>(frame.size()), checked.field + vchan_u_frame_header_size);
      return;
    case u_frame_fault::empty:
      ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE,
                     "process_rx_udgrams: received an empty unreliable datagram!");
      return;
    case u_frame_fault::bad_type:
      ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE,
                     "process_rx_udgrams: received unreliable datagram as invalid APDU type (%d)!",
                     checked.field);
      return;
  }
}

}  // namespace zarko
