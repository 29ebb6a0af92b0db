// What the plug-in calls of the media managers and the transport, for the one session slot.
//
// manager_calls.cpp fills these in with the real things; a test passes its own to construct_plugin.
// A call whose slot is null is not made, and counts as ZUVO_ERR_NOT_READY.
#pragma once

#include <span>
#include <type_traits>
#include <utility>

#include "decoder/services.h"
#include "input/ddc/display_topology.h"
#include "input/kmp/records.h"
#include "runtime/status.h"
#include "transport/media/zarko_data.h"

namespace zarko {

// What the input manager calls, on its own thread. Each waits for the host application.
struct input_cbacks {
  eZUVO_ERR (*ptr_shape)(const sZUVO_KMP_PTR_SHAPE& shape);
  eZUVO_ERR (*kbd_state)(const sZUVO_KMP_KBD_STATE& state);
  eZUVO_ERR (*ptr_visibility)(bool visible);
  eZUVO_ERR (*ptr_location)(const sZUVO_KMP_PTR_LOCATION& location);
};

struct manager_calls {
  // ---- At construction: the first two before the stack starts, the third after.
  void (*set_display_host)(display_host host) = nullptr;
  void (*set_unicode_key_support)(bool supported) = nullptr;
  void (*register_input_cbacks)(const input_cbacks& cbacks) = nullptr;

  // ---- Input
  eZUVO_ERR (*send_kbd)(uint32_t pri, std::span<const sZUVO_KMP_KBD_EVENT> events) = nullptr;
  eZUVO_ERR (*send_mouse)(uint32_t pri, const sZUVO_KMP_MOUSE_EVENT& event) = nullptr;
  eZUVO_ERR (*send_touch)(uint32_t pri, const sZUVO_KMP_TOUCH_FRAME& frame) = nullptr;
  eZUVO_ERR (*set_kbd_locale)(uint32_t pri, const sZUVO_KMP_KBD_LOCALE& locale) = nullptr;
  eZUVO_ERR (*set_multiple_locale)(uint32_t pri, const sZUVO_KMP_LOCALE_LIST& list) = nullptr;
  eZUVO_ERR (*get_negotiated_caps)(uint32_t pri, uint32_t& caps) = nullptr;
  eZUVO_ERR (*set_mouse_mode)(uint32_t pri, kmp_mouse_mode mode) = nullptr;

  // ---- Imaging
  eZUVO_ERR (*set_topology)(std::span<const sZUVO_DISPLAY_TOPOLOGY> displays) = nullptr;

  // ---- Audio
  eZUVO_ERR (*disable_outgoing_audio)(bool disable) = nullptr;

  // ---- The transport, for the network indicator; called on the timer thread. Never null.
  uint32_t (*get_connection_quality)();
  sZUVO_ZARKO_DATA_STATS (*get_statistics)();
};

const manager_calls& builtin_manager_calls();

}  // namespace zarko
