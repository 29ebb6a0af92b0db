// The DDC manager's front end: it posts to "mgmt_ddc", or answers from the displays under the
// mutex.
#include "input/ddc/ddc.h"

#include <algorithm>
#include <utility>

#include "input/ddc/manager.h"
#include "input/ddc/topology.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"

namespace zarko {
namespace {

using namespace ddc;

// Shared by all PRIs: `pris` holds a block for each, while the queue, the mutex and both callbacks
// are common to them.
immortal<sZUVO_MGMT_DDC_MASTER> master;

// Replaces the PRI's whole local DDC capability set with the defaults, so nothing from an earlier
// session survives. Asynchronous EDID updates are offered in the client role only, the side that
// has the displays to report.
void init_interop_ctxt(uint32_t pri) {
  ddc_capabilities local{{.supported = true, .enable = true}};
  local.encodings.supported = true;
  local.encodings.zarko_ddc_1.supported = true;
  local.encodings.zarko_ddc_1.ext_caps.cap_async_edid_update = {zuvo_device_is_client,
                                                                zuvo_device_is_client};
  zuvo_pri_ctxt_get(pri)->local_interop_ctxt.ddc_interop_ctxt = local;
}

// The caller may be the host application's thread, which must not wait for ours.
eZUVO_ERR post(const message& msg) {
  // Success from here means that the message was handed to the queue, not that the thread has
  // acted on it.
  msg_queue_post(master->queue, msg);
  return ZUVO_SUCCESS;
}

bool check_attached(const char* query, const display& asked, uint8_t index) {
  if (asked.is_attached()) return true;
  ZUVO_LOG_DETAIL_RC(MGMT_DDC, ZUVO_ERR_FAILURE,
                     "ERROR: %s - Display[%d] is not connected: Current display state is %d", query,
                     index, static_cast<int>(asked.state.get()));
  return false;
}

}  // namespace

sZUVO_MGMT_DDC_MASTER& ddc::mgmt_ddc_get_master() { return *master; }

sZUVO_MGMT_DDC_PRI_CBLK& ddc::mgmt_ddc_get_pri_cblk(uint32_t pri) {
  ZUVO_ASSERT(master->initialized && pri < max_pris);
  return master->pris[pri];
}

// ---- Life cycle

eZUVO_ERR zuvo_mgmt_ddc_init() {
  // The exchange tests and sets the flag in one step, so of two threads calling at once only one
  // goes on to initialize.
  if (master->initialized.exchange(true)) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_FAILURE,
                   "zuvo_mgmt_ddc_init: MGMT_DDC manager already initialized!");
    return ZUVO_ERR_FAILURE;
  }
  mgmt_ddc_master_fsm_init();
  for (uint32_t pri = 0; pri < max_pris; ++pri) init_interop_ctxt(pri);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_ddc_open(uint32_t pri, session_cback cback) {
  ZUVO_ASSERT(master->initialized && pri < max_pris);
  // Refused before the flag below is touched; an empty callback would otherwise use up the only
  // slot and shut out a real one.
  if (!cback) {
    ZUVO_LOG_DETAIL_RC(MGMT_DDC, ZUVO_ERR_NULL_POINTER,
                       "zuvo_mgmt_ddc_open: Callback function is NULL.");
    return ZUVO_ERR_NULL_POINTER;
  }
  // The flag lets exactly one caller store its callback, and later ones are dropped without an
  // error. The first caller stores it before posting, so the thread finds it when it handles that
  // open.
  if (!master->has_session_cback.exchange(true)) master->session.set(std::move(cback));
  return post({EVENT_MGMT_DDC_OPEN, pri});
}

eZUVO_ERR zuvo_mgmt_ddc_activate(uint32_t pri) {
  if (!master->initialized) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_NOT_READY,
                   "zuvo_mgmt_ddc_activate called before zuvo_mgmt_ddc_init!");
    return ZUVO_ERR_NOT_READY;
  }
  if (pri >= max_pris) {
    ZUVO_LOG_DETAIL_RC(MGMT_DDC, ZUVO_ERR_INVALID_PARAM,
                       "zuvo_mgmt_ddc_activate: PRI exceeds max allowed PRI.");
    return ZUVO_ERR_INVALID_PARAM;
  }
  return post({EVENT_MGMT_DDC_ACTIVATE, pri});
}

eZUVO_ERR zuvo_mgmt_ddc_reset(uint32_t pri) {
  if (!master->initialized) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_NOT_READY,
                   "zuvo_mgmt_ddc_reset called before zuvo_mgmt_ddc_init!");
    return ZUVO_ERR_NOT_READY;
  }
  // Runs on the caller's thread ahead of the post, so the default capabilities are back in place
  // before the thread sees the reset.
  init_interop_ctxt(pri);
  return post({EVENT_MGMT_DDC_RESET, pri});
}

eZUVO_ERR zuvo_mgmt_ddc_register_img_cback(ddc_img_cback cback) {
  ZUVO_ASSERT(master->initialized);
  const std::scoped_lock lock{master->mutex};
  // An empty function leaves the slot free, so a later registration can still fill it. The mutex
  // keeps two callers from both finding it empty.
  if (!master->img_cback) master->img_cback = std::move(cback);
  return ZUVO_SUCCESS;
}

// ---- Queries

ddc_status zuvo_mgmt_ddc_get_status(uint32_t pri) {
  // One pass under the lock copies all four displays, so the states and EDIDs in the result belong
  // to the same moment.
  return with_displays(pri, [](const display_set& set) {
    ddc_status status{};
    for (size_t index = 0; index < ddc_max_displays; ++index) {
      status.states[index] = set.displays[index].state.get();
      status.edids[index] = set.displays[index].edid.get();
    }
    return status;
  });
}

eZUVO_ERR zuvo_mgmt_ddc_get_inventory(uint32_t pri, uint8_t display) {
  ZUVO_ASSERT(master->initialized && pri < max_pris && display < ddc_max_displays);
  return ZUVO_SUCCESS;
}

sZUVO_DDC_SUPPORTED_RESOLUTIONS zuvo_mgmt_ddc_get_supported_resolutions(uint32_t pri,
                                                                        uint8_t display) {
  ZUVO_ASSERT(display < ddc_max_displays);
  return with_displays(pri,
                       [&](const display_set& set) { return supported_resolutions(set, display); });
}

bool zuvo_mgmt_ddc_is_connected(uint32_t pri, uint8_t display) {
  return copy_of_display(pri, display).is_connected();
}

eZUVO_ERR zuvo_mgmt_ddc_get_native_dmt(uint32_t pri, uint8_t display, sZUVO_DMT_TIMING& timing) {
  // Works on a copy, so the EDID is decoded and errors are logged without holding the lock, and a
  // hot-plug meanwhile cannot change it halfway. The type needs its `ddc::` because the parameter
  // `display` hides the plain name.
  const ddc::display asked = copy_of_display(pri, display);
  if (!check_attached("zuvo_mgmt_ddc_get_dmt", asked, display)) return ZUVO_ERR_FAILURE;
  const eZUVO_ERR status = zuvo_dmt_calc_dmt_from_edid(timing, base_block(asked.edid.get()));
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_DETAIL_RC(MGMT_DDC, status,
                       "ERROR: zuvo_mgmt_ddc_get_dmt: zuvo_dmt_calc_dmt_from_edid failed!");
  }
  return status;
}

eZUVO_ERR zuvo_mgmt_ddc_get_supported_monitor_types(uint32_t pri, uint8_t display,
                                                    sZUVO_DDC_MONITOR_TYPES& types) {
  const ddc::display asked = copy_of_display(pri, display);
  if (!check_attached(__func__, asked, display)) return ZUVO_ERR_FAILURE;
  const std::vector<display_resolution> listed = edid_resolutions(base_block(asked.edid.get()));
  // Sets one flag per standard mode, in table order, so the index of a flag is the index of its
  // mode. Width, height and refresh rate must all agree: an EDID that lists 1920x1080 at 60 Hz
  // does not mark a 1920x1080 mode at 75 Hz. The table may not have more entries than `supported`
  // has slots.
  std::ranges::transform(standard_timings(), types.supported.begin(), [&](const auto& mode) {
    const display_resolution same{mode.width(), mode.height(),
                                  static_cast<uint8_t>(mode.refresh_hz)};
    return std::ranges::find(listed, same) != listed.end();
  });
  // Counts marked modes, not EDID entries: a resolution listed twice counts once, and one that
  // matches no standard mode does not count.
  types.count = static_cast<uint8_t>(std::ranges::count(types.supported, true));
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_ddc_get_dmt_for_resolution(uint32_t pri, uint8_t display, uint16_t width,
                                               uint16_t height, sZUVO_DMT_TIMING& timing) {
  // The size is compared only after the native lookup has succeeded, when `timing` has been filled
  // in. If the native mode is 2560x1440 and 1920x1080 is asked for, the standard table is searched
  // instead. A display that is not attached also ends up there, so its failure is logged but not
  // returned.
  const bool is_native = zuvo_mgmt_ddc_get_native_dmt(pri, display, timing) == ZUVO_SUCCESS &&
                         timing.width() == width && timing.height() == height;
  return is_native ? ZUVO_SUCCESS : zuvo_dmt_get_dmt_for_resolution(width, height, timing);
}

// ---- The host application's layout

eZUVO_ERR check_topology(std::span<sZUVO_DISPLAY_TOPOLOGY> entries, std::span<uint32_t> rotations) {
  if (!zuvo_device_is_client) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_NOT_READY,
                   "(check_topology): can only be called on the client!");
    return ZUVO_ERR_NOT_READY;
  }
  if (entries.empty() || entries.size() > ddc_max_displays) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_INVALID_PARAM,
                   "(check_topology): Invalid number of displays (%zu)", entries.size());
    return ZUVO_ERR_INVALID_PARAM;
  }
  // Too few rotations is a programming error and fatal, unlike a bad number of entries, which the
  // caller gets back as a status.
  ZUVO_ASSERT(rotations.size() >= entries.size());
  std::vector<message> to_post;
  // Messages are gathered while the displays are locked and posted once the lock is released. The
  // client's displays are those of PRI 0.
  const eZUVO_ERR status = with_displays(
      0, [&](display_set& set) { return fit_topology(set, entries, rotations, to_post); });
  // Runs whatever the status is, so messages gathered before a failed fit still go out.
  std::ranges::for_each(to_post, post);
  return status;
}

eZUVO_ERR zuvo_mgmt_ddc_set_display_state(uint32_t display, display_state state) {
  if (!zuvo_device_is_client) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_NOT_READY,
                   "(set_display_state): can only be called on the client!");
    return ZUVO_ERR_NOT_READY;
  }
  if (display >= ddc_max_displays) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_INVALID_PARAM,
                   "(set_display_state): Invalid display sink (%d)", display);
    return ZUVO_ERR_INVALID_PARAM;
  }
  const bool connect = state == display_state::connected;
  // Only the two definite states can be requested; unknown is refused, without a log line.
  if (!connect && state != display_state::disconnected) return ZUVO_ERR_INVALID_PARAM;
  // Takes the smaller of the two counts. With 3 found and 2 to announce, displays 0 and 1 go on to
  // the queue, while display 2 is accepted with no message, because the server was not told of it.
  const uint32_t announced =
      with_displays(0, [](const display_set& set) { return std::min(set.found, set.to_announce); });
  if (display >= announced) return ZUVO_SUCCESS;

  // Only the thread can tell whether this is a change: an earlier one may still be in its queue.
  return post(
      {.type = connect ? EVENT_MGMT_DDC_DISPLAY_CONNECTED : EVENT_MGMT_DDC_DISPLAY_DISCONNECTED,
       .display = display});
}

}  // namespace zarko
