// The public face of the media transport: start-up, the registration of services and callbacks,
// sending and receiving, and the statistics. control_block.h is the map of the rest.
#include "transport/media/zarko_data.h"

#include <algorithm>

#include "config/env.h"
#include "config/perf_mon.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/util/product_key.h"
#include "transport/media/control_block.h"
#include "transport/vgmac/vgmac.h"

namespace zarko {
namespace {

constexpr size_t max_callbacks = 16;
constexpr uint32_t stats_period_ms = 1000;

// Set once and never freed: the threads that use it outlive everything else.
std::atomic<media_cblk*> the_cblk = nullptr;

bool is_handle(const media_cblk& cblk, int32_t handle) {
  return handle >= 0 && static_cast<size_t>(handle) < cblk.channels.size();
}

// For the calls whose handle can only have come from zuvo_zarko_data_get_chan_handle.
media_channel& channel_of(int32_t handle) {
  media_cblk* cblk = the_cblk;
  ZUVO_ASSERT(cblk && is_handle(*cblk, handle));
  return cblk->channels[static_cast<size_t>(handle)];
}

eZUVO_ERR not_initialized(const char* caller) {
  ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_NOT_READY, "%s: Zarko data manager not initialized!",
                 caller);
  return ZUVO_ERR_NOT_READY;
}

// Runs the action on the channel, or logs why there is none.
template <typename Action>
eZUVO_ERR with_channel_id(const char* caller, eZUVO_ZARKO_DATA_MEDIA_CHAN id, Action action) {
  media_cblk* cblk = the_cblk;
  if (!cblk) return not_initialized(caller);
  if (id >= media_chan_count) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_INVALID_PARAM,
                   "%s: invalid protocol channel: %d >= %d!", caller, id, int{media_chan_count});
    return ZUVO_ERR_INVALID_PARAM;
  }
  media_channel* chan = cblk->find_channel(id);
  if (!chan) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_NOT_FOUND, "%s: protocol channel not found (%d)!",
                   caller, id);
    return ZUVO_ERR_NOT_FOUND;
  }
  return action(*chan);
}

// Runs the action on the channel's receive callback, under its lock.
template <typename Action>
eZUVO_ERR with_rx_callback(const char* caller, int32_t handle, Action action) {
  const media_cblk* cblk = the_cblk;
  if (!cblk) return not_initialized(caller);
  if (!is_handle(*cblk, handle)) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_INVALID_PARAM,
                   "%s: invalid protocol channel handle: %d >= %d!", caller, handle,
                   static_cast<int>(cblk->channels.size()));
    return ZUVO_ERR_INVALID_PARAM;
  }
  media_channel& chan = channel_of(handle);
  const std::scoped_lock lock{chan.rx_callback_mutex};
  return action(chan.rx_callback);
}

template <typename Function>
eZUVO_ERR register_service(const char* caller, eZUVO_ZARKO_DATA_MEDIA_CHAN id,
                           sZUVO_ZARKO_DATA_SERVICE<Function> media_channel::*slot,
                           Function function) {
  return with_channel_id(caller, id, [&](media_channel& chan) {
    if ((chan.*slot).install(std::move(function))) return ZUVO_SUCCESS;
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_NO_ROOM, "%s: protocol channel already registered!",
                   caller);
    return ZUVO_ERR_NO_ROOM;
  });
}

template <typename Table>
Table copy_of(media_cblk& cblk, const Table& table) {
  const std::scoped_lock lock{cblk.mutex};
  return table;
}

// Leaves the transmit thread a request, without waiting.
template <typename Message>
eZUVO_ERR post_request(sZUVO_RTOS_QUEUE<Message>& queue, Message message) {
  if (zuvo_rtos_queue_put(queue, message, ZUVO_RTOS_NO_WAIT) != ZUVO_SUCCESS)
    return ZUVO_ERR_NO_ROOM;
  zuvo_rtos_event_set(the_cblk.load()->tx_event, tx_event_request);
  return ZUVO_SUCCESS;
}

// On the timer thread, once a second while a session is active.
void publish_statistics(const media_cblk& cblk) {
  const sZUVO_ZARKO_DATA_STATS totals = cblk.link.statistics();
  const uint64_t general_counters[]{(zuvo_rtos_clock_get_ms() - cblk.prepared_time_ms) / 1000,
                                    totals.bytes_received,
                                    totals.bytes_sent,
                                    totals.packets_received,
                                    totals.packets_sent,
                                    totals.rx_packets_lost,
                                    totals.tx_packets_lost};
  for (uint32_t counter = 0; const uint64_t value : general_counters) {
    zuvo_mgmt_perf_mon_value_set(ZUVO_PERF_MON_CATEGORY_GENERAL, counter++, value);
  }

  const auto usb_total = [](const per_media_chan<uint64_t>& bytes) {
    return bytes[ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_OHCI] + bytes[ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_EHCI] +
           bytes[ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_URB];
  };
  const sZUVO_ZARKO_DATA_CHAN_STATS channels = cblk.link.chan_statistics();
  zuvo_mgmt_perf_mon_value_set(ZUVO_PERF_MON_CATEGORY_USB, 0, usb_total(channels.bytes_received));
  zuvo_mgmt_perf_mon_value_set(ZUVO_PERF_MON_CATEGORY_USB, 1, usb_total(channels.bytes_sent));
}

// Starts the virtual GMAC, and says whether it runs over TCP.
bool init_drivers(bool force_tunnel) {
  if (force_tunnel) {
    ZUVO_LOG_CRITICAL(MGMT_ZARKO_DATA, 0,
                      "Force tunnelling for security server connection (Zarko over TCP)");
  }
  const bool over_tcp = force_tunnel || env_enabled("zarko.enable_zarko_over_tcp");
  const eZUVO_ERR status = zuvo_gmac_init(over_tcp ? gmac_transport::tcp : gmac_transport::udp);
  ZUVO_LOG_CRITICAL(MGMT_ZARKO_DATA, status, "%s",
                    over_tcp ? "Zarko over TCP Mode" : "Zarko over UDP Mode");
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, status, "Failed zuvo_gmac_init call!");
    ZUVO_FATAL();
  }
  return over_tcp;
}

}  // namespace

sZUVO_ZARKO_DATA_CBLK::sZUVO_ZARKO_DATA_CBLK(bool client, const mac_address& mac, bool tcp,
                                             bool tunnel)
    : is_client(client),
      local_mac(mac),
      over_tcp(tcp),
      force_tunnel(tunnel),
      channels(make_channel_table(client, tx_event)),
      stats_timer(zuvo_rtos_timer_create({.name = "zarko_data_stats_timer",
                                          .callback = [this] { publish_statistics(*this); },
                                          .initial_ms = stats_period_ms,
                                          .reschedule_ms = stats_period_ms})) {}

media_channel* sZUVO_ZARKO_DATA_CBLK::find_channel(eZUVO_ZARKO_DATA_MEDIA_CHAN id) {
  const auto chan = std::ranges::find(channels, id, &media_channel::id);
  return chan == channels.end() ? nullptr : &*chan;
}

eZUVO_ERR log_media_failure(eZUVO_ERR status, const char* text) {
  ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, status, "%s", text);
  return status;
}

media_cblk* initialized_cblk(const char* complaint) {
  media_cblk* cblk = the_cblk;
  if (!cblk) log_media_failure(ZUVO_ERR_NOT_READY, complaint);
  return cblk;
}

// ---- Start-up

eZUVO_ERR zuvo_mgmt_zarko_data_init(std::string_view interface_hint) {
  if (the_cblk)
    return log_media_failure(ZUVO_ERR_NOT_READY, "ERROR: Zarko data manager already initialized!");

  mac_address mac{};
  if (const eZUVO_ERR status = zuvo_mgmt_env_get_enet_addr_by_name("zarko.mac_addr", mac)) {
    return log_media_failure(status, "Failed to obtain mac address");
  }
  const bool force_tunnel = zuvo_util_get_registry_dword("ForceTunnel", 0) != 0;
  const bool over_tcp = init_drivers(force_tunnel);
  if (const eZUVO_ERR status = init_gmac_classifier()) return status;

  media_cblk& cblk = *new media_cblk{zuvo_device_is_client, mac, over_tcp, force_tunnel};
  mgmt_zarko_data_zuvo_init_tx(cblk);
  mgmt_zarko_data_zuvo_init_rx(cblk);
  mgmt_zarko_data_zuvo_init_fsm(cblk);
  if (zuvo_mgmt_env_register_event_cback(
          std::bind_front(&media_link::mgmt_zarko_data_env_cback, &cblk.link))) {
    return log_media_failure(ZUVO_ERR_FAILURE,
                             "Cannot register callback with environment manager!");
  }
  the_cblk = &cblk;

  if (register_app_handler(ZUVO_ZARKO_DATA_MEDIA_CHAN_UFCC,
                           std::bind_front(zarko_app_handler, std::ref(cblk)))) {
    return log_media_failure(ZUVO_ERR_FAILURE, "Failed to register Zarko application handler");
  }
  if (!cblk.is_client) {
    if (const eZUVO_ERR status = zuvo_mgmt_zarko_data_prep_connection(interface_hint)) {
      return log_media_failure(status, "Failed to prepare for connections");
    }
  }
  zuvo_vgmac_set_pth_notify_cback(disable_L3_ECN);
  return ZUVO_SUCCESS;
}

// ---- Registrations

eZUVO_ERR register_tx_service(eZUVO_ZARKO_DATA_MEDIA_CHAN id, media_tx_service service) {
  return register_service(__func__, id, &media_channel::tx_service, std::move(service));
}

eZUVO_ERR register_rx_service(eZUVO_ZARKO_DATA_MEDIA_CHAN id, media_rx_service service) {
  return register_service(__func__, id, &media_channel::rx_service, std::move(service));
}

eZUVO_ERR register_app_handler(eZUVO_ZARKO_DATA_MEDIA_CHAN id, media_app_handler handler) {
  return register_service(__func__, id, &media_channel::app_handler, std::move(handler));
}

eZUVO_ERR register_rx_callback(int32_t handle, media_rx_callback callback) {
  return with_rx_callback(__func__, handle, [&](media_rx_callback& slot) {
    if (slot) {
      ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_NO_ROOM,
                     "register_rx_callback: protocol channel %d already registered!", handle);
      return ZUVO_ERR_NO_ROOM;
    }
    slot = std::move(callback);
    return ZUVO_SUCCESS;
  });
}

eZUVO_ERR deregister_rx_callback(int32_t handle) {
  return with_rx_callback(__func__, handle, [&](media_rx_callback& slot) {
    slot = nullptr;
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "deregister_rx_callback: protocol channel %d deregistered",
                    handle);
    return ZUVO_SUCCESS;
  });
}

eZUVO_ERR zuvo_mgmt_zarko_data_register_event_mtu_cback(media_mtu_callback callback) {
  media_cblk* cblk = initialized_cblk(
      "zuvo_mgmt_zarko_data_register_event_mtu_cback called before zuvo_mgmt_zarko_data_init!");
  if (!cblk) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{cblk->mutex};
  if (cblk->mtu_callbacks.size() == max_callbacks) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_NO_ROOM, "ERROR: num_callbacks is: %d!",
                   int{max_callbacks});
    return ZUVO_ERR_NO_ROOM;
  }
  cblk->mtu_callbacks.push_back(std::move(callback));
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_zarko_data_set_mtu(uint32_t pri, uint32_t payload_size) {
  media_cblk* cblk =
      initialized_cblk("zuvo_mgmt_zarko_data_set_mtu called before zuvo_mgmt_zarko_data_init!");
  if (!cblk) return ZUVO_ERR_NOT_READY;
  cblk->concatenation_limit = payload_size;
  for (const auto& callback : copy_of(*cblk, cblk->mtu_callbacks)) callback(pri, payload_size);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_zarko_data_register_event_cback(uint32_t pri, media_event_callback callback,
                                                    void* arg) {
  media_cblk* cblk = initialized_cblk();
  if (!cblk) return ZUVO_ERR_NOT_READY;
  if (pri != media_pri) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_INVALID_PARAM,
                   "ERROR: invalid zarko_data_chan_handle: %d >= %d!", pri, media_pri + 1);
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (!callback) return ZUVO_ERR_NULL_POINTER;
  if (const media_state_id state = cblk->handle.state; state != media_state_id::init) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_NOT_READY,
                   "ERROR: zarko data channel state: %d, cannot register cback!",
                   static_cast<int>(state));
    return ZUVO_ERR_NOT_READY;
  }
  const std::scoped_lock lock{cblk->mutex};
  auto& callbacks = cblk->event_callbacks;
  if (std::ranges::count(callbacks, std::pair{callback, arg}) > 0) return ZUVO_SUCCESS;
  if (callbacks.size() == max_callbacks) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_NO_ROOM, "ERROR: num_cbacks is: %d!",
                   int{max_callbacks});
    return ZUVO_ERR_NO_ROOM;
  }
  callbacks.emplace_back(callback, arg);
  return ZUVO_SUCCESS;
}

void notify_data_event(media_cblk& cblk, eZUVO_ZARKO_DATA_EVENT event,
                       std::optional<eZUVO_DISCONNECT_CAUSE> cause) {
  for (const auto& [callback, arg] : copy_of(cblk, cblk.event_callbacks))
    callback(media_pri, arg, event, cause);
}

// ---- Sending and receiving

int32_t zuvo_zarko_data_get_chan_handle(eZUVO_ZARKO_DATA_MEDIA_CHAN id) {
  const media_cblk* cblk = the_cblk;
  if (!cblk) return no_chan_handle;
  const auto chan = std::ranges::find(cblk->channels, id, &media_channel::id);
  return chan == cblk->channels.end() ? no_chan_handle
                                      : static_cast<int32_t>(chan - cblk->channels.begin());
}

eZUVO_ERR zuvo_zarko_data_send(int32_t handle, desc_ptr packet,
                               sZUVO_ZARKO_DATA_MEDIA_CTXT media_ctxt) {
  media_channel& chan = channel_of(handle);
  if (!packet) {
    ZUVO_LOG_ERROR(
        MGMT_ZARKO_DATA, ZUVO_ERR_NULL_POINTER,
        "zuvo_zarko_data_send: Invalid buffer pointer (handle = %d, buffer = 0x%08x, desc = 0x%08x)!",
        handle, 0, 0);
    return ZUVO_SUCCESS;
  }
  // A channel that is not active drops whatever it is given; the queue drops it too, should the
  // channel stop between here and there.
  if (!is_queue_accepting(chan.tx_queue)) return ZUVO_SUCCESS;
  // Tried, it would fail at the datapath and, on a reliable channel, again at every retransmission.
  const size_t size = zuvo_desc_get_chain_length(*packet);
  if (const uint32_t largest = the_cblk.load()->largest_payload; size > largest) {
    ZUVO_LOG_ERROR(
        MGMT_ZARKO_DATA, ZUVO_ERR_INVALID_PARAM,
        "zuvo_zarko_data_send: a packet of %zu bytes is longer than media channel %d can carry (%u bytes); dropped",
        size, chan.id, largest);
    return ZUVO_ERR_INVALID_PARAM;
  }
  packet->set_context(media_ctxt);
  if (zuvo_mgmt_zarko_data_queue_put(chan.tx_queue, std::move(packet)) != ZUVO_ERR_NOT_READY) {
    std::atomic<uint32_t>& threshold = the_cblk.load()->priority_threshold;
    if (chan.priority > threshold) threshold = chan.priority;
  }
  return ZUVO_SUCCESS;
}

uint32_t zuvo_zarko_data_get_largest_payload(int32_t handle) {
  channel_of(handle);
  return the_cblk.load()->largest_payload;
}

desc_ptr zuvo_zarko_data_recv(int32_t handle) {
  return zuvo_mgmt_zarko_data_queue_get(channel_of(handle).rx_queue);
}

media_queue_status zuvo_zarko_data_get_queue_status(int32_t handle) {
  const media_channel& chan = channel_of(handle);
  const uint32_t tx_used = zuvo_mgmt_zarko_data_queue_used(chan.tx_queue);
  const uint32_t rx_used = zuvo_mgmt_zarko_data_queue_used(chan.rx_queue);
  return {chan.tx_depth - tx_used, tx_used, chan.rx_depth - rx_used, rx_used};
}

sZUVO_ZARKO_DATA_QUEUE& zuvo_zarko_data_get_tx_queue(int32_t handle) {
  return channel_of(handle).tx_queue;
}

eZUVO_ERR zuvo_mgmt_zarko_data_send_app_packet(eZUVO_ZARKO_DATA_MEDIA_CHAN id, uint32_t code,
                                               uint32_t argument) {
  return with_channel_id("send_app_packet", id, [&](media_channel& chan) {
    if (chan.app_handler.get()) return post_request(chan.tx.app_queue, app_message{code, argument});
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_NOT_FOUND,
                   "send_app_packet: no handler registered (%d)!", id);
    return ZUVO_ERR_NOT_FOUND;
  });
}

eZUVO_ERR zuvo_mgmt_zarko_data_retrans_img_pkt(uint16_t seq_num) {
  media_cblk* cblk = the_cblk;
  if (!cblk) return not_initialized("retrans_img_pkt");
  if (mgmt_zarko_data_pkt_list_get(cblk->img_packets, seq_num))
    return post_request(cblk->img_requests, seq_num);
  ZUVO_LOG_DETAIL_RC(MGMT_ZARKO_DATA, ZUVO_ERR_NOT_FOUND,
                     "zuvo_mgmt_zarko_data_retrans_img_pkt: failed to find packet (seq_num=%d)",
                     seq_num);
  return ZUVO_ERR_NOT_FOUND;
}

// ---- Statistics

sZUVO_ZARKO_DATA_CHAN_STATS zuvo_mgmt_zarko_data_get_chan_statistics() {
  const media_cblk* cblk = the_cblk;
  return cblk ? cblk->link.chan_statistics() : sZUVO_ZARKO_DATA_CHAN_STATS{};
}

sZUVO_ZARKO_DATA_STATS zuvo_mgmt_zarko_data_get_statistics() {
  const media_cblk* cblk = the_cblk;
  return cblk ? cblk->link.statistics() : sZUVO_ZARKO_DATA_STATS{};
}

uint32_t zuvo_zarko_data_get_connection_quality() {
  const media_cblk* cblk = the_cblk;
  return cblk ? cblk->link.connection_quality() : 0;
}

}  // namespace zarko
