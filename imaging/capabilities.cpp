#include "imaging/capabilities.h"

#include "config/env.h"
#include "decoder/decoder.h"
#include "pri/pri.h"
#include "runtime/device.h"
#include "runtime/event_log.h"

namespace zarko::img {
namespace {

// ---- The offer

template <typename Encoding>
void offer_common_items(Encoding& encoding, const char* key, uint32_t max_displays) {
  const bool is_host = !zuvo_device_is_client;
  encoding.supported = env_enabled(key);
  encoding.caps.cap_topology_caching_enable = {is_host, is_host};
  video_ext_caps& caps = encoding.ext_caps;
  caps.cap_max_displays = {false, max_displays};
  caps.cap_vertical_extended_motion_enable = {true, true};
  caps.cap_horizontal_extended_motion_enable = {true, true};
  caps.cap_sack_enable = {true, env_enabled("zarko.enable_selective_img_pkt_retransmit")};
  caps.cap_user_config = {is_host, is_host};
  caps.cap_standby_mode = {true, true};
}

video_capabilities local_offer() {
  video_capabilities video{{.supported = true, .enable = true}};
  auto& [any, video_1, video_2, video_3] = video.encodings;
  any = true;
  offer_common_items(video_1, "zarko.enable_zarko_video_1", 2);
  offer_common_items(video_2, "zarko.enable_zarko_video_2", 4);
  offer_common_items(video_3, "zarko.enable_zarko_video_3", 4);
  video_1.ext_caps.cap_monitor_pwr_saving_enable = {true, true};

  const bool new_colour = env_enabled("zarko.enable_new_color_coding");
  const bool prefilter = env_enabled("zarko.enable_color_prefilter");
  video_3.caps.cap_topology_caching_enable = {};
  video_3_ext_caps& caps = video_3.ext_caps;
  caps.cap_user_config = {true, true};
  caps.cap_new_color_coding_options = {
      .supported = new_colour,
      .color_option_1 = true,
      .raster_scan_order = true,
      .triplets = prefilter,
      .uncompressed_mode = zuvo_device_is_client || env_enabled("zarko.enable_color_uncompressed")};
  caps.cap_tile_image_caching = {env_enabled("zarko.enable_tile_based_image_caching"),
                                 env_enabled("zarko.enable_tile_vertical_offset_caching")};

  if (zuvo_device_is_client) {
    const bool caching = env_enabled("zarko.enable_client_temporal_image_caching");
    caps.cap_image_caching = {caching, caching};
    caps.cap_tile_image_caching.cache_size = sw_client_ipc_get_cache_size_tiles();
  } else {
    const bool caching = env_enabled("zarko.enable_temporal_image_caching");
    caps.cap_image_caching = video_2.ext_caps.cap_image_caching = {caching, caching};
    caps.cap_tile_image_caching.cache_size = env_uint32("zarko.image_cache_size");
    video_2.ext_caps.cap_color_coding_options = {
        .supported = new_colour, .color_option_1 = true, .raw_mode = true, .triplets = prefilter};
    ZUVO_LOG_DETAIL(MGMT_IMG, "Slice based caching supported %d enable %d", caching, caching);
  }
  return video;
}

// ---- The outcome

// For each negotiated protocol, lowest first.
void read_common_items(const video_ext_caps& caps, uint32_t protocol, video_options& options) {
  options.selective_ack |= is_enabled(caps.cap_sack_enable);
  options.standby |= is_enabled(caps.cap_standby_mode);
  options.user_config |= is_enabled(caps.cap_user_config);
  options.power_saving |= protocol != protocol_halvi;

  options.protocol = protocol;
  options.vertical_motion = is_enabled(caps.cap_vertical_extended_motion_enable);
  options.horizontal_motion = is_enabled(caps.cap_horizontal_extended_motion_enable);
  options.temporal_caching = protocol != protocol_halvi && is_enabled(caps.cap_image_caching);
}

}  // namespace

void init_interop_ctxt() {
  const video_capabilities offer = local_offer();
  for (uint32_t pri = 0; pri < zuvo_pri_get_max_supported(); ++pri) {
    zuvo_pri_ctxt_get(pri)->local_interop_ctxt.video_interop_ctxt = offer;
  }
}

video_options read_video_options(const video_capabilities& negotiated) {
  video_options options;
  const auto& [any, video_1, video_2, video_3] = negotiated.encodings;
  if (!any) return options;
  if (video_1.supported) {
    read_common_items(video_1.ext_caps, protocol_halvi, options);
    options.power_saving = is_enabled(video_1.ext_caps.cap_monitor_pwr_saving_enable);
  }
  if (video_2.supported) {
    read_common_items(video_2.ext_caps, protocol_orsen, options);
    const color_coding_cap& colour = video_2.ext_caps.cap_color_coding_options;
    options.colour = {colour.supported, colour.color_option_1, colour.raw_mode, colour.triplets};
  }
  if (video_3.supported) {
    read_common_items(video_3.ext_caps, protocol_software, options);
    options.colour = video_3.ext_caps.cap_new_color_coding_options;
    options.tiles = video_3.ext_caps.cap_tile_image_caching;
  }
  return options;
}

void apply_video_options(const video_options& options, coding_parameters& coding) {
  const bool first_generation = options.protocol == protocol_halvi;
  coding.video_protocol = options.protocol;
  coding.peer_generation = first_generation ? 1 : 2;
  coding.generation_flag = !first_generation;
  coding.header_mode = first_generation ? 1 : 3;
  coding.vertical_wide_motion = options.vertical_motion;
  coding.horizontal_wide_motion = options.horizontal_motion && !first_generation;

  const new_color_coding_cap& colour = options.colour;
  const bool compressed = colour.supported && !colour.uncompressed_mode;
  coding.new_colour_coding = colour.supported;
  coding.colour_raster_scan = colour.supported && colour.raster_scan_order;
  coding.colour_uncompressed = colour.supported && colour.uncompressed_mode;
  coding.colour_option_1 = compressed && colour.color_option_1;
  coding.colour_prefilter = compressed && colour.triplets;

  coding.tile_cache_enabled = options.tiles.supported;
  coding.tile_pairs_enabled =
      options.tiles.supported && options.tiles.vertical_offset_tile_pair_enable;
  coding.temporal_cache_enabled = options.temporal_caching;
}

}  // namespace zarko::img
