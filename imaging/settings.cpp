/*
 * Carries changes of the image keys to the encoder, and settles the host's values against the
 * client's. A changed key passes through mgmt_zuvo_img_env_cback(), which on a host posts a
 * selector and a value; mgmt_img_apply_image_config() later maps that selector to an encoder hook.
 * The client's values come in by two other ways, one for the quality limits and one for the
 * extended settings, and both write what they settle back to the keys. The configuration is thus
 * the state that these functions share.
 */
#include "imaging/settings.h"

#include <algorithm>

#include "config/env.h"
#include "runtime/device.h"

namespace zarko::img {
namespace {

constexpr const char* minimum_quality_key = "zarko.minimum_image_quality";
constexpr const char* initial_quality_key = "zarko.maximum_initial_image_quality";
constexpr const char* sharpness_key = "zarko.frame_rate_vs_quality_factor";
constexpr const char* client_sharpness_key = "zarko.frame_rate_vs_quality_factor_client";
constexpr const char* lossless_key = "zarko.enable_build_to_lossless";
constexpr const char* frame_rate_key = "zarko.maximum_frame_rate";
constexpr const char* use_client_key = "zarko.use_client_img_settings";

// The numbers travel in the event as plain integers and select the hook on the other side. They
// run from 1 to 5, so 0 matches no setting.
enum selector : uint32_t { minimum_quality = 1, initial_quality, sharpness, lossless, frame_rate };

// The client's remembered sharpness and the use-client switch are absent, so a change of either
// posts no event.
constexpr std::pair<selector, const char*> followed_keys[] = {
    {minimum_quality, minimum_quality_key},
    {initial_quality, initial_quality_key},
    {sharpness, sharpness_key},
    {lossless, lossless_key},
    {frame_rate, frame_rate_key},
};

// Bits that are left out of the UNPROCESSED EVENTS line below.
constexpr uint32_t events_without_action = 0x7;

void key_changed(event_queue& events, selector which, const char* key) {
  uint8_t value = 0;
  // A key that cannot be read posts nothing, so the encoder is not handed a made-up 0.
  if (const eZUVO_ERR status = zuvo_mgmt_env_get_uint8_by_name(key, value)) {
    ZUVO_LOG_ERROR(MGMT_IMG, status, "(mgmt_zuvo_img_env_cback): env_setting %s changed error",
                   key);
    return;
  }
  ZUVO_LOG_DETAIL(MGMT_IMG, "(mgmt_zuvo_img_env_cback): env_setting %s changed to %d", key, value);
  if (zuvo_device_is_client) return;
  ZUVO_LOG_DETAIL(MGMT_IMG, "(mgmt_zuvo_img_env_cback): Sending image update event");
  events.put_or_log({EVENT_ENV_UPDATE, which, value});
}

void store_if_changed(const char* key, uint32_t value) {
  if (value != env_uint8(key)) env_set_number(key, true, value);
}

// The client's number wins when the switch is on or the host's own is 0, which stands for no
// choice. The result is stored, so it becomes the host's own: with the switch off, a key at 0 and
// a client's 70 within the limits store 70, and a later client's 50 then loses to it.
uint32_t settle_quality(const char* key, const char* name, uint32_t clients) {
  const uint32_t own = env_uint8(key);
  const bool take_clients = env_enabled(use_client_key) || own == 0;
  const uint32_t quality =
      std::clamp(take_clients ? clients : own, lowest_quality, highest_quality);
  store_if_changed(key, quality);
  ZUVO_LOG_INFO(MGMT_IMG, "process_min_max_quality_params: %s quality is set to %u [%s setting]",
                name, quality, take_clients ? "client" : "host");
  return quality;
}

// The values are given by position and must keep the order of the record's fields.
ext_img_settings read_ext_img_settings() {
  return {env_uint8(sharpness_key), env_uint8(lossless_key), env_uint8(frame_rate_key),
          env_uint8(use_client_key)};
}

// Hands its argument back so that a getter can log and return in one expression.
ext_img_settings logged(const ext_img_settings& settings) {
  ZUVO_LOG_INFO(
      MGMT_IMG,
      "extended img_settings: use_client_settings: %d, build_to_lossless:%d, max_frame_rate: %d, smoothness_vs_sharpness: %d",
      settings.peer_advanced_image_config_enable, settings.build_to_lossless_enable,
      settings.maximum_frame_rate, settings.preference_frame_rate_vs_quality);
  return settings;
}

}  // namespace

void mgmt_zuvo_img_env_cback(event_queue& events, uint32_t mask, uint32_t key_index) {
  ZUVO_LOG_DETAIL(MGMT_IMG, "(mgmt_zuvo_img_env_cback): event mask: 0x%x", mask);
  if (mask & ZUVO_MGMT_ENV_EVENT_CHANGED) {
    for (const auto& [which, key] : followed_keys) {
      // The event names a key by index only, so each followed name is looked up to find the one
      // meant.
      if (key_index == mgmt_zuvo_env_get_index_by_name(key)) key_changed(events, which, key);
    }
  }
  if (const uint32_t others = mask & ~(events_without_action | ZUVO_MGMT_ENV_EVENT_CHANGED)) {
    ZUVO_LOG_DETAIL(MGMT_IMG, "(mgmt_zuvo_img_env_cback): UNPROCESSED EVENTS: 0x%x!", others);
  }
}

// Of the five settings only the initial quality can ask for a display reset; the others, and an
// unknown selector, return false. When a hook returns false, the line that reports the update is
// left out.
bool mgmt_img_apply_image_config(soft_img_hooks& hooks, uint32_t selector, uint32_t value) {
  bool reset_required = false;
  switch (selector) {
    case minimum_quality:
      if (!hooks.soft_img_cfg_min_quality(value)) break;
      ZUVO_LOG_DETAIL(MGMT_IMG, "Image configuration update: minimum quality to %d", value);
      break;
    case initial_quality:
      if (!hooks.soft_img_cfg_max_initial_quality(value, reset_required)) break;
      ZUVO_LOG_DETAIL(
          MGMT_IMG,
          "Image configuration update: maximum intial quality to %d; display reset %s required",
          value, reset_required ? "is" : "is not");
      break;
    case sharpness:
      if (!hooks.soft_img_cfg_sharpness_pref(value)) break;
      ZUVO_LOG_DETAIL(
          MGMT_IMG, "Image configuration update: smoothness vs. sharpness user pref to %d", value);
      break;
    case lossless:
      if (!hooks.soft_img_cfg_build_to_lossless(value != 0)) break;
      ZUVO_LOG_DETAIL(MGMT_IMG, "Image configuration update: enable_build_to_lossless to %s",
                      value != 0 ? "TRUE" : "FALSE");
      break;
    case frame_rate:
      if (!hooks.soft_img_cfg_max_frame_rate(value)) break;
      ZUVO_LOG_DETAIL(MGMT_IMG, "Image configuration update: maximum frame rate pref to %d", value);
      break;
    default:
      ZUVO_LOG_INFO(MGMT_IMG,
                    "Unknown image configuration update event: parameter selector = %d, value = %d",
                    selector, value);
  }
  return reset_required;
}

quality_limits configured_quality(const char* caller) {
  const auto read = [caller](const char* key, const char* name) {
    uint8_t value = 0;
    if (const eZUVO_ERR status = zuvo_mgmt_env_get_uint8_by_name(key, value)) {
      ZUVO_LOG_ERROR(MGMT_IMG, status, "%s: failed to get %s quality", caller, name);
    }
    return value;
  };
  return {read(minimum_quality_key, "minimum"), read(initial_quality_key, "maximum initial")};
}

// Each limit is settled by itself, so one may come from the client and the other from the host.
quality_limits process_min_max_quality_params(quality_limits clients) {
  return {settle_quality(minimum_quality_key, "minimum", clients.minimum),
          settle_quality(initial_quality_key, "maximum initial", clients.maximum_initial)};
}

ext_img_settings mgmt_img_get_ext_img_settings() { return logged(read_ext_img_settings()); }

void mgmt_img_parse_tlv_cfg_params(byte_view items) {
  const ext_img_settings own = read_ext_img_settings();
  const uint32_t known_preference = env_uint8(client_sharpness_key);
  ZUVO_LOG_DETAIL(
      MGMT_IMG,
      "parse_tlv_cfg_params Trace (1): use_client: %d, BtL:%d, MaxFR: %d, FRxQF: %d, FRxQF_C: %d [tlv_size:%zu]",
      own.peer_advanced_image_config_enable, own.build_to_lossless_enable, own.maximum_frame_rate,
      own.preference_frame_rate_vs_quality, known_preference, items.size());

  const ext_img_settings clients = mgmt_img_apdu_tlv_bstream_decode(items, own, true);
  // Compared with what the client last sent, not with the host's own value, so a host's change
  // lasts until the client changes its mind. If the client's last was 50 and the host has since
  // chosen 70, another 50 leaves 70 in place, while 60 replaces both. This holds whether or not
  // the use-client switch is on.
  if (clients.preference_frame_rate_vs_quality != known_preference) {
    env_set_number(sharpness_key, true, clients.preference_frame_rate_vs_quality);
    env_set_number(client_sharpness_key, true, clients.preference_frame_rate_vs_quality);
  }
  // These two follow the client only with the switch on, as it was read before anything here was
  // written.
  if (own.peer_advanced_image_config_enable) {
    store_if_changed(lossless_key, clients.build_to_lossless_enable);
    store_if_changed(frame_rate_key, clients.maximum_frame_rate);
  }
  // Read afresh, so the log shows what the keys hold after the writes.
  logged(read_ext_img_settings());
}

}  // namespace zarko::img
