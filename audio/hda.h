// The HD-audio manager, as the session manager drives it: once at start-up, then for each session
// open, activate and reset; in the client role also the standby requests of the host application.
//
// Each call checks its arguments and posts to the thread "mgmt_hda", which runs the audio control
// session on the fcc (user type 3) and answers through the session callback. The media side is the
// soft audio client (audio/client/soft_client.h), which activation opens and exit closes.
#pragma once

#include <cstdint>

#include "pri/media_manager.h"
#include "runtime/status.h"

namespace zarko {

// Among the drivers: the audio compression module. Then the manager itself.
eZUVO_ERR zuvo_mgmt_hda_init_driver();
eZUVO_ERR zuvo_mgmt_hda_init();

eZUVO_ERR zuvo_mgmt_hda_open(uint32_t pri, session_cback cback);
eZUVO_ERR zuvo_mgmt_hda_activate(uint32_t pri);
eZUVO_ERR zuvo_mgmt_hda_reset(uint32_t pri);
eZUVO_ERR zuvo_mgmt_hda_exit();

// ZUVO_ERR_NOT_SUPPORTED when the peer did not negotiate standby; nothing is sent then.
eZUVO_ERR zuvo_mgmt_hda_process_standby_req(standby_request request);

}  // namespace zarko
