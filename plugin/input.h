// The operations of the call table that turn the host application's input, locales and display
// layout into the media managers' records. Host thread; a null record is ignored.
//
// During a playback, mouse and key calls count only when they come without a context, as those of
// the playback thread do.
#pragma once

#include "zarko/rmq_plugin.h"

namespace zarko::plugin {

void DASendMouseEvent(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_MOUSE_EVENT* event);
void DASendKeyEvent(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_KEY_EVENT* event);
void DASendKeyEvents(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_KEY_ENTRY* entries,
                     uint32_t count);
void SendTouchEvents(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_TOUCH_EVENT* event);
void DASetKeyboardLocale(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_KEYBOARD_STATE* state);
void DASendLocaleList(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_LOCALE_LIST* list);
void DASetDisplayTopology(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_RECT* displays,
                          uint32_t count);

}  // namespace zarko::plugin
