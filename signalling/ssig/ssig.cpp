// Signalling's front end: the channel table, and the "mgmt_ssig" thread, which takes every input
// from one queue and hands it to its channel.
//
// Nothing waits for room in that queue. A peer can add no more to it than the secure channel has
// blocks, and the thread posts to itself.
#include "signalling/ssig/ssig.h"

#include <cstdio>

#include "config/env.h"
#include "pri/pri.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/msg_queue.h"
#include "runtime/rtos.h"
#include "signalling/ssig/channel.h"

namespace zarko {
namespace ssig {
namespace {

constexpr size_t queue_depth = 50;

// In the session flags: present the broker's name for the server, whatever was asked for.
constexpr uint16_t session_flag_broker_name = 0x2;

struct control_block {
  std::atomic<bool> initialised = false;
  sZUVO_MSG_QUEUE<message> queue = zuvo_msg_queue_create<message>("mgmt_ssig", queue_depth);

  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("mgmt_ssig");  // the channels' allocations
  std::array<channel, max_pris> channels;
  notification server_user;
};

immortal<control_block> cblk;

// These three under the mutex.
template <typename Predicate>
channel* find_channel(Predicate matches) {
  const auto found = std::ranges::find_if(cblk->channels, matches);
  return found == cblk->channels.end() ? nullptr : &*found;
}

channel* free_channel() {
  return find_channel([](const channel& chan) { return !chan.in_use; });
}

channel* channel_of_pri(uint32_t pri) {
  return find_channel([pri](const channel& chan) { return chan.in_use && chan.pri == pri; });
}

// The channel in use that a message is for.
channel* addressee(const message& event) {
  const std::scoped_lock lock{cblk->mutex};
  if (event.event == EVENT_RESET) return channel_of_pri(event.pri);
  return find_channel([&event](const channel& chan) {
    return chan.in_use &&
           (event.chan ? &chan == event.chan : chan.schan_handle == event.schan.handle);
  });
}

void queue_schan_events(const char* name, channel_mode mode, uint32_t events,
                        const sZUVO_SCDAT_EVENT& record) {
  static constexpr struct {
    uint32_t bit;
    eZUVO_MGMT_SSIG_MSG_EVENT event;
    const char* text;
  } rows[] = {
      {SCDAT_EVENT_OPEN, EVENT_SCHAN_OPEN, "EVENT_SCHAN_OPEN"},
      {SCDAT_EVENT_LOST, EVENT_SCHAN_LOST, "EVENT_SCHAN_LOST"},
      {SCDAT_EVENT_RESTARTING, EVENT_SCHAN_LOST, "EVENT_SCHAN_LOST (for RESTART)"},
      {SCDAT_EVENT_CLOSED, EVENT_SCHAN_RESET, "EVENT_SCHAN_RESET"},
      {SCDAT_EVENT_RX_DATA, EVENT_SCHAN_RX_DATA, nullptr},
  };
  if (!(events & SCDAT_EVENT_RX_DATA)) {
    ZUVO_LOG_DETAIL(MGMT_SSIG, "(%s): event: 0x%x, handle: 0x%08x", name, events, record.handle);
    ZUVO_LOG_DETAIL(MGMT_SSIG, "(%s): peer addr: %s, source addr: %s", name,
                    record.endpoints.peer_address.c_str(), record.endpoints.local_address.c_str());
  }
  for (const auto& row : rows) {
    if (!(events & row.bit)) continue;
    if (row.text) ZUVO_LOG_DETAIL(MGMT_SSIG, "(%s): queuing %s", name, row.text);
    post({.event = row.event, .mode = mode, .schan = record});
  }
}

void mgmt_ssig_zuvo_schan_client_cback(void*, uint32_t events, const sZUVO_SCDAT_EVENT& record) {
  queue_schan_events(__func__, channel_mode::client, events & ~SCDAT_EVENT_RESTARTING, record);
}

void mgmt_ssig_zuvo_schan_server_cback(void*, uint32_t events, const sZUVO_SCDAT_EVENT& record) {
  queue_schan_events(__func__, channel_mode::server, events, record);
}

schan_target target_of(uint32_t pri) {
  const auto ctxt = zuvo_pri_ctxt_get(pri);
  const bool use_broker_name =
      !ctxt->broker_name.empty() && (ctxt->server_name == "zarko-default-sni" ||
                                     (ctxt->session_flags & session_flag_broker_name));
  return {use_broker_name ? ctxt->broker_name : ctxt->server_name,
          ctxt->peer_address,
          ctxt->ssig_tcp_port,
          ctxt->session_id,
          ctxt->expected_thumbprint,
          ctxt->broker_digest,
          ctxt->session_flags,
          ctxt->tag_binds_server,
          ctxt->certificate_name};
}

// A legacy server sends no VERSION, so the last session's middle boxes would still count.
void forget_path(uint32_t pri) {
  const auto ctxt = zuvo_pri_ctxt_get(pri);
  ctxt->mitm_present = false;
  ctxt->spi_preference = 0;
}

void mgmt_ssig_open_client(channel& chan) {
  if (chan.state == RESET_CHANNEL) return;  // a reset has overtaken a retry
  SSIG_DETAIL("transition 1 to SECURE_CHANNEL (PRI: %d)", chan.pri);
  log_user_message(MSG_INITIATING_SESSION, peer_address(chan).c_str());
  restart_timer(chan.invite_timer, invite_seconds);
  chan.mode = channel_mode::client;
  chan.state = SECURE_CHANNEL;
  chan.pending_reset.reset();
  forget_path(chan.pri);

  ZUVO_ASSERT(zuvo_mgmt_schan_client_open(target_of(chan.pri), mgmt_ssig_zuvo_schan_client_cback,
                                          nullptr, chan.schan_handle) == ZUVO_SUCCESS);
  SSIG_DETAIL("Client signaling channel PRI: %d has schan_handle: 0x%08x", chan.pri,
              chan.schan_handle);
}

void cache_client_addresses(channel& chan, const schan_endpoints& endpoints) {
  chan.endpoints = endpoints;
  const auto ctxt = zuvo_pri_ctxt_get(chan.pri);
  // The target may have been a host name: the media goes to the address that TLS reached.
  ctxt->peer_address = endpoints.peer_address;
  ctxt->peer_nat_address = endpoints.peer_address;
  ctxt->local_address = endpoints.local_address;
  log_user_message(MSG_LOCAL_ADDRESS, endpoints.local_address.c_str());
}

// Reserving is the broker's business; signalling only notes how things stand.
void mgmt_ssig_reserve_pri() {
  const eZUVO_DEVICE_FAMILY family = zuvo_pri_get_device_family();
  if (family != ZUVO_DEVICE_FAMILY_HALVI_HOST && family != ZUVO_DEVICE_FAMILY_ORSEN_HOST_A5XX) {
    SSIG_DETAIL("SSIG will not reserve a PRI");
    return;
  }
  bool reserved = false;
  zuvo_pri_server_get_reservation_state(0, reserved);
  SSIG_DETAIL("%s", reserved ? "PRI is currently reserved, SSIG will not reserve a PRI"
                             : "PRI is currently not reserved");
}

// A free channel, or the one that waits for its client to try again.
channel* take_server_channel() {
  const std::scoped_lock lock{cblk->mutex};
  channel* chan = free_channel();
  if (!chan) chan = channel_of_pri(0);
  if (!chan || (chan->in_use && !chan->retrying)) return nullptr;
  chan->in_use = true;
  chan->outcome = cblk->server_user;
  return chan;
}

void mgmt_ssig_server_schan_open(const sZUVO_SCDAT_EVENT& opened) {
  SSIG_DETAIL("transition 2 to MIREL_NEGOTIATE (EVENT_SCHAN_OPEN)");
  channel* chan = take_server_channel();
  if (!chan) {
    SSIG_ERROR("Signaling manager received a re-connection from: %s when none is being waited for.",
               opened.endpoints.peer_address.c_str());
    zuvo_mgmt_schan_reset(opened.handle);
    return;
  }
  chan->mode = channel_mode::server;
  chan->peer_cert_type = opened.cert_type;
  chan->schan_handle = opened.handle;
  chan->endpoints = opened.endpoints;
  log_user_message(MSG_INCOMING_SESSION, opened.endpoints.peer_address.c_str());

  if (!std::exchange(chan->retrying, false)) mgmt_ssig_reserve_pri();
  chan->xml_log.read_setting();
  restart_timer(chan->invite_timer, invite_seconds);
  chan->pending_reset.reset();
  chan->state = MIREL_NEGOTIATE;
  if (opened.cert_type == cert_status::legacy) {
    SSIG_DETAIL("transition 199 to INVITE (PEER_IS_LEGACY)");
    chan->state = INVITE;
  }
}

void mgmt_ssig_execute_master_fsm(const message& event) {
  if (event.event == EVENT_SCHAN_OPEN && event.mode == channel_mode::server) {
    return mgmt_ssig_server_schan_open(event.schan);
  }
  channel* chan = addressee(event);
  if (!chan) {
    if (event.event == EVENT_RESET) {
      SSIG_ERROR("Ignoring EVENT_RESET message because chan=NULL!");
    } else if (event.event == EVENT_SCHAN_RESET) {
      SSIG_ERROR("Ignoring EVENT_SCHAN_RESET message (assumed fully subscribed)!");
    } else if (event.event == EVENT_SCHAN_RX_DATA && event.mode == channel_mode::server) {
      SSIG_ERROR("Ignoring EVENT_SCHAN_RX_DATA message (assumed fully subscribed)!");
    }
    return;
  }

  switch (event.event) {
    case EVENT_CLIENT_OPEN: return mgmt_ssig_open_client(*chan);
    case EVENT_SCHAN_OPEN:
      chan->xml_log.read_setting();
      cache_client_addresses(*chan, event.schan.endpoints);
      break;
    case EVENT_TEARDOWN_DONE:
      if (!chan->retrying) break;
      SSIG_DETAIL("(EVENT_TEARDOWN_DONE) Still %d retries left.", chan->retries_left);
      return post({EVENT_REOPEN, chan});
    case EVENT_REOPEN:
      if (!chan->retrying) return;  // cancelled by a reset, or the client is back already
      chan->state = REOPEN;
      break;
    default: break;
  }
  mgmt_ssig_execute_chan_fsm(*chan, event);
}

void thread_entry() {
  for (;;) mgmt_ssig_execute_master_fsm(zuvo_msg_queue_get(cblk->queue));
}

void create_timer(vtimer_ptr& timer, const char* name, const message& expiry) {
  ZUVO_ASSERT(zuvo_vtimer_create(timer, {name, [expiry] { post(expiry); }}) == ZUVO_SUCCESS);
}

void mgmt_ssig_zuvo_default_pri_client_ctxt_session_tag(uint32_t pri) {
  enet_addr mac{};
  ZUVO_ASSERT(zuvo_mgmt_env_get_enet_addr_by_name("zarko.mac_addr", mac) == ZUVO_SUCCESS);
  char tag[32];
  std::snprintf(tag, sizeof tag, "ssig:%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  ZUVO_ASSERT(zuvo_pri_client_set_tag(pri, tag, true) == ZUVO_SUCCESS);
}

void mgmt_ssig_default_pri_client_ctxt_ssig_port(uint32_t pri) {
  zuvo_pri_ctxt_get(pri)->ssig_tcp_port = default_ssig_tcp_port;
  SSIG_DETAIL("Stored default SSIG TCP port: %d in PRI client context", default_ssig_tcp_port);
}

void require_pri(uint32_t pri) {
  ZUVO_ASSERT(cblk->initialised && pri < zuvo_pri_get_max_supported());
}

}  // namespace

void post(message event) { msg_queue_post(cblk->queue, std::move(event)); }

void assign_pri(channel& chan, uint32_t pri) {
  const std::scoped_lock lock{cblk->mutex};
  chan.pri = pri;
  chan.pri_allocated = true;
}

void clear_channel(channel& chan) {
  if (chan.pri_allocated) zuvo_pri_free(chan.pri);
  if (chan.mode == channel_mode::client) {
    mgmt_ssig_zuvo_default_pri_client_ctxt_session_tag(chan.pri);
    mgmt_ssig_default_pri_client_ctxt_ssig_port(chan.pri);
  }
  const std::scoped_lock lock{cblk->mutex};
  static_cast<allocation&>(chan) = {};
  static_cast<progress&>(chan) = {};
}

}  // namespace ssig

using namespace ssig;

eZUVO_ERR zuvo_mgmt_ssig_init() {
  ZUVO_ASSERT(!cblk->initialised);
  register_user_messages();
  if (const eZUVO_ERR status = zuvo_mgmt_schan_init()) {
    ZUVO_LOG_CRITICAL(MGMT_SSIG, status, "(init_managers): zuvo_mgmt_schan_init failed!");
    ZUVO_LOG_CRITICAL(MGMT_SSIG, status, "(zuvo_mgmt_ssig_init): init_managers failed!");
    return status;
  }
  for (channel& chan : cblk->channels) {
    create_timer(chan.invite_timer, "mgmt_ssig_invite", {EVENT_INVITE_TIMER, &chan});
    create_timer(chan.bye_timer, "mgmt_ssig_bye", {EVENT_BYE_TIMER, &chan});
    create_timer(chan.ping_pong_timer, "mgmt_ssig_ping_pong", {EVENT_PING_PONG_TIMER, &chan});
  }
  zuvo_rtos_thread_create({.name = "mgmt_ssig", .entry = thread_entry});
  cblk->initialised = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_ssig_client_open(uint32_t pri, ssig_cback callback, void* argument) {
  require_pri(pri);
  ZUVO_ASSERT(callback);
  const std::scoped_lock lock{cblk->mutex};
  if (channel_of_pri(pri)) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_INVALID_PARAM,
                   "(zuvo_mgmt_ssig_client_open): Signaling channel for PRI: %d is in use!", pri);
    return ZUVO_ERR_INVALID_PARAM;
  }
  channel* chan = free_channel();
  if (!chan) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_NO_ROOM,
                   "(zuvo_mgmt_ssig_client_open): All channels are in use!");
    return ZUVO_ERR_NO_ROOM;
  }
  if (zuvo_pri_client_allocate(pri) != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_INVALID_PARAM,
                   "(zuvo_mgmt_ssig_client_open): Could not allocate PRI: %d!", pri);
    return ZUVO_ERR_INVALID_PARAM;
  }
  static_cast<allocation&>(*chan) = {
      .in_use = true, .pri = pri, .pri_allocated = true, .outcome = {callback, argument}};
  SSIG_DETAIL("zuvo_mgmt_ssig_client_open: Queuing EVENT_CLIENT_OPEN (PRI: %d)", pri);
  post({EVENT_CLIENT_OPEN, chan});
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_ssig_server_open(ssig_cback callback, void* argument) {
  const std::scoped_lock lock{cblk->mutex};
  ZUVO_ASSERT(cblk->initialised && callback && !cblk->server_user.callback);
  cblk->server_user = {callback, argument};
  const auto port = static_cast<uint16_t>(env_uint32("zarko.tcp_port"));
  ZUVO_ASSERT(zuvo_mgmt_schan_server_open(port, mgmt_ssig_zuvo_schan_server_cback, nullptr) ==
              ZUVO_SUCCESS);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_ssig_reset(uint32_t pri, eZUVO_DISCONNECT_CAUSE cause) {
  require_pri(pri);
  const std::scoped_lock lock{cblk->mutex};
  if (!channel_of_pri(pri)) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_NOT_READY,
                   "(zuvo_mgmt_ssig_reset): Signaling channel for PRI: %d is not allocated!", pri);
    return ZUVO_ERR_NOT_READY;
  }
  SSIG_DETAIL("zuvo_mgmt_ssig_reset: Queuing EVENT_RESET (PRI: %d)", pri);
  log_user_message(MSG_RESET_REQUEST, pri);
  post({.event = EVENT_RESET, .pri = pri, .cause = cause});
  return ZUVO_SUCCESS;
}

}  // namespace zarko
