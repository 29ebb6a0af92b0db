// The manager block, its thread and the per-PRI state machine.
//
// Only "mgmt_vchan" changes a PRI's state. Events of our own making (the session manager's calls,
// the transport's, the replay of saved APDUs) are posted beyond the queue's capacity, so that a
// peer's flood of control APDUs can neither push them out nor make this thread wait on itself;
// the peer's APDUs wait for room on the transport's thread instead.
#include "vchan/manager.h"

#include <algorithm>

#include "pri/pri.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "vchan/plugins.h"
#include "vchan/transport.h"

namespace zarko {
namespace {

constexpr uint32_t offered_chans = ZUVO_VCHAN_MAX_CHANS;
constexpr uint32_t offered_uchans = ZUVO_VCHAN_MAX_CHANS;

immortal<sZUVO_MGMT_VCHAN_CBLK> block;

void post(sZUVO_MGMT_VCHAN_MSG message) { msg_queue_post(block->queue, message); }

void report(uint32_t pri, uint32_t event) { block->session.report(pri, event); }

// The virtual-channel parts of the local capability record.
void mgmt_vchan_init_interop_ctxt(uint32_t pri) {
  const vchan_config& config = block->pris[pri].app.config;
  if (config.enable_vchan == 0) return;
  const auto ctxt = zuvo_pri_ctxt_get(pri);
  vchan_offer(config, ctxt->local_interop_ctxt.vchan_interop_ctxt,
              ctxt->local_interop_ctxt.uvchan_interop_ctxt);
}

// The reliable transport's events, on its thread or under SCP's lock.
void mgmt_vchan_transport_callback(uint32_t pri, uint32_t events) {
  ZUVO_ASSERT(block->magic == sZUVO_MGMT_VCHAN_CBLK::expected_magic);
  if (events & ZUVO_VCHAN_TRANSPORT_EVENT_OPEN) {
    ZUVO_LOG_DETAIL(
        MGMT_VCHAN,
        "mgmt_vchan_transport_callback: queuing MGMT_VCHAN_TRANSPORT_EVENT_OPEN [pri=%d]", pri);
    post({.event = EVENT_VCHAN_TRANSPORT_OPEN, .pri = pri});
  }
  if (events & ZUVO_VCHAN_TRANSPORT_EVENT_OPEN_TIMEOUT) {
    ZUVO_LOG_DETAIL(
        MGMT_VCHAN,
        "mgmt_vchan_transport_callback: queuing MGMT_VCHAN_TRANSPORT_EVENT_OPEN_TIMEOUT [pri=%d]",
        pri);
    post({.event = EVENT_VCHAN_TRANSPORT_OPEN_TIMEOUT, .pri = pri});
  }
  if (events & ZUVO_VCHAN_TRANSPORT_EVENT_RX_DATA) {
    if (pri >= vchan_max_pris || block->pris[pri].app.pri != pri) {
      ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS, "Got transport_cback with invalid PRI number (%d)!",
                     pri);
    } else {
      sZUVO_VCHAN_APP& app = block->pris[pri].app;
      uint32_t length = 0;
      uint32_t truncated = 0;
      mgmt_vchan_transport_receive(vchan_user_type, pri, app.rx_buffer, length, truncated);
      if (truncated > 0) {
        // What did not fit would come as the next APDU: drop it with its head.
        mgmt_vchan_transport_apdu_flush(vchan_user_type, pri);
      } else if (length > 0) {
        const byte_view apdu = byte_view{app.rx_buffer}.first(length);
        if (apdu_type_of(apdu) == ZUVO_VCHAN_APDU_DGRAM) {
          process_rx_vchan_dgram_apdu(app, apdu);
        } else if (length == vchan_cntl_apdu_size) {
          sZUVO_MGMT_VCHAN_MSG message{
              .event = EVENT_VCHAN_APP_RX_CNTL_APDU, .pri = pri, .apdu = {}, .length = length};
          std::ranges::copy(apdu, message.apdu.begin());
          ZUVO_ASSERT(zuvo_msg_queue_put(block->queue, message, ZUVO_RTOS_WAIT_FOREVER) ==
                      ZUVO_SUCCESS);
        } else {
          ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_SUCCESS,
                         "Got control dgram with invalid length (%d bytes)!", length);
        }
      }
    }
  }
  if (events & ZUVO_VCHAN_TRANSPORT_EVENT_RESET) {
    ZUVO_LOG_DETAIL(
        MGMT_VCHAN,
        "mgmt_vchan_transport_callback: queuing MGMT_VCHAN_TRASPORT_EVENT_RESET [pri=%d]", pri);
    post({.event = EVENT_VCHAN_TRANSPORT_RESET, .pri = pri});
  }
}

void reset_transport(uint32_t pri) {
  ZUVO_ASSERT(mgmt_vchan_transport_reset(vchan_user_type, pri) == ZUVO_SUCCESS);
}

// ---- One function for each state

void init_processing(vchan_pri_block& state, const sZUVO_MGMT_VCHAN_MSG& message) {
  switch (message.event) {
    case EVENT_VCHAN_OPEN:
      ZUVO_LOG_DETAIL(MGMT_VCHAN, "init_processing: Processing EVENT_VCHAN_OPEN. [pri = %d]",
                      message.pri);
      state.num_saved_apdus = 0;
      state.state = ZUVO_MGMT_VCHAN_STATE_CONNECTING;
      ZUVO_ASSERT(mgmt_vchan_transport_connect(vchan_user_type, message.pri,
                                               mgmt_vchan_transport_callback) == ZUVO_SUCCESS);
      return;
    case EVENT_VCHAN_RESET:
    case EVENT_VCHAN_CLOSE_TIMER: return;
    default:
      ZUVO_LOG_INFO_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                       "init_processing: Invalid message [msg->= 0x%x].", message.event);
  }
}

void connecting_processing(vchan_pri_block& state, const sZUVO_MGMT_VCHAN_MSG& message) {
  switch (message.event) {
    case EVENT_VCHAN_TRANSPORT_OPEN:
      ZUVO_LOG_DETAIL(MGMT_VCHAN,
                      "connecting_processing: Processing EVENT_VCHAN_TRANSPORT_OPEN. [pri = %d]",
                      message.pri);
      state.state = ZUVO_MGMT_VCHAN_STATE_INACTIVE;
      report(message.pri, ZUVO_MGMT_VCHAN_EVENT_OPEN);
      return;
    case EVENT_VCHAN_TRANSPORT_OPEN_TIMEOUT:
      ZUVO_LOG_DETAIL(
          MGMT_VCHAN,
          "connecting_processing: Processing EVENT_VCHAN_TRANSPORT_OPEN_TIMEOUT. [pri = %d]",
          message.pri);
      state.state = ZUVO_MGMT_VCHAN_STATE_INIT;
      report(message.pri, ZUVO_MGMT_VCHAN_EVENT_OPEN_TIMEOUT);
      return;
    case EVENT_VCHAN_RESET:
      ZUVO_LOG_DETAIL(MGMT_VCHAN, "connecting_processing: Processing EVENT_VCHAN_RESET. [pri = %d]",
                      message.pri);
      state.state = ZUVO_MGMT_VCHAN_STATE_RESET_PENDING;
      reset_transport(message.pri);
      return;
    default:
      ZUVO_LOG_INFO_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                       "connecting_processing: Invalid message [msg->= 0x%x].", message.event);
  }
}

void inactive_processing(vchan_pri_block& state, const sZUVO_MGMT_VCHAN_MSG& message) {
  switch (message.event) {
    case EVENT_VCHAN_ACTIVATE: {
      ZUVO_LOG_DETAIL(MGMT_VCHAN,
                      "inactive_processing: Processing EVENT_VCHAN_ACTIVATE. [pri = %d]",
                      message.pri);
      // The saved APDUs go before any that arrives from now on, as they came.
      for (uint32_t i = state.num_saved_apdus; i-- > 0;) {
        block->queue.put_beyond_capacity({.event = EVENT_VCHAN_APP_RX_CNTL_APDU,
                                          .pri = message.pri,
                                          .apdu = state.saved_apdus[i],
                                          .length = vchan_cntl_apdu_size},
                                         sZUVO_MSG_QUEUE<sZUVO_MGMT_VCHAN_MSG>::end::front);
      }
      state.num_saved_apdus = 0;
      {
        const std::scoped_lock lock{state.app.mutex};
        ZUVO_ASSERT(mgmt_vchan_app_open(&state.app, message.pri) == ZUVO_SUCCESS);
      }
      state.state = ZUVO_MGMT_VCHAN_STATE_ACTIVE;
      report(message.pri, ZUVO_MGMT_VCHAN_EVENT_ACTIVE);
      return;
    }
    case EVENT_VCHAN_RESET:
      ZUVO_LOG_DETAIL(MGMT_VCHAN, "inactive_processing: Processing EVENT_VCHAN_RESET. [pri = %d]",
                      message.pri);
      state.num_saved_apdus = 0;
      state.state = ZUVO_MGMT_VCHAN_STATE_RESET_PENDING;
      reset_transport(message.pri);
      return;
    case EVENT_VCHAN_APP_RX_CNTL_APDU:
      ZUVO_LOG_DETAIL(MGMT_VCHAN,
                      "inactive_processing: Processing EVENT_VCHAN_APP_RX_CNTL_APDU. [pri = %d]",
                      message.pri);
      if (state.num_saved_apdus == vchan_max_saved_apdus) {
        ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_NO_ROOM,
                       "inactive_processing: no room to save another control APDU; dropped!");
        return;
      }
      state.saved_apdus[state.num_saved_apdus++] = message.apdu;
      return;
    case EVENT_VCHAN_CLOSE_TIMER: return;
    default:
      ZUVO_LOG_INFO_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                       "inactive_processing: Invalid message [msg->= 0x%x].", message.event);
  }
}

void active_processing(vchan_pri_block& state, const sZUVO_MGMT_VCHAN_MSG& message) {
  switch (message.event) {
    case EVENT_VCHAN_APP_RX_CNTL_APDU:
      mgmt_vchan_app_process_rx_cntl_apdu(state.app, byte_view{message.apdu}.first(message.length));
      return;
    case EVENT_VCHAN_RESET:
      ZUVO_LOG_DETAIL(MGMT_VCHAN, "active_processing: Processing EVENT_VCHAN_RESET. [pri = %d]",
                      message.pri);
      {
        const std::scoped_lock lock{state.app.mutex};
        ZUVO_ASSERT(mgmt_vchan_app_reset(&state.app) == ZUVO_SUCCESS);
      }
      state.num_saved_apdus = 0;
      state.state = ZUVO_MGMT_VCHAN_STATE_RESET_PENDING;
      reset_transport(message.pri);
      return;
    case EVENT_VCHAN_CLOSE_TIMER:
      mgmt_vchan_app_close_tick(state.app);
      state.app.close_tick_pending = false;
      return;
    default:
      ZUVO_LOG_INFO_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                       "active_processing: Invalid message! (msg_type=%d)", message.event);
  }
}

void reset_pending_processing(vchan_pri_block& state, const sZUVO_MGMT_VCHAN_MSG& message) {
  switch (message.event) {
    case EVENT_VCHAN_TRANSPORT_RESET:
    case EVENT_VCHAN_TRANSPORT_OPEN_TIMEOUT:
      ZUVO_LOG_DETAIL(
          MGMT_VCHAN,
          "reset_pending_processing: Processing EVENT_VCHAN_TRANSPORT_RESET. [pri = %d]",
          message.pri);
      state.state = ZUVO_MGMT_VCHAN_STATE_INIT;
      report(message.pri, ZUVO_MGMT_VCHAN_EVENT_RESET);
      return;
    case EVENT_VCHAN_RESET:
      ZUVO_LOG_DETAIL(MGMT_VCHAN,
                      "reset_pending_processing: Processing EVENT_VCHAN_RESET. [pri = %d]",
                      message.pri);
      return;
    case EVENT_VCHAN_CLOSE_TIMER: return;
    default:
      ZUVO_LOG_INFO_RC(MGMT_VCHAN, ZUVO_ERR_NOT_READY,
                       "reset_pending_processing: Invalid message [msg->= 0x%x].", message.event);
  }
}

[[noreturn]] void zuvo_mgmt_vchan_thread_entry() {
  ZUVO_ASSERT(block->magic == sZUVO_MGMT_VCHAN_CBLK::expected_magic);
  for (;;) {
    const sZUVO_MGMT_VCHAN_MSG message = zuvo_msg_queue_get(block->queue);
    if (message.pri >= vchan_max_pris) continue;
    vchan_pri_block& state = block->pris[message.pri];
    switch (state.state.load()) {
      case ZUVO_MGMT_VCHAN_STATE_INIT: init_processing(state, message); break;
      case ZUVO_MGMT_VCHAN_STATE_CONNECTING: connecting_processing(state, message); break;
      case ZUVO_MGMT_VCHAN_STATE_INACTIVE: inactive_processing(state, message); break;
      case ZUVO_MGMT_VCHAN_STATE_ACTIVE: active_processing(state, message); break;
      case ZUVO_MGMT_VCHAN_STATE_RESET_PENDING: reset_pending_processing(state, message); break;
      default: ZUVO_FATAL();
    }
  }
}

void mgmt_vchan_master_fsm_init() {
  zuvo_rtos_thread_create({.name = "mgmt_vchan", .priority = 5, .stack_size = 4096, .entry = [] {
                             zuvo_mgmt_vchan_thread_entry();
                           }});
}

bool post_close_tick(uint32_t pri) {
  return zuvo_msg_queue_put(block->queue, {.event = EVENT_VCHAN_CLOSE_TIMER, .pri = pri},
                            ZUVO_RTOS_NO_WAIT) == ZUVO_SUCCESS;
}

bool check_pri(uint32_t pri, const char* text) {
  if (pri < vchan_max_pris && pri < zuvo_pri_get_max_supported()) return true;
  ZUVO_LOG_DETAIL_RC(MGMT_VCHAN, ZUVO_ERR_INVALID_PARAM, "%s", text);
  return false;
}

}  // namespace

void vchan_offer(const vchan_config& config, vchan_capabilities& vchan,
                 uvchan_capabilities& uvchan) {
  vchan.supported = vchan.enable = true;
  vchan.encodings.supported = true;
  vchan_encoding& encoding = vchan.encodings.zarko_vchan_1;
  encoding.supported = true;
  encoding.caps.caps.cap_num_chans = {.supported = true, .num_chans = offered_chans};
  encoding.caps.cap_buffer_size = {.supported = false, .buffer_size = vchan_max_dgram_size};
  if (!config.enable_uvchan) return;
  uvchan.supported = uvchan.enable = true;
  uvchan.encodings.supported = true;
  uvchan_encoding& u_encoding = uvchan.encodings.zarko_uvchan_1;
  u_encoding.supported = true;
  u_encoding.caps.caps.cap_num_chans = {.supported = true, .num_chans = offered_uchans};
}

vchan_limits vchan_negotiated_limits(const vchan_capabilities& vchan,
                                     const uvchan_capabilities& uvchan) {
  vchan_limits limits{};
  const vchan_encoding& encoding = vchan.encodings.zarko_vchan_1;
  if (vchan.enabled() && encoding.supported) {
    const auto& chans = encoding.caps.caps.cap_num_chans;
    const auto& size = encoding.caps.cap_buffer_size;
    limits.chans = chans.supported ? chans.num_chans : vchan_default_chans;
    limits.dgram_size = size.supported ? size.buffer_size : vchan_max_dgram_size;
  }
  const uvchan_encoding& u_encoding = uvchan.encodings.zarko_uvchan_1;
  if (uvchan.enabled() && u_encoding.supported) {
    const auto& chans = u_encoding.caps.caps.cap_num_chans;
    limits.uchans = chans.supported ? chans.num_chans : vchan_default_chans;
  }
  return limits;
}

sZUVO_VCHAN_APP* mgmt_vchan_app_of(uint32_t pri) {
  if (!block->initialised || pri >= vchan_max_pris) return nullptr;
  return &block->pris[pri].app;
}

bool mgmt_vchan_is_initialised() { return block->initialised; }

eZUVO_ERR zuvo_mgmt_vchan_init(std::string_view args) {
  if (block->initialised) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE,
                   "zuvo_mgmt_vchan_init: VCHAN manager already initialized!");
    return ZUVO_ERR_NOT_READY;
  }
  mgmt_vchan_master_fsm_init();
  const uint32_t num_pris = std::min(zuvo_pri_get_max_supported(), vchan_max_pris);
  for (uint32_t pri = 0; pri < num_pris; ++pri) {
    sZUVO_VCHAN_APP& app = block->pris[pri].app;
    app.post_close_tick = post_close_tick;
    ZUVO_ASSERT(mgmt_vchan_app_init(&app, pri, &*block, vchan_transport_link()) == ZUVO_SUCCESS);
    mgmt_vchan_init_interop_ctxt(pri);
  }
  ZUVO_ASSERT(mgmt_vchan_transport_init() == ZUVO_SUCCESS);
  const eZUVO_ERR u_status = mgmt_vchan_u_transport_init(&block->pris[0].app, num_pris);
  block->initialised = true;
  if (u_status != ZUVO_SUCCESS || num_pris == 0) return u_status;
  for (uint32_t pri = 0; pri < num_pris; ++pri) {
    sZUVO_VCHAN_APP& app = block->pris[pri].app;
    if (app.config.enable_vchan == 0) continue;
    app.host_args = std::string{args};
    mgmt_vchan_app_load_plugins(app);
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_vchan_exit() {
  if (!block->initialised) return ZUVO_ERR_NOT_READY;
  for (vchan_pri_block& state : block->pris) {
    if (state.app.config.enable_vchan != 0) mgmt_vchan_app_exit_plugins(state.app);
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_vchan_open(uint32_t pri, session_cback cback) {
  if (!block->initialised) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE,
                   "zuvo_mgmt_vchan_open called before zuvo_mgmt_vchan_init!");
    return ZUVO_ERR_NOT_READY;
  }
  if (!check_pri(pri, "zuvo_mgmt_vchan_open: PRI exceeds max allowed PRI.")) {
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (!cback) {
    ZUVO_LOG_DETAIL(MGMT_VCHAN, "zuvo_mgmt_vchan_open: Callback function is NULL.");
    return ZUVO_ERR_NULL_POINTER;
  }
  block->session.set(std::move(cback));
  sZUVO_VCHAN_APP& app = block->pris[pri].app;
  vchan_limits limits{};
  {
    const auto ctxt = zuvo_pri_ctxt_get(pri);
    limits = vchan_negotiated_limits(ctxt->negotiated_interop_ctxt.vchan_interop_ctxt,
                                     ctxt->negotiated_interop_ctxt.uvchan_interop_ctxt);
  }
  mgmt_vchan_app_set_limits(app, limits.chans, limits.dgram_size, limits.uchans);
  ZUVO_LOG_DETAIL(MGMT_VCHAN,
                  "Negotiated capabilities: max_num_chan=%d max_dgram_size=%d max_num_uchan=%d",
                  app.num_chans.load(), app.max_dgram_size.load(), app.num_uchans.load());
  post({.event = EVENT_VCHAN_OPEN, .pri = pri});
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_vchan_reset(uint32_t pri) {
  if (!block->initialised) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE,
                   "zuvo_mgmt_vchan_reset called before zuvo_mgmt_vchan_init!");
    return ZUVO_ERR_NOT_READY;
  }
  if (!check_pri(pri, "zuvo_mgmt_vchan_reset: PRI exceeds max allowed PRI.")) {
    return ZUVO_ERR_INVALID_PARAM;
  }
  mgmt_vchan_init_interop_ctxt(pri);
  post({.event = EVENT_VCHAN_RESET, .pri = pri});
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_vchan_activate(uint32_t pri) {
  if (!block->initialised) {
    ZUVO_LOG_ERROR(MGMT_VCHAN, ZUVO_ERR_FAILURE,
                   "zuvo_mgmt_vchan_activate called before zuvo_mgmt_vchan_init!");
    return ZUVO_ERR_NOT_READY;
  }
  if (!check_pri(pri, "zuvo_mgmt_vchan_activate: PRI exceeds max allowed PRI.")) {
    return ZUVO_ERR_INVALID_PARAM;
  }
  post({.event = EVENT_VCHAN_ACTIVATE, .pri = pri});
  return ZUVO_SUCCESS;
}

}  // namespace zarko
