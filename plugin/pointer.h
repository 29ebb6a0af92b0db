// The pointer and keyboard state that the server sends, on their way to the host application; and
// the mouse mode, on which the host, the configuration and the server each have a say.
#pragma once

#include "plugin/manager_calls.h"
#include "zarko/rmq_plugin.h"

namespace zarko::plugin {

// For the input manager. Each waits for the host, and gives ZUVO_ERR_NOT_READY during a teardown.
eZUVO_ERR update_pointer_shape_cback(const sZUVO_KMP_PTR_SHAPE& shape);
eZUVO_ERR set_kbd_state_cback(const sZUVO_KMP_KBD_STATE& state);
eZUVO_ERR set_ptr_visibility_cback(bool visible);
eZUVO_ERR set_ptr_location_cback(const sZUVO_KMP_PTR_LOCATION& location);

// Whether the host can deliver Unicode key events.
constexpr bool zuvo_zarko_client_get_unicode_key_support() { return true; }

// Tells the host what holds until a session is active. Host thread.
void reset_mouse_mode_and_capabilities();

// When the session becomes active, on "mgmt_sess", in this order.
void set_client_capabilities();
void set_mouse_mode();

// Operations of the call table.
void DADisablePointerLocationUpdates(sZUVO_RMQ_PLUGIN_CTXT* plugin);
void DAEnablePointerLocationUpdates(sZUVO_RMQ_PLUGIN_CTXT* plugin);
void DASetRelativeMouse(sZUVO_RMQ_PLUGIN_CTXT* plugin, uint8_t relative);

}  // namespace zarko::plugin
