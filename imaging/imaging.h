// The imaging manager: it agrees a configuration and a display layout with the peer, gathers the
// image packets of media channel 2 into slices for the decoder, and tells the server how each
// fared.
//
// Any thread may call, unless a comment says otherwise. Almost every call only posts to "mgmt_img",
// where all state changes happen, and none waits for that thread. Before zuvo_mgmt_img_init they
// give ZUVO_ERR_NOT_READY; for a PRI or channel other than 0, ZUVO_ERR_INVALID_PARAM; and when the
// queue is full, ZUVO_ERR_FAILURE.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "imaging/host_hooks.h"
#include "imaging/statistics.h"
#include "input/ddc/ddc.h"
#include "pri/media_manager.h"
#include "runtime/status.h"

namespace zarko {

class img_transport;

// ---- Start-up. Both setters come before zuvo_mgmt_img_init, or not at all.

// How to ask whether the session is being torn down (zuvo_mgmt_sess_in_teardown).
void zuvo_mgmt_img_set_teardown_query(bool (*in_teardown)());

// Gives the host role an encoder and a display front end.
void zuvo_mgmt_img_set_host_hooks(std::shared_ptr<soft_img_hooks> hooks);

// Once, after the control channels and the DDC manager. The second form speaks through the given
// transport, which must last for good.
eZUVO_ERR zuvo_mgmt_img_init();
eZUVO_ERR zuvo_mgmt_img_init(img_transport& transport, uint32_t decoder_threads);

// ---- The session manager's calls (pri/media_manager.h)

eZUVO_ERR zuvo_mgmt_img_open(uint32_t pri, session_cback cback);
eZUVO_ERR zuvo_mgmt_img_activate(uint32_t pri);
eZUVO_ERR zuvo_mgmt_img_deactivate(uint32_t pri);
eZUVO_ERR zuvo_mgmt_img_reset(uint32_t pri);

// Client role: asks the server, whose answer is reported as STANDBY_ON or STANDBY_OFF.
// ZUVO_ERR_NOT_SUPPORTED when standby was not negotiated.
eZUVO_ERR zuvo_mgmt_img_request_standby(standby_request request);

// ---- The host application's displays

// Remembered from one session to the next, and sent to the server whenever it changes. Displays
// after the fourth are ignored.
eZUVO_ERR zuvo_mgmt_img_set_topology(std::span<const sZUVO_DISPLAY_TOPOLOGY> displays);

// ---- Turning the picture off and on. Each succeeds and does nothing if it was not negotiated.

// Monitor power saving. These two wait, for 20 and 15 seconds at most, until the codec is running
// or disabled, so they must not be called on "mgmt_img".
eZUVO_ERR zuvo_mgmt_img_pause(uint32_t pri);
eZUVO_ERR zuvo_mgmt_img_resume(uint32_t pri);

eZUVO_ERR zuvo_mgmt_img_standby_on(uint32_t pri);
eZUVO_ERR zuvo_mgmt_img_standby_off(uint32_t pri);

// ---- For the host role's encoder and display front end

enum eZUVO_MGMT_IMG_CBACK_SLOT : uint32_t {
  ZUVO_MGMT_IMG_CBACK_TOPOLOGY_CHANGE_REQUEST = 0,  // a running encoder is about to be restarted
  ZUVO_MGMT_IMG_CBACK_TOPOLOGY_CHANGED = 1,         // the encoder runs with a new layout
};

// Called on "mgmt_img".
using img_event_cback = std::function<eZUVO_ERR(uint32_t pri)>;
eZUVO_ERR zuvo_mgmt_img_register_event_cback(uint32_t pri, uint32_t slot, img_event_cback cback);

// Both do nothing unless the channel is active. The second starts the exchange over.
eZUVO_ERR zuvo_mgmt_img_post_active_event(uint32_t channel);
eZUVO_ERR zuvo_mgmt_img_reset_host_portal_codecs(uint32_t channel);

// A display is primary when it starts at (0, 0) and is not empty.
eZUVO_ERR zuvo_mgmt_img_get_primary_display(uint32_t display, sZUVO_DISPLAY_TOPOLOGY& rectangle,
                                            bool& is_primary);

struct quality_range {
  uint32_t low;
  uint32_t high;
};

// The entry points of the hardware encoders.
eZUVO_ERR zuvo_mgmt_img_rcv_orsen5500_event(uint64_t argument);
eZUVO_ERR zuvo_mgmt_img_orsen5500_forced_update_event();
eZUVO_ERR zuvo_mgmt_img_orsen5500_get_encoder_cfg(parameter_block& block);
eZUVO_ERR zuvo_mgmt_img_orsen5500_get_quality_range(quality_range& minimum, quality_range& maximum);

// ---- Statistics, counted from the codec's last reset

eZUVO_ERR zuvo_mgmt_img_statistics_get(uint32_t channel, sZUVO_MGMT_IMG_STATS& statistics);

}  // namespace zarko
