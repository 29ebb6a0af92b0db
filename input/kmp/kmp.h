// The KMP manager carries keyboard, mouse, touch and keyboard-locale input from the host
// application to the server, and brings pointer shape, visibility and position and the keyboard's
// locks and repeat rate back. In the host role it is the other end of the same exchange.
//
// The session manager opens, activates and resets it (pri/media_manager.h); the host application's
// thread hands in input. Those calls only append to the input buffers under "kmp_mutex" and post
// to "mgmt_kmp": none waits for that thread or for the network. Before init every call but the
// setters gives ZUVO_ERR_NOT_READY, and for a PRI that does not exist ZUVO_ERR_INVALID_PARAM.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <variant>

#include "input/kmp/records.h"
#include "pri/media_manager.h"
#include "runtime/status.h"

namespace zarko {

// ---- Start-up: the setters come before zuvo_mgmt_kmp_init.

// How to ask whether the session is being torn down (zuvo_mgmt_sess_in_teardown).
void zuvo_mgmt_kmp_set_teardown_query(bool (*in_teardown)());
// Whether the host application delivers Unicode characters; offered to the server in the client
// role. Yes unless told otherwise.
void zuvo_mgmt_kmp_set_unicode_key_support(bool supported);

eZUVO_ERR zuvo_mgmt_kmp_init();

// ---- The session manager's calls

eZUVO_ERR zuvo_mgmt_kmp_open(uint32_t pri, session_cback cback);  // the last callback stays
eZUVO_ERR zuvo_mgmt_kmp_activate(uint32_t pri);
eZUVO_ERR zuvo_mgmt_kmp_reset(uint32_t pri);

// ---- Callbacks to the host application, by what they report

enum eZUVO_MGMT_KMP_CBACK_ID : uint32_t {
  ZUVO_MGMT_KMP_CBACK_ID_KBD_EVENT = 0,
  ZUVO_MGMT_KMP_CBACK_ID_MOUSE_EVENT = 1,
  ZUVO_MGMT_KMP_CBACK_ID_TOUCH_EVENT = 2,
  ZUVO_MGMT_KMP_CBACK_ID_PTR_SHAPE = 3,
  ZUVO_MGMT_KMP_CBACK_ID_INIT_PTR_SHAPE = 4,  // host role: time to send the first shape
  ZUVO_MGMT_KMP_CBACK_ID_SET_KBD_LOCALE = 5,
  ZUVO_MGMT_KMP_CBACK_ID_SET_MULTIPLE_LOCALE = 6,
  ZUVO_MGMT_KMP_CBACK_ID_GET_KBD_STATE = 7,  // the callee fills the record
  ZUVO_MGMT_KMP_CBACK_ID_SET_KBD_STATE = 8,
  ZUVO_MGMT_KMP_CBACK_ID_SET_PTR_VISIBILITY = 9,
  ZUVO_MGMT_KMP_CBACK_ID_SET_PTR_LOCATION = 10,
  ZUVO_MGMT_KMP_CBACK_ID_CAD_CONFIG = 11,
  ZUVO_MGMT_KMP_CBACK_ID_FEATURE_ACTIVATION = 12,
  ZUVO_MGMT_KMP_CBACK_ID_HOST_KBD_STATE = 13,  // host role: the client's repeat rate
  ZUVO_MGMT_KMP_CBACK_ID_COUNT = 14,
};

// What a callback is handed, by id: none for 4 (and 11 at registration); the record of the
// id's row otherwise; a u32 for 9 (visible), 11 (PRI) and 12 (enable flag). Id 7 fills its
// sZUVO_KMP_KBD_STATE in place.
using kmp_cback_data =
    std::variant<std::monostate, uint32_t, sZUVO_KMP_KBD_EVENT, sZUVO_KMP_MOUSE_EVENT,
                 sZUVO_KMP_TOUCH_FRAME, sZUVO_KMP_PTR_SHAPE, sZUVO_KMP_KBD_LOCALE,
                 sZUVO_KMP_LOCALE_LIST, sZUVO_KMP_KBD_STATE, sZUVO_KMP_PTR_LOCATION>;

// Called on "mgmt_kmp" with no lock of the manager held. Non-zero is a failure, which is logged.
using kmp_cback = std::function<int(eZUVO_MGMT_KMP_CBACK_ID id, kmp_cback_data& data)>;

// While a session is open only ids 4 and 11 may be registered (else ZUVO_ERR_NOT_READY); with
// the input channel up they are called at once.
eZUVO_ERR zuvo_mgmt_kmp_register_event_cback(uint32_t pri, uint32_t id, kmp_cback cback);

// ---- Input from the host application (client role)

// Dropped, with 0, unless a session is open and the server has switched input on. 0 also when
// some keys found no room.
eZUVO_ERR send_kbd(uint32_t pri, std::span<const sZUVO_KMP_KBD_EVENT> events);
// ZUVO_ERR_NO_ROOM when the batch is full.
eZUVO_ERR zuvo_mgmt_kmp_send_mouse(uint32_t pri, const sZUVO_KMP_MOUSE_EVENT& event);
eZUVO_ERR kmp_send_touch(uint32_t pri, const sZUVO_KMP_TOUCH_FRAME& frame);

// ZUVO_ERR_FAILURE unless a session is open; ZUVO_ERR_TIMEOUT when the queue is full.
eZUVO_ERR zuvo_mgmt_kmp_set_kbd_locale(uint32_t pri, const sZUVO_KMP_KBD_LOCALE& locale);
eZUVO_ERR zuvo_mgmt_kmp_set_multiple_locale(uint32_t pri, const sZUVO_KMP_LOCALE_LIST& list);

// The kmp_cap_ bits of records.h. ZUVO_ERR_NOT_READY unless a session is open.
eZUVO_ERR get_negotiated_caps(uint32_t pri, uint32_t& caps);

// Whether a pointer location from the server is echoed as a mouse record (absolute) or not.
eZUVO_ERR zuvo_mgmt_kmp_set_mouse_mode(uint32_t pri, kmp_mouse_mode mode);

// ---- The host role's calls

// The bitmap area, with "kmp_mutex" held until zuvo_mgmt_kmp_send_pointer_shape returns: write the
// shape there. ZUVO_ERR_NO_MEMORY for a size above the area's.
eZUVO_ERR zuvo_mgmt_kmp_get_pointer_shape_bmp_buf(uint32_t pri, uint32_t size, byte_span& buffer);
// The shape's data is in the bitmap area. Sent once unless `force`; at most one request in 15 ms.
eZUVO_ERR zuvo_mgmt_kmp_send_pointer_shape(uint32_t pri, const sZUVO_KMP_PTR_SHAPE* shape,
                                           bool force);
eZUVO_ERR zuvo_mgmt_kmp_set_pointer_visibility(uint32_t pri, bool visible);
eZUVO_ERR zuvo_mgmt_kmp_update_kbd_locks(uint32_t pri, uint8_t locks);
eZUVO_ERR zuvo_mgmt_kmp_update_kbd_rate(uint32_t pri, uint16_t interval_ms, uint16_t delay_ms);
eZUVO_ERR zuvo_mgmt_kmp_set_pointer_location(uint32_t pri, const sZUVO_KMP_PTR_LOCATION& location);
eZUVO_ERR zuvo_mgmt_kmp_send_feature_activation(uint32_t pri);

// ---- Setters that the system itself does not call

eZUVO_ERR zuvo_mgmt_kmp_set_mouse_warp(uint32_t pri, bool on);
eZUVO_ERR zuvo_mgmt_kmp_set_mouse_coalescing(bool on);
// Bit 0: Unicode keys; bit 2: touch input. Written into the local capability record.
eZUVO_ERR zuvo_mgmt_kmp_set_local_caps(uint32_t pri, uint32_t bits);

}  // namespace zarko
