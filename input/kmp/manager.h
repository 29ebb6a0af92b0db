// The KMP manager's state, shared by its front end (kmp.cpp), its state machine (states.cpp), what
// it receives (receive.cpp) and what it sends (send.cpp).
//
// Who touches what:
//   - "mgmt_kmp" alone: the per-PRI block (others may read its atomics), the client's shape slots,
//   the keyboard state record,
//     the negotiated sizes and the flags that only it reads.
//   - "kmp_mutex": the input buffers, the last button mask and touch frame, and the host role's
//     pointer area. The host application's thread appends to them, "mgmt_kmp" empties them. It is
//     a leaf, and nothing is sent and no callback is called while it is held.
//   - "kmp_token_bucket_mutex": the pointer-shape tokens; a leaf.
//   - atomics: what the host application's thread reads to decide whether to take input.
//   - the callback table: its own mutex, not held during a call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "input/apdu_channel.h"
#include "input/kmp/input_buffers.h"
#include "input/kmp/kmp.h"
#include "input/kmp/pointer_shape.h"
#include "pri/pri.h"
#include "runtime/msg_queue.h"
#include "runtime/rtos.h"

namespace zarko::kmp {

// ---- Messages on "mgmt_kmp"

enum eZUVO_MGMT_KMP_MSG_TYPE : uint32_t {
  EVENT_KMP_OPEN = 0,
  EVENT_KMP_RESET = 1,
  EVENT_KMP_ACTIVATE = 2,
  EVENT_KMP_PERIODIC = 3,
  EVENT_KMP_FCC_OPEN = 4,
  EVENT_KMP_FCC_OPEN_TIMEOUT = 5,
  EVENT_KMP_FCC_RX_DATA = 6,
  EVENT_KMP_FCC_RESET = 7,
  EVENT_KMP_HDC_OPEN = 8,
  EVENT_KMP_HDC_OPEN_TIMEOUT = 9,
  EVENT_KMP_HDC_RX_DATA = 10,
  EVENT_KMP_HDC_RESET = 11,
  EVENT_KMP_PTR_SHAPE = 12,
  EVENT_KMP_FEATURE_ACTIVATION = 13,
  EVENT_KMP_SET_KBD_LOCALE = 14,
  EVENT_KMP_SET_MULTIPLE_LOCALE = 15,
  EVENT_KMP_SET_KBD_RATE = 16,
  EVENT_KMP_SET_KBD_LOCKS = 17,
  EVENT_KMP_SET_PTR_VISIBILITY = 18,
  EVENT_KMP_SET_PTR_LOCATION = 19,
};

inline constexpr uint32_t periodic_pri = 65535;  // every open PRI
inline constexpr size_t queue_depth = 128;
inline constexpr uint32_t timer_period_ms = 15;

struct kbd_rate {
  uint16_t interval_ms;
  uint16_t delay_ms;
};

struct message {
  eZUVO_MGMT_KMP_MSG_TYPE type;
  uint32_t pri = 0;
  std::variant<std::monostate, sZUVO_KMP_KBD_LOCALE, sZUVO_KMP_LOCALE_LIST, kbd_rate, uint8_t,
               sZUVO_KMP_PTR_LOCATION>
      payload;
};

// ---- The application context of a PRI

enum class app_state : uint32_t { uninitialised = 0, initialised = 1, open = 2 };

// The client's store of shapes that the server named a slot for.
struct shape_slot {
  std::array<uint8_t, ptr_cache_slot_size> data{};
  sZUVO_KMP_PTR_SHAPE shape;
};

// The host role's side of pointer shapes, under "kmp_mutex".
struct pointer_area {
  sZUVO_KMP_PTR_SHAPE pending;
  bool pending_request = false;
  bool visible = false;
  bool force = false;
  uint8_t hide_ticks = 0;
  bool shown = false;  // at the peer
  uint32_t last_hash = 0;
  ptr_cache cache;
  // A 16-byte staging header, for the hash, and the bitmap area that the host application fills.
  std::vector<uint8_t> staging = std::vector<uint8_t>(ptr_shape_header_size + ptr_bitmap_area_size);
  std::vector<uint8_t> transmit =
      std::vector<uint8_t>(ptr_shape_header_size + ptr_bitmap_area_size);
  sZUVO_KMP_PTR_SHAPE working;

  byte_span bitmap() { return byte_span{staging}.subspan(ptr_shape_header_size); }
};

struct sZUVO_MGMT_KMP_APP_CTXT {
  uint32_t pri = 0;
  std::atomic<app_state> state = app_state::uninitialised;

  std::vector<uint8_t> receive_buffer = std::vector<uint8_t>(hdc_largest_apdu);
  std::vector<uint8_t> transmit_buffer = std::vector<uint8_t>(8 + largest_input_message);

  sZUVO_RTOS_MUTEX kmp_mutex = zuvo_rtos_mutex_create("kmp_mutex");
  input_buffers input;
  uint8_t last_buttons = 0;
  sZUVO_KMP_TOUCH_FRAME last_touch;
  pointer_area pointer;
  std::atomic<std::thread::id> bitmap_holder;  // the thread given the bitmap area

  sZUVO_RTOS_MUTEX token_mutex = zuvo_rtos_mutex_create("kmp_token_bucket_mutex");
  uint64_t tokens = 0;

  // From the negotiation.
  uint16_t max_ptr_width = default_max_ptr_side;
  uint16_t max_ptr_height = default_max_ptr_side;
  uint32_t ptr_cache_entry_size = ptr_cache_slot_size;
  std::array<shape_slot, ptr_cache_slots> slots;

  bool ptr_shape_caching = false;
  bool client_auto_repeat = false;
  std::atomic<bool> multiple_locales = false;
  bool relative_mouse = false;
  std::atomic<kmp_mouse_mode> mouse_mode = kmp_mouse_mode::absolute;
  bool touch_input = false;
  bool horizontal_scroll = false;
  bool unified_input = false;
  std::atomic<bool> unicode_accepted = false;
  std::atomic<bool> mouse_coalescing = false;
  std::atomic<bool> ptr_warp = false;

  std::atomic<bool> hdc_active = false;
  std::atomic<bool> features_enabled = false;  // by the server; input is sent only then
  // From the session's start until the server's first feature activation, input waits in the
  // buffers: the host cannot see that moment, and what it sends as the session becomes active
  // would otherwise be lost. Once the server has spoken, input that it does not take is dropped.
  std::atomic<bool> awaiting_features = false;

  sZUVO_KMP_KBD_STATE kbd_state;
  bool teardown_logged = false;

  std::mutex cback_mutex;
  std::array<kmp_cback, ZUVO_MGMT_KMP_CBACK_ID_COUNT> cbacks;

  bool is_open() const { return state == app_state::open; }
  // The server's activation sets features_enabled before it clears awaiting_features, so this
  // reads them the other way round: input that comes as the server speaks is never refused.
  bool takes_input() const { return is_open() && (awaiting_features || features_enabled); }
};

// ---- The manager

enum class eZUVO_MGMT_KMP_STATE : uint32_t {
  init = 0,
  fcc_connecting = 1,
  inactive = 2,
  hdc_idle = 3,
  hdc_connecting = 4,
  hdc_reset_pending = 5,
  active = 6,
  reset_pending = 7,
};

enum class channel_status : uint32_t { closed = 0, open = 1, connecting = 2 };

// Only "mgmt_kmp" changes the state and the channels' statuses; other threads may look at them.
struct sZUVO_MGMT_KMP_PRI_CBLK {
  std::atomic<eZUVO_MGMT_KMP_STATE> state = eZUVO_MGMT_KMP_STATE::init;
  uint32_t deferred_fcc = 0;  // received data that waits for a state that reads it
  uint32_t deferred_hdc = 0;
  std::atomic<channel_status> fcc = channel_status::closed;
  std::atomic<channel_status> hdc = channel_status::closed;
  sZUVO_MGMT_KMP_APP_CTXT app;
};

struct sZUVO_MGMT_KMP_MASTER {
  std::atomic<bool> initialized = false;
  sZUVO_MSG_QUEUE<message> queue = zuvo_msg_queue_create<message>("mgmt_kmp", queue_depth);
  rtos_timer_ptr timer;
  uint32_t open_pris = 0;  // "mgmt_kmp"; the timer runs while there are any
  std::array<sZUVO_MGMT_KMP_PRI_CBLK, max_pris> pris;
  session_reporter session;

  // Receive notifications that found the queue full, for the timer to post again.
  std::atomic<uint32_t> unqueued_fcc = 0;
  std::atomic<bool> hdc_pending = false;

  const apdu_channel fcc = apdu_channel::fcc(ZUVO_MGMT_FCC_USER_KMP, ZUVO_EVENT_CAT_MGMT_KMP);
  const apdu_channel hdc = apdu_channel::hdc(ZUVO_MGMT_HDC_USER_KMP, ZUVO_EVENT_CAT_MGMT_KMP);
  bool (*in_teardown)() = [] { return false; };
  bool unicode_key_support = true;
};

sZUVO_MGMT_KMP_MASTER& mgmt_kmp_get_master();
sZUVO_MGMT_KMP_PRI_CBLK& mgmt_kmp_get_pri_cblk(uint32_t pri);  // fatal before init or out of range

// Registers the thread and creates the timer.
void mgmt_kmp_master_fsm_init();
// Makes buffered input leave at once.
void mgmt_kmp_trigger_send();

// ---- The application context's life, on "mgmt_kmp"

void mgmt_kmp_app_activate(sZUVO_MGMT_KMP_APP_CTXT& app);
void mgmt_kmp_app_reset(sZUVO_MGMT_KMP_APP_CTXT& app);

// ---- Callbacks

// The callback's result; none when nothing is registered for the id.
std::optional<int> call_user(sZUVO_MGMT_KMP_APP_CTXT& app, eZUVO_MGMT_KMP_CBACK_ID id,
                             kmp_cback_data& data);

// Whether having no callback for an id is worth an error line, or is normal.
enum class when_missing { error, detail };

// Calls the callback, logging its failure as an error and its absence as `missing_is` says. Gives
// whether it ran and succeeded.
bool call_user_logged(sZUVO_MGMT_KMP_APP_CTXT& app, eZUVO_MGMT_KMP_CBACK_ID id, kmp_cback_data data,
                      const char* failed, const char* missing,
                      when_missing missing_is = when_missing::error);

// ---- Sending, on "mgmt_kmp"

void mgmt_kmp_app_send_comm_control(sZUVO_MGMT_KMP_APP_CTXT& app, uint32_t open_chan_flag);
void mgmt_kmp_app_send_feature_activation(sZUVO_MGMT_KMP_APP_CTXT& app, uint32_t enable_flag);
void mgmt_kmp_app_send_feature_status(sZUVO_MGMT_KMP_APP_CTXT& app);
// The client answers this query; nothing here asks it.
void mgmt_kmp_app_send_feature_status_query(sZUVO_MGMT_KMP_APP_CTXT& app);
void mgmt_kmp_app_send_kbd_repeat_query(sZUVO_MGMT_KMP_APP_CTXT& app);
void mgmt_kmp_app_send_set_kbd_locale(sZUVO_MGMT_KMP_APP_CTXT& app,
                                      const sZUVO_KMP_KBD_LOCALE& locale);
void mgmt_kmp_app_send_set_multiple_locale(sZUVO_MGMT_KMP_APP_CTXT& app,
                                           const sZUVO_KMP_LOCALE_LIST& list);
eZUVO_ERR mgmt_kmp_app_send_set_kbd_rate(sZUVO_MGMT_KMP_APP_CTXT& app, kbd_rate rate);
eZUVO_ERR mgmt_kmp_app_send_set_kbd_locks(sZUVO_MGMT_KMP_APP_CTXT& app, uint8_t locks);
void mgmt_kmp_app_send_set_ptr_visibility(sZUVO_MGMT_KMP_APP_CTXT& app, bool visible);
void mgmt_kmp_app_send_set_ptr_location(sZUVO_MGMT_KMP_APP_CTXT& app,
                                        const sZUVO_KMP_PTR_LOCATION& location);
void send_mouse_update_apdu(sZUVO_MGMT_KMP_APP_CTXT& app);

// Flushes the buffers (mouse, keyboard, touch) and serves a pending pointer shape.
void mgmt_kmp_app_process_periodic(sZUVO_MGMT_KMP_APP_CTXT& app);
void mgmt_kmp_app_check_sending_ptr_shape(sZUVO_MGMT_KMP_APP_CTXT& app);
bool have_ptr_shape_token(sZUVO_MGMT_KMP_APP_CTXT& app);

// Called when the input channel opens without the client's own auto-repeat.
void disable_local_auto_repeat(sZUVO_MGMT_KMP_APP_CTXT& app);

// ---- Receiving, on "mgmt_kmp"

// Reads one comm_control; gives its flag when it was one, and valid.
std::optional<uint32_t> mgmt_kmp_app_process_fcc_rx_event(sZUVO_MGMT_KMP_APP_CTXT& app);
// Reads and handles every APDU that waits on the HDC.
void mgmt_kmp_app_process_hdc_rx_event(sZUVO_MGMT_KMP_APP_CTXT& app);
// Handles one HDC APDU: what the reader calls for each.
void dispatch_hdc_apdu(sZUVO_MGMT_KMP_APP_CTXT& app, byte_view apdu);

}  // namespace zarko::kmp
