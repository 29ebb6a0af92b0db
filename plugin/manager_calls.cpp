// The real things behind the plug-in's operations.
#include "plugin/manager_calls.h"

#include "audio/client/soft_client.h"
#include "decoder/decoder.h"
#include "imaging/imaging.h"
#include "input/kmp/kmp.h"
#include "mgmt/session_event.h"

namespace zarko {
namespace {

// The input manager's callbacks, in the plug-in's terms.
void register_input_cbacks(const input_cbacks& cbacks) {
  const auto add = [](eZUVO_MGMT_KMP_CBACK_ID id, auto deliver) {
    zuvo_mgmt_kmp_register_event_cback(
        session_pri, id,
        [deliver](eZUVO_MGMT_KMP_CBACK_ID, kmp_cback_data& data) -> int { return deliver(data); });
  };
  add(ZUVO_MGMT_KMP_CBACK_ID_PTR_SHAPE, [call = cbacks.ptr_shape](kmp_cback_data& data) {
    const auto* shape = std::get_if<sZUVO_KMP_PTR_SHAPE>(&data);
    return shape ? call(*shape) : ZUVO_ERR_INVALID_PARAM;
  });
  add(ZUVO_MGMT_KMP_CBACK_ID_SET_KBD_STATE, [call = cbacks.kbd_state](kmp_cback_data& data) {
    const auto* state = std::get_if<sZUVO_KMP_KBD_STATE>(&data);
    return state ? call(*state) : ZUVO_ERR_INVALID_PARAM;
  });
  add(ZUVO_MGMT_KMP_CBACK_ID_SET_PTR_VISIBILITY,
      [call = cbacks.ptr_visibility](kmp_cback_data& data) {
        const auto* visible = std::get_if<uint32_t>(&data);
        return visible ? call(*visible != 0) : ZUVO_ERR_INVALID_PARAM;
      });
  add(ZUVO_MGMT_KMP_CBACK_ID_SET_PTR_LOCATION, [call = cbacks.ptr_location](kmp_cback_data& data) {
    const auto* location = std::get_if<sZUVO_KMP_PTR_LOCATION>(&data);
    return location ? call(*location) : ZUVO_ERR_INVALID_PARAM;
  });
}

constexpr manager_calls calls{
    .set_display_host = sw_client_ipc_set_display_host,
    .set_unicode_key_support = zuvo_mgmt_kmp_set_unicode_key_support,
    .register_input_cbacks = register_input_cbacks,
    .send_kbd = send_kbd,
    .send_mouse = zuvo_mgmt_kmp_send_mouse,
    .send_touch = kmp_send_touch,
    .set_kbd_locale = zuvo_mgmt_kmp_set_kbd_locale,
    .set_multiple_locale = zuvo_mgmt_kmp_set_multiple_locale,
    .get_negotiated_caps = get_negotiated_caps,
    .set_mouse_mode = zuvo_mgmt_kmp_set_mouse_mode,
    .set_topology = zuvo_mgmt_img_set_topology,
    .disable_outgoing_audio =
        [](bool disable) { return soft_hda_client_disable_outgoing_audio(disable ? 1 : 0); },
    .get_connection_quality = zuvo_zarko_data_get_connection_quality,
    .get_statistics = zuvo_mgmt_zarko_data_get_statistics,
};

}  // namespace

const manager_calls& builtin_manager_calls() { return calls; }

}  // namespace zarko
