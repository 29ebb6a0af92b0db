// The three control services: their traits, and the names by which the managers call them.
#include "transport/control/control_channels.h"

#include "runtime/event_log.h"
#include "runtime/immortal.h"

namespace zarko {
namespace {

// A callback carries its own argument, so the lines show where it lives, and 0.
uint32_t log_id(const void* callback) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(callback));
}

void log_fcc_connect(uint32_t user, uint32_t pri, const void* callback) {
  ZUVO_LOG_DETAIL(MGMT_FCC,
                  "scp_sess_connect user_type=%d scp_chan=%d pri=%d callback_fn=0x%x user_arg=0x%x",
                  user, user, pri, log_id(callback), 0);
}

void log_fcc_apdu(uint32_t length, const void* callback) {
  ZUVO_LOG_DETAIL(MGMT_FCC, "%s (line %d): apdu_size = %d. mask=%x callback=%p",
                  "mgmt_fcc_scp_cback_fn", __LINE__, length, ZUVO_SCP_CBACK_RX_DATA, callback);
}

void log_ufcc_connect(uint32_t user, uint32_t pri, const void* callback) {
  ZUVO_LOG_DETAIL(MGMT_UFCC, "scp_sess_connect user_type=%d pri=%d callback_fn=0x%x user_arg=0x%x",
                  user, pri, log_id(callback), 0);
}

void log_hdc_connect(uint32_t user, uint32_t pri, const void* /*callback*/) {
  ZUVO_LOG_DETAIL(MGMT_HDC, "scp_sess_connect user_type=%d scp_chan=%d pri=%d", user, user, pri);
}

immortal<control_service> fcc{control_service_traits{
    .media_chan = ZUVO_ZARKO_DATA_MEDIA_CHAN_FCC,
    .user_types = 6,
    .largest_apdu = fcc_largest_apdu,
    .initial_mtu = 1000,
    .events = {ZUVO_MGMT_FCC_EVENT_RX_DATA, ZUVO_MGMT_FCC_EVENT_OPEN,
               ZUVO_MGMT_FCC_EVENT_OPEN_TIMEOUT, ZUVO_MGMT_FCC_EVENT_RESET},
    .event_name = "fcc_event_flag",
    .thread_name = "mgmt_fcc_fsm_thread",
    .log_module = ZUVO_EVENT_CAT_MGMT_FCC,
    .log_connect = log_fcc_connect,
    .log_apdu = log_fcc_apdu,
}};

immortal<control_service> ufcc{control_service_traits{
    .media_chan = ZUVO_ZARKO_DATA_MEDIA_CHAN_UFCC,
    .user_types = 6,
    .largest_apdu = ufcc_largest_apdu,
    .initial_mtu = 450,
    .unreliable = true,
    .events = {ZUVO_MGMT_UFCC_EVENT_RX_DATA, ZUVO_MGMT_UFCC_EVENT_OPEN,
               ZUVO_MGMT_UFCC_EVENT_OPEN_TIMEOUT, ZUVO_MGMT_UFCC_EVENT_RESET},
    .event_name = "ufcc_event_flag",
    .thread_name = "mgmt_ufcc_fsm_thread",
    .log_module = ZUVO_EVENT_CAT_MGMT_UFCC,
    .log_connect = log_ufcc_connect,
}};

immortal<control_service> hdc{control_service_traits{
    .media_chan = ZUVO_ZARKO_DATA_MEDIA_CHAN_HDC,
    .user_types = 7,
    .largest_apdu = hdc_largest_apdu,
    .initial_mtu = 1000,
    .events = {ZUVO_MGMT_HDC_EVENT_RX_DATA, ZUVO_MGMT_HDC_EVENT_OPEN,
               ZUVO_MGMT_HDC_EVENT_OPEN_TIMEOUT, ZUVO_MGMT_HDC_EVENT_RESET},
    .event_name = "hdc_event_flag",
    .thread_name = "mgmt_hdc_fsm_thread",
    .log_module = ZUVO_EVENT_CAT_MGMT_HDC,
    .log_connect = log_hdc_connect,
}};

}  // namespace

// ---- fcc

eZUVO_ERR zuvo_mgmt_fcc_init() { return fcc->init(); }

eZUVO_ERR zuvo_mgmt_fcc_connect(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri,
                                control_cback callback) {
  return fcc->connect(user, pri, std::move(callback));
}

eZUVO_ERR zuvo_mgmt_fcc_disconnect(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri) {
  return fcc->disconnect(user, pri);
}

eZUVO_ERR zuvo_mgmt_fcc_send(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri, byte_view apdu,
                             uint32_t& sent) {
  return fcc->send(user, pri, apdu, sent);
}

eZUVO_ERR zuvo_mgmt_fcc_receive(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri, byte_span buffer,
                                uint32_t& copied, uint32_t& remaining) {
  return fcc->receive(user, pri, buffer, copied, remaining);
}

eZUVO_ERR zuvo_mgmt_fcc_apdu_flush(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri) {
  return fcc->apdu_flush(user, pri);
}

// ---- ufcc

eZUVO_ERR zuvo_mgmt_ufcc_init() { return ufcc->init(); }

eZUVO_ERR zuvo_mgmt_ufcc_connect(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri,
                                 control_cback callback) {
  return ufcc->connect(user, pri, std::move(callback));
}

eZUVO_ERR zuvo_mgmt_ufcc_disconnect(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri) {
  return ufcc->disconnect(user, pri);
}

eZUVO_ERR zuvo_mgmt_ufcc_send(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri, byte_view apdu,
                              uint32_t& sent) {
  return ufcc->send(user, pri, apdu, sent);
}

eZUVO_ERR zuvo_mgmt_ufcc_receive(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri, byte_span buffer,
                                 uint32_t& copied, uint32_t& remaining) {
  return ufcc->receive(user, pri, buffer, copied, remaining);
}

eZUVO_ERR zuvo_mgmt_ufcc_apdu_flush(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri) {
  return ufcc->apdu_flush(user, pri);
}

// ---- hdc

eZUVO_ERR zuvo_mgmt_hdc_init() { return hdc->init(); }

eZUVO_ERR zuvo_mgmt_hdc_connect(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri,
                                control_cback callback) {
  return hdc->connect(user, pri, std::move(callback));
}

eZUVO_ERR zuvo_mgmt_hdc_disconnect(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri) {
  return hdc->disconnect(user, pri);
}

eZUVO_ERR zuvo_mgmt_hdc_send(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri, byte_view apdu,
                             uint32_t& sent) {
  return hdc->send(user, pri, apdu, sent);
}

eZUVO_ERR zuvo_mgmt_hdc_receive(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri, byte_span buffer,
                                uint32_t& copied, uint32_t& remaining) {
  return hdc->receive(user, pri, buffer, copied, remaining);
}

eZUVO_ERR zuvo_mgmt_hdc_apdu_flush(eZUVO_MGMT_FCC_USER_TYPE user, uint32_t pri) {
  return hdc->apdu_flush(user, pri);
}

}  // namespace zarko
