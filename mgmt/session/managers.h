// What the session manager knows of each media manager, apart from its calls (mgmt/components.h).
#pragma once

#include <algorithm>
#include <array>

#include "mgmt/components.h"
#include "mgmt/session/message.h"
#include "pri/interop_ctxt.h"

namespace zarko::sess {

struct manager_traits {
  media_manager id;
  const char* name;          // as in "zuvo_mgmt_usb_init" and "(usb_cback)"
  const char* channel_name;  // as in "USB channel not reset"
  bool (*negotiated)(const interop_ctxt& record);
  eZUVO_MGMT_SESS_EVENT open;
  eZUVO_MGMT_SESS_EVENT open_timeout;
  eZUVO_MGMT_SESS_EVENT active;
  eZUVO_MGMT_SESS_EVENT reset;
};

template <auto Part>
bool part_is_enabled(const interop_ctxt& record) {
  return (record.*Part).enabled();
}

// Indexed by media_manager.
inline constexpr auto all_managers = std::to_array<manager_traits>({
    {media_manager::usb, "usb", "USB channel", part_is_enabled<&interop_ctxt::usb_interop_ctxt>,
     EVENT_USB_OPEN, EVENT_USB_OPEN_TIMEOUT, EVENT_USB_ACTIVE, EVENT_USB_RESET},
    {media_manager::kmp, "kmp", "KMP channel", part_is_enabled<&interop_ctxt::kmp_interop_ctxt>,
     EVENT_KMP_OPEN, EVENT_KMP_OPEN_TIMEOUT, EVENT_KMP_ACTIVE, EVENT_KMP_RESET},
    {media_manager::img, "img", "IMG channel", part_is_enabled<&interop_ctxt::video_interop_ctxt>,
     EVENT_IMG_OPEN, EVENT_IMG_OPEN_TIMEOUT, EVENT_IMG_ACTIVE, EVENT_IMG_RESET},
    {media_manager::hda, "hda", "HDA channel", part_is_enabled<&interop_ctxt::audio_interop_ctxt>,
     EVENT_HDA_OPEN, EVENT_HDA_OPEN_TIMEOUT, EVENT_HDA_ACTIVE, EVENT_HDA_RESET},
    {media_manager::ddc, "ddc", "DDC channel", part_is_enabled<&interop_ctxt::ddc_interop_ctxt>,
     EVENT_DDC_OPEN, EVENT_DDC_OPEN_TIMEOUT, EVENT_DDC_ACTIVE, EVENT_DDC_RESET},
    {media_manager::vchan, "vchan", "VCHAN", part_is_enabled<&interop_ctxt::vchan_interop_ctxt>,
     EVENT_VCHAN_OPEN, EVENT_VCHAN_OPEN_TIMEOUT, EVENT_VCHAN_ACTIVE, EVENT_VCHAN_RESET},
});

constexpr size_t index_of(media_manager id) { return static_cast<size_t>(id); }

// The manager whose event of the given kind this is: manager_with(&manager_traits::open, event).
constexpr const manager_traits* manager_with(eZUVO_MGMT_SESS_EVENT manager_traits::*kind,
                                             eZUVO_MGMT_SESS_EVENT event) {
  const auto found = std::ranges::find(all_managers, event, kind);
  return found == all_managers.end() ? nullptr : &*found;
}

// Null when the stack was built without that manager.
inline const media_manager_row* row_of(const session_components& components, media_manager id) {
  const auto found = std::ranges::find(components.managers, id, &media_manager_row::id);
  return found == components.managers.end() ? nullptr : &*found;
}

}  // namespace zarko::sess
