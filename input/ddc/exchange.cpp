// What the DDC manager tells its peer about the displays, and what it makes of the peer's news.
// All of it runs on "mgmt_ddc".
#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "input/ddc/apdu.h"
#include "input/ddc/manager.h"
#include "runtime/event_log.h"

namespace zarko::ddc {
namespace {

constexpr size_t receive_buffer_size = 280;

// ---- Sending

void send(uint32_t pri, const auto& apdu) {
  if (const eZUVO_ERR status = mgmt_ddc_get_master().fcc.send(pri, encode(apdu))) {
    ZUVO_LOG_ERROR(MGMT_DDC, status, "Failed to send a DDC APDU for Display [%d]. [pri = %d]",
                   apdu.display, pri);
  }
}

void send_edid_and_attach(uint32_t pri, uint32_t index) {
  send(pri, edid_apdu{copy_of_display(pri, index).edid.get(), index});
  send(pri, hotplug_apdu{hotplug_state::attached, index});
}

// Gives the number of displays to announce.
uint32_t adopt_negotiation(uint32_t pri) {
  constexpr uint32_t first_generation_displays = 2;
  const interop_ctxt negotiated = negotiated_capabilities(pri);
  const auto& video = negotiated.video_interop_ctxt.encodings;
  const bool first_generation_only = video.zarko_video_1.supported &&
                                     !video.zarko_video_2.supported &&
                                     !video.zarko_video_3.supported;
  return with_displays(pri, [&](display_set& set) {
    set.edid_modification_enabled = is_enabled(
        negotiated.ddc_interop_ctxt.encodings.zarko_ddc_1.ext_caps.cap_async_edid_update);
    set.to_announce = first_generation_only
                          ? first_generation_displays
                          : video.zarko_video_1.ext_caps.cap_max_displays.max_displays;
    return set.to_announce;
  });
}

// ---- Receiving

void mgmt_ddc_notify_display_users(uint32_t pri, uint32_t events, uint32_t index) {
  const ddc_img_cback cback =
      with_displays(pri, [](const display_set&) { return mgmt_ddc_get_master().img_cback; });
  if (!cback) return;
  cback(pri, events, index);
  ZUVO_LOG_DETAIL(MGMT_DDC, "mgmt_ddc_notify_display_users: Called IMG callback");
}

// A display counts as connected once both its EDID and its attachment have come, in either order.
void change_and_notify_if_connected(uint32_t pri, uint32_t index, auto change) {
  const bool connected = with_displays(pri, [&](display_set& set) {
    change(set.displays[index]);
    return set.displays[index].is_connected();
  });
  if (connected) mgmt_ddc_notify_display_users(pri, ddc_event_display_connected, index);
}

void mgmt_ddc_filter_edid(edid_slot& edid) {
  if (force_digital_input(base_block(edid))) {
    ZUVO_LOG_DETAIL(MGMT_DDC, "(mgmt_ddc_filter_edid): Forced digital display.");
  }
}

void attach(uint32_t pri, uint32_t index) {
  if (copy_of_display(pri, index).is_connected()) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_FAILURE,
                   "(hotplug): Duplicate HOTPLUG_ATTACHED for Display [%d]. [pri = %d]", index,
                   pri);
    return;
  }
  change_and_notify_if_connected(
      pri, index, [](display& named) { named.state.override_with(display_state::connected); });
  ZUVO_LOG_DETAIL(MGMT_DDC, "(hotplug): Display [%d] attached. [pri = %d]", index, pri);
}

void detach(uint32_t pri, uint32_t index) {
  if (copy_of_display(pri, index).state.get() == display_state::disconnected) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_FAILURE,
                   "(hotplug): Duplicate HOTPLUG_DETACHED for Display [%d]. [pri = %d]", index,
                   pri);
    return;
  }
  with_displays(pri, [&](display_set& set) {
    set.displays[index].state.override_with(display_state::disconnected);
    set.displays[index].edid.override_with({});
  });
  mgmt_ddc_notify_display_users(pri, ddc_event_display_disconnected, index);
  ZUVO_LOG_DETAIL(MGMT_DDC, "(hotplug): Display [%d] detached. [pri = %d]", index, pri);
}

void process(uint32_t pri, const hotplug_apdu& hotplug) {
  ZUVO_LOG_DETAIL(MGMT_DDC, "(active): Processing MGMT_DDC_APDU_TYPE_HOTPLUG. [pri = %d]", pri);
  switch (hotplug.state) {
    case hotplug_state::attached: return attach(pri, hotplug.display);
    case hotplug_state::detached: return detach(pri, hotplug.display);
    case hotplug_state::initializing:
      ZUVO_LOG_DETAIL(MGMT_DDC, "(hotplug): Display [%d] initializing. [pri = %d]", hotplug.display,
                      pri);
  }
}

void process(uint32_t pri, edid_apdu received) {
  ZUVO_LOG_DETAIL(MGMT_DDC, "(active): Processing MGMT_DDC_APDU_TYPE_EDID. [pri = %d]", pri);
  if (copy_of_display(pri, received.display).is_connected()) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_FAILURE,
                   "(edid): Duplicate EDID for Display [%d]. [pri = %d]", received.display, pri);
    return;
  }
  mgmt_ddc_filter_edid(received.edid);
  change_and_notify_if_connected(pri, received.display,
                                 [&](display& named) { named.edid.override_with(received.edid); });
  ZUVO_LOG_DETAIL(MGMT_DDC, "(edid): Display EDID received for: pri = %d, sink %d", pri,
                  received.display);
}

void process(uint32_t pri, const ddcci_request_apdu& request) {
  ZUVO_LOG_DETAIL(MGMT_DDC, "(active): Processing MGMT_DDC_APDU_TYPE_DDCCI_REQUEST. [pri = %d]",
                  pri);
  ZUVO_LOG_DETAIL(MGMT_DDC,
                  "(ddcci_request): Received DDC/CI request for: display [%d]. [pri = %d]",
                  request.display, pri);
}

void process(uint32_t pri, const ddcci_reply_apdu& reply) {
  ZUVO_LOG_DETAIL(MGMT_DDC, "(active): Processing MGMT_DDC_APDU_TYPE_DDCCI_REPLY. [pri = %d]", pri);
  ZUVO_LOG_DETAIL(MGMT_DDC, "(ddcci_reply): Received DDC/CI reply for: display [%d]. [pri = %d]",
                  reply.display, pri);
}

void process(uint32_t pri, const unknown_apdu& unknown) {
  ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_NOT_READY, "(active): Invalid APDU[%d] found! [pri_num = %d]",
                 unknown.type, pri);
}

}  // namespace

void announce_displays(uint32_t pri) {
  const uint32_t limit = adopt_negotiation(pri);
  const uint32_t count = limit == 0 ? ddc_max_displays : std::min(limit, ddc_max_displays);
  for (uint32_t index = 0; index < count; ++index) {
    if (copy_of_display(pri, index).is_attached()) {
      send_edid_and_attach(pri, index);
      ZUVO_LOG_DETAIL(MGMT_DDC, "(inactive): Sent out HOTPLUG & EDID Packet. [display = %d]",
                      index);
    } else {
      send(pri, hotplug_apdu{hotplug_state::detached, index});
      ZUVO_LOG_DETAIL(MGMT_DDC, "(inactive): Sent out HOT UNPLUG packet [display = %d]", index);
    }
  }
}

void display_state_change_process(uint32_t pri, uint32_t index, display_state state) {
  if (copy_of_display(pri, index).state.get() == state) return;
  with_displays(pri, [&](display_set& set) { set.displays[index].state.set_own(state); });
  if (state == display_state::connected) {
    send(pri, hotplug_apdu{hotplug_state::attached, index});
    ZUVO_LOG_INFO(MGMT_DDC, "(display_state_change_process): Display %d attached", index);
  } else {
    send(pri, hotplug_apdu{hotplug_state::detached, index});
    ZUVO_LOG_INFO(MGMT_DDC, "(display_state_change_process): Display %d detached", index);
  }
}

void swap_displays(uint32_t pri, uint32_t a, uint32_t b) {
  const auto [first, second] = with_displays(pri, [&](display_set& set) {
    mgmt_ddc_swap_display_data(set.displays[a], set.displays[b]);
    return std::pair{set.displays[a].layout, set.displays[b].layout};
  });
  toggle_hotplug_process(pri, a);
  ZUVO_LOG_INFO(MGMT_DDC,
                "(swap_displays): Swapped display %d (%dx%d rot %d) with display %d (%dx%d rot %d)",
                a, first.width, first.height, first.rotation, b, second.width, second.height,
                second.rotation);
}

// A peer takes a new EDID only for a display that is not connected.
void toggle_hotplug_process(uint32_t pri, uint32_t index) {
  send(pri, hotplug_apdu{hotplug_state::detached, index});
  send_edid_and_attach(pri, index);
  ZUVO_LOG_INFO(MGMT_DDC, "(toggle_hotplug): toggled hotplug for display %d", index);
}

void receive_apdu(uint32_t pri) {
  std::array<uint8_t, receive_buffer_size> buffer;
  const std::optional<byte_view> bytes = mgmt_ddc_get_master().fcc.receive(pri, buffer);
  if (!bytes) {
    ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_NO_BUFFER, "(active): No APDU to read! [pri = %d]", pri);
  } else if (const std::optional<apdu> parsed = parse_apdu(*bytes)) {
    std::visit([&](const auto& each) { process(pri, each); }, *parsed);
  } else if (!bytes->empty()) {
    ZUVO_LOG_ERROR(
        MGMT_DDC, ZUVO_ERR_INVALID_PARAM,
        "(active): Dropping an APDU of %zu bytes: too short, or no such display! [pri = %d]",
        bytes->size(), pri);
  }
}

void undo_peer_changes(uint32_t pri) {
  with_displays(pri, [](display_set& set) {
    for (display& each : set.displays) {
      each.edid.restore();
      each.state.restore();
    }
  });
}

}  // namespace zarko::ddc
