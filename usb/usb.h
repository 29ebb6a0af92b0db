// The USB manager carries USB-redirection control, not USB data: on the fcc the host tells the
// client which devices it may redirect, the client acknowledges (and, having no USB data path,
// uses the tables no further), and the client answers the host's pings.
//
// The client never offers USB in its capability record, so the session manager opens it only when
// the negotiated record carries USB all the same. Any thread may call; the calls only post to
// "mgmt_usb" and none waits for it.
#pragma once

#include <cstdint>

#include "pri/media_manager.h"
#include "runtime/status.h"

namespace zarko {

// Once, at start-up, after the control channels. A second call gives ZUVO_ERR_NOT_READY.
eZUVO_ERR zuvo_mgmt_usb_init();

// The session manager's calls (pri/media_manager.h). Before init ZUVO_ERR_NOT_READY, for a PRI
// that does not exist ZUVO_ERR_INVALID_PARAM. Every open replaces the callback.
eZUVO_ERR zuvo_mgmt_usb_open(uint32_t pri, session_cback cback);
eZUVO_ERR zuvo_mgmt_usb_reset(uint32_t pri);
eZUVO_ERR zuvo_mgmt_usb_activate(uint32_t pri);  // ZUVO_ERR_NOT_READY when already active

// Host role: whether mass storage is barred (1); this system never bars it. The client role has
// no such status and gives ZUVO_ERR_INVALID_PARAM.
eZUVO_ERR zuvo_mgmt_usb_get_mass_storage_status(uint32_t pri, uint32_t* status);

}  // namespace zarko
