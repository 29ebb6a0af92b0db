// A control service: one SCP instance on one media channel, with a thread that feeds it what the
// channel receives. fcc, ufcc and hdc (control_channels.h) are three of these, and differ only in
// their traits; the reliable transport of the virtual channels can be a fourth.
//
// After init any thread may call. A user type is an SCP channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "runtime/bytes.h"
#include "runtime/event_cat.h"
#include "runtime/rtos.h"
#include "runtime/status.h"
#include "transport/control/scp.h"
#include "transport/media/media_chan.h"

namespace zarko {

// One call for each event, which is one of the service's four values.
//
// RX_DATA comes on the service's thread, once for each APDU, with no lock held. The others come on
// that thread, on "vtimer", or from inside connect or disconnect, with the channel's mutex held:
// for those the callback may only post to its own queue.
using control_cback = std::function<void(uint32_t pri, uint32_t event)>;

// The values by which a service's users know the four events.
struct control_events {
  uint32_t rx_data;
  uint32_t open;
  uint32_t open_timeout;
  uint32_t reset;
};

struct control_service_traits {
  eZUVO_ZARKO_DATA_MEDIA_CHAN media_chan;
  uint32_t user_types;
  uint32_t largest_apdu;
  uint32_t initial_mtu;  // until the media transport reports one
  // An unreliable service repeats its INVITE, and never makes a sender wait: when the transmit
  // queue is full it drops the oldest packet there.
  bool unreliable = false;
  control_events events;
  const char* event_name;
  const char* thread_name;
  eZUVO_EVENT_CAT log_module;
  // The service's own log lines, if it has any: on a connect, and on each arriving APDU.
  void (*log_connect)(uint32_t user, uint32_t pri, const void* callback) = nullptr;
  void (*log_apdu)(uint32_t length, const void* callback) = nullptr;
};

// Keep it in an immortal<>: its thread never ends.
class sZUVO_MGMT_SCP_SVC_CBLK {
 public:
  explicit sZUVO_MGMT_SCP_SVC_CBLK(const control_service_traits& traits) : traits_{traits} {}

  // Once, at start-up, after SCP and the media transport. Before it the other calls give
  // ZUVO_ERR_NOT_READY; for a user or PRI out of range they give ZUVO_ERR_INVALID_PARAM. The rest
  // is as in scp.h.
  eZUVO_ERR init();

  eZUVO_ERR connect(uint32_t user, uint32_t pri, control_cback callback);
  eZUVO_ERR disconnect(uint32_t user, uint32_t pri);
  eZUVO_ERR send(uint32_t user, uint32_t pri, byte_view apdu, uint32_t& sent);
  eZUVO_ERR receive(uint32_t user, uint32_t pri, byte_span buffer, uint32_t& copied,
                    uint32_t& remaining);
  eZUVO_ERR apdu_flush(uint32_t user, uint32_t pri);

  int32_t chan_handle() const { return chan_handle_; }

 private:
  eZUVO_ERR check(uint32_t user, uint32_t pri) const;
  uint32_t to_user_event(eZUVO_SCP_CBACK_EVENT event) const;
  void set_mtu(uint32_t mtu);
  void segment_out(desc_ptr segment);
  [[noreturn]] void thread_entry();

  const control_service_traits traits_;
  sZUVO_SCP_INSTANCE* scp_ = nullptr;
  int32_t chan_handle_ = -1;
  sZUVO_RTOS_EVENT received_ = zuvo_rtos_event_create(traits_.event_name);
  std::atomic<uint32_t> mtu_{0};
};

using control_service = sZUVO_MGMT_SCP_SVC_CBLK;

}  // namespace zarko
