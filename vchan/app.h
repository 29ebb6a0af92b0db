// The virtual-channel application of one session slot (PRI): its 24 channel slots, the connect
// callbacks of the plug-ins, the name lists, and the control protocol by which the two ends open,
// refuse and close channels by name.
//
// Threads. The exported functions, "mgmt_vchan" (received control APDUs, close ticks, open and
// reset) and the callbacks that plug-ins run from them change slots only under `mutex`, which is
// released around every call into a plug-in. The transmit threads, the receive deliveries and the
// workers (data_path.cpp) read the fields that they need without it: those are atomic, and a slot's
// name, which they only log, has a lock of its own. The queues have their own locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/msg_queue.h"
#include "runtime/rtos.h"
#include "vchan/apdu.h"
#include "vchan/pkt_queue.h"
#include "zarko/vchan.h"

namespace zarko {

inline constexpr uint32_t ZUVO_VCHAN_MAX_CHANS = 24;
inline constexpr uint32_t vchan_default_chans = 10;
inline constexpr uint32_t vchan_remainder_size = 4000;
inline constexpr uint32_t vchan_name_list_size = 24;

enum eZUVO_VCHAN_CLOSE_STATE : uint32_t {
  ZUVO_VCHAN_CLOSE_IDLE = 0,
  ZUVO_VCHAN_CLOSE_EMPTY_TXQ = 1,  // local graceful close: the transmit queue drains
  ZUVO_VCHAN_CLOSE_WAIT_ACK = 2,   // CLOSE_REQ sent
  ZUVO_VCHAN_CLOSE_ACKED = 3,      // CLOSE_ACK received: the receive data is read
  ZUVO_VCHAN_CLOSE_BY_PEER = 4,    // the peer's CLOSE_REQ: both queues drain
};

enum class rx_event_kind { rx = 0, uchan_rx = 1 };

enum class vchan_app_state : uint32_t { uninitialised = 0, initialised = 1, open = 2 };

// "NOT_FOUND" and the rest, "??????" for another value.
const char* vchan_state_name(uint32_t state);
// "OPENED" and the rest, "unknown" for another value.
const char* vchan_event_name(uint32_t event);

// What the application sends through; the reliable and unreliable transports, or a test's.
class vchan_link {
 public:
  virtual ~vchan_link() = default;
  // One APDU on the reliable transport; `sent` falls short when buffers ran out.
  virtual eZUVO_ERR send(uint32_t pri, byte_view apdu, uint32_t& sent) = 0;
  // One unreliable datagram APDU, framed on the unreliable transport.
  virtual eZUVO_ERR send_unreliable(uint32_t pri, byte_view apdu) = 0;
  // The unreliable transport's payload limit (its MTU less the frame header), once known.
  virtual eZUVO_ERR unreliable_payload_limit(uint32_t pri, uint32_t& limit) = 0;
};

// A mutex that knows whether the calling thread holds it.
class vchan_app_mutex {
 public:
  void lock() {
    mutex_.lock();
    owner_ = std::this_thread::get_id();
  }
  void unlock() {
    owner_ = std::thread::id{};
    mutex_.unlock();
  }
  bool held_here() const { return owner_ == std::this_thread::get_id(); }

 private:
  sZUVO_RTOS_MUTEX mutex_ = zuvo_rtos_mutex_create("vchan_app_mutex");
  std::atomic<std::thread::id> owner_{};
};

// The 40-byte message of a channel's worker.
struct sZUVO_VCHAN_WORKER_MSG {
  uint32_t pri;
  uint32_t index;
  uint32_t handle;  // when it was posted
  uint32_t type;    // 0, a callback request
  uint32_t chan;
  uint32_t event;
  std::array<uint32_t, 2> data;
};

struct sZUVO_VCHAN_APP;

struct sZUVO_VCHAN_CHAN {
  // Empty when the slot is free. Written under the application mutex and `name_mutex`.
  std::array<char, vchan_name_size> name{};
  mutable std::mutex name_mutex;

  std::atomic<uint32_t> state{ZUVO_VCHAN_CHAN_STATE_NOT_FOUND};
  std::atomic<uint32_t> flags{0};
  std::atomic<uint32_t> cap{0};
  std::atomic<uint32_t> handle{0};
  std::atomic<uint32_t> peer_index{0};
  bool peer_known = false;  // the peer has told its slot: it asked, or answered our open

  pkt_queue_ptr rx_queue;
  pkt_queue_ptr tx_queue;

  std::atomic<uint32_t> weight{1};
  std::atomic<uint32_t> close_state{ZUVO_VCHAN_CLOSE_IDLE};
  bool close_req_while_emptying = false;
  bool counted_closing = false;  // counted in the application's closing_count

  uint32_t index = 0;
  sZUVO_VCHAN_APP* app = nullptr;
  std::optional<sZUVO_MSG_QUEUE<sZUVO_VCHAN_WORKER_MSG>> worker_queue;

  std::atomic<bool> unreliable{false};
  pkt_queue_ptr u_rx_queue;
  pkt_queue_ptr u_tx_queue;
  std::atomic<uint32_t> u_weight{1};
  std::atomic<uint32_t> u_dropped{0};
  std::string u_rx_event_name;  // as rx_event_name
  std::atomic<uint16_t> u_seq_num{0};

  // The part of a datagram that a stream read left over.
  sZUVO_RTOS_MUTEX rx_mutex = zuvo_rtos_mutex_create("vchan_rx_mutex");
  std::array<uint8_t, vchan_remainder_size> remainder{};
  uint32_t remainder_offset = 0;
  uint32_t remainder_count = 0;

  // Written under the application mutex and `name_mutex`; the receive paths read it under the
  // latter, with event_name().
  std::string rx_event_name;

  bool closed_by_peer = false;
  uint32_t close_reason = 0;

  std::atomic<zarko_vchan_chan_cback> callback{nullptr};
  std::atomic<void*> context{nullptr};

  std::string name_copy() const;
  std::string event_name(rx_event_kind kind) const;
  void set_name(std::string_view text);
  bool has_name(std::string_view text) const { return name_copy() == text; }
  bool is_free() const { return name_copy().empty(); }
};

struct sZUVO_VCHAN_CONNECT_CBACK {
  zarko_vchan_connect_cback callback = nullptr;
  std::string filter;
  void* context = nullptr;
};

struct vchan_config {
  uint8_t enable_vchan = 1;
  std::vector<std::string> auth_list;
  bool auth_list_given = false;  // names were configured, even if all were too long to keep
  std::vector<std::string> unauth_list;
  bool datagram_log = false;
  uint32_t datagram_log_bytes = 32;
  std::string datagram_log_name;
  uint32_t callback_log_timeout_ms = 20;
  bool enable_uvchan = true;
};

struct sZUVO_VCHAN_PLUGIN_LIST;
struct sZUVO_MGMT_VCHAN_CBLK;

struct sZUVO_VCHAN_APP {
  uint32_t pri = 0;
  std::atomic<vchan_app_state> state{vchan_app_state::uninitialised};
  // One APDU of the reliable transport, on its thread.
  std::array<uint8_t, vchan_max_apdu_size> rx_buffer{};

  sZUVO_VCHAN_PLUGIN_API api{};
  std::string host_args;
  sZUVO_VCHAN_PLUGIN_LIST* plugins = nullptr;

  sZUVO_MGMT_VCHAN_CBLK* mgr = nullptr;
  vchan_link* link = nullptr;

  pkt_queue_ptr apdu_tx_queue;
  vchan_config config;

  std::atomic<uint32_t> num_chans{0};
  std::atomic<uint32_t> max_dgram_size{0};
  std::atomic<uint32_t> num_uchans{0};

  sZUVO_RTOS_EVENT tx_event = zuvo_rtos_event_create("mgmt_vchan_tx_event");
  rtos_timer_ptr close_timer;
  std::atomic<bool> close_tick_pending{false};
  std::atomic<uint32_t> closing_count{0};

  sZUVO_RTOS_EVENT utx_event = zuvo_rtos_event_create("mgmt_vchan_utx_event");
  std::atomic<uint32_t> max_udgram_size{0};

  std::array<sZUVO_VCHAN_CHAN, ZUVO_VCHAN_MAX_CHANS> chans;
  std::array<sZUVO_VCHAN_CONNECT_CBACK, ZUVO_VCHAN_MAX_CONNECT_CBACKS> cbacks;
  uint32_t rotor = 0;

  vchan_app_mutex mutex;

  std::atomic<uint32_t> handle_counter{0};
  std::atomic<uint32_t> log_tag{0};

  // Posts a close-check message to "mgmt_vchan"; true when it was queued.
  bool (*post_close_tick)(uint32_t pri) = nullptr;
};

// ---- Start-up and the session (app.cpp)

// Reads the configuration, makes the queues and registers the threads.
eZUVO_ERR mgmt_vchan_app_init(sZUVO_VCHAN_APP* app, uint32_t pri, sZUVO_MGMT_VCHAN_CBLK* mgr,
                              vchan_link& link);
eZUVO_ERR mgmt_vchan_app_open(sZUVO_VCHAN_APP* app, uint32_t pri);
eZUVO_ERR mgmt_vchan_app_reset(sZUVO_VCHAN_APP* app);

// The limits that the session negotiated, brought within what the slots can hold.
void mgmt_vchan_app_set_limits(sZUVO_VCHAN_APP& app, uint32_t chans, uint32_t dgram_size,
                               uint32_t uchans);

// ---- The control protocol, with the application mutex held unless said otherwise

// Takes the mutex itself. ZUVO_ERR_NOT_READY unless the application is open.
eZUVO_ERR mgmt_vchan_app_process_rx_cntl_apdu(sZUVO_VCHAN_APP& app, byte_view apdu);

eZUVO_ERR mgmt_vchan_app_vc_open(sZUVO_VCHAN_APP& app, std::string_view name, uint32_t version,
                                 uint32_t flags, uint32_t cap, zarko_vchan_chan_cback callback,
                                 void* context, uint32_t& handle);
eZUVO_ERR mgmt_vchan_app_vc_open_reject(sZUVO_VCHAN_APP& app, std::string_view name,
                                        uint32_t reason);
eZUVO_ERR mgmt_vchan_app_get_state_by_name(sZUVO_VCHAN_APP& app, std::string_view name,
                                           uint32_t& state, uint32_t& handle, uint32_t& cap);
eZUVO_ERR mgmt_vchan_app_register_connect_cback(sZUVO_VCHAN_APP& app, const char* filter,
                                                zarko_vchan_connect_cback callback, void* context,
                                                uint32_t& handle);
eZUVO_ERR mgmt_vchan_app_unregister_connect_cback(sZUVO_VCHAN_APP& app, uint32_t handle);

// Queues one control APDU for the transmit thread.
eZUVO_ERR send_apdu(sZUVO_VCHAN_APP& app, eZUVO_VCHAN_APDU_TYPE type, std::string_view name,
                    uint32_t data, uint32_t chan);

bool mgmt_vchan_app_is_authorized(const vchan_config& config, std::string_view name);
void set_chan_state(sZUVO_VCHAN_CHAN& chan, uint32_t state);
// Slots with an unreliable part held here: opened here, or accepted, and not yet closed.
uint32_t open_uchan_count(const sZUVO_VCHAN_APP& app);
// Empties a slot for its next owner.
void clear_chan(sZUVO_VCHAN_CHAN& chan);
void flush_chan_queues(sZUVO_VCHAN_CHAN& chan, bool unreliable_too);
// Whether the handle names a slot of this session, with bit 31 as the caller expects.
sZUVO_VCHAN_CHAN* chan_of_handle(sZUVO_VCHAN_APP& app, uint32_t handle, bool unreliable);

// ---- Named events
eZUVO_ERR mgmt_vchan_app_get_rx_event_name(std::string_view chan_name, std::string& event_name,
                                           rx_event_kind kind);
eZUVO_ERR mgmt_vchan_app_rx_event_exists(std::string_view chan_name, rx_event_kind kind);
void mgmt_vchan_app_signal_rx_event(sZUVO_VCHAN_CHAN& chan, rx_event_kind kind);
void mgmt_vchan_app_clear_rx_event(sZUVO_VCHAN_CHAN& chan, rx_event_kind kind);

// ---- Closing (close.cpp)

eZUVO_ERR mgmt_vchan_app_vc_close(sZUVO_VCHAN_APP& app, uint32_t index, uint32_t close_type,
                                  uint32_t reason);
void chan_close_timer_expiry(sZUVO_VCHAN_APP& app);
// Takes the mutex itself.
void mgmt_vchan_app_check_closing_chan(sZUVO_VCHAN_APP& app, uint32_t index);
void process_close_request_apdu(sZUVO_VCHAN_APP& app, const sZUVO_VCHAN_CNTL_APDU& apdu);
void process_close_ack_apdu(sZUVO_VCHAN_APP& app, const sZUVO_VCHAN_CNTL_APDU& apdu);
void process_close_now_apdu(sZUVO_VCHAN_APP& app, const sZUVO_VCHAN_CNTL_APDU& apdu);
eZUVO_ERR mgmt_vchan_app_close_chan(sZUVO_VCHAN_APP& app, uint32_t index, bool send_ack,
                                    bool graceful);
void start_close_timer(sZUVO_VCHAN_APP& app);
// Run on "mgmt_vchan" for each tick: a step for every closing slot.
void mgmt_vchan_app_close_tick(sZUVO_VCHAN_APP& app);

// ---- The data path (data_path.cpp)

void start_data_threads(sZUVO_VCHAN_APP& app);
void mgmt_vchan_app_request_chan_cback(sZUVO_VCHAN_APP& app, uint32_t index, uint32_t event,
                                       std::array<uint32_t, 2> data);
void notify_via_chan_cback_directly(sZUVO_VCHAN_APP& app, uint32_t index, uint32_t event,
                                    std::array<uint32_t, 2> data);
void process_rx_vchan_dgram_apdu(sZUVO_VCHAN_APP& app, byte_view apdu);
void mgmt_vchan_cback_process_rx_udgram(sZUVO_VCHAN_APP& app, byte_view apdu);
void notify_pending_rx_rdy_event(sZUVO_VCHAN_APP& app, uint32_t index);
uint32_t get_num_rx_bytes(sZUVO_VCHAN_CHAN& chan);
void flush_partial_rx_dgram_buf(sZUVO_VCHAN_CHAN& chan);
void mgmt_vchan_app_drop_partial_rx_dgram(sZUVO_VCHAN_APP& app, uint32_t index);
void mgmt_vchan_app_log_dgram(sZUVO_VCHAN_APP& app, uint32_t index, byte_view data,
                              const char* direction);

}  // namespace zarko
