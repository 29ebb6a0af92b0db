// The diagnostic dumps. Each line is a field's name, as the source spells it, and its value.
#include "pri/dump.h"

#include <string>

#include "pri/pri.h"
#include "runtime/event_log.h"

// Each needs a `scope` at hand: the path of `owner` within its part of the record. The other
// arguments are member names, which cannot take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define SHOW(owner, member) show(scope, #member, (owner).member)
#define SHOW_ITEM(owner, item, value) (SHOW(owner, item.supported), SHOW(owner, item.value))
#define SHOW_EACH(owner, member, dump) dump(#member ".", (owner).member)
// NOLINTEND(bugprone-macro-parentheses)

namespace zarko {
namespace {

template <typename Number>
void show(const char* scope, const char* name, Number value) {
  ZUVO_LOG_DETAIL(PRI, "  %s%s: %u", scope, name, static_cast<uint32_t>(value));
}

void show(const char* scope, const char* name, const std::string& text) {
  ZUVO_LOG_DETAIL(PRI, "  %s%s: %s", scope, name, text.c_str());
}

template <typename Media>
void begin_media(const char* heading, const Media& part) {
  const char* scope = "";
  ZUVO_LOG_DETAIL(PRI, "%s", heading);
  SHOW(part, supported);
  SHOW(part, enable);
  SHOW(part, encodings.supported);
}

template <typename Encoding>
void dump_audio_encoding(const char* scope, const Encoding& audio) {
  SHOW(audio, supported);
  if constexpr (requires { audio.caps.cap_fec_modes; }) {
    SHOW_ITEM(audio, caps.cap_fec_modes, enable_fec_mode_1);
  }
  if constexpr (requires { audio.caps.cap_audio_input_enable; }) {
    SHOW_ITEM(audio, caps.cap_audio_input_enable, audio_input_enable);
  } else {
    SHOW_ITEM(audio, ext_caps.cap_audio_input_enable, audio_input_enable);
  }
  SHOW_ITEM(audio, ext_caps.cap_standby_mode, standby_mode_enable);
}

void dump_audio(const audio_capabilities& audio) {
  begin_media("AUDIO INTEROP CTXT", audio);
  SHOW_EACH(audio, encodings.zarko_audio_1, dump_audio_encoding);
  SHOW_EACH(audio, encodings.zarko_audio_adpcm_48k_stereo, dump_audio_encoding);
  SHOW_EACH(audio, encodings.zarko_audio_adpcm_8k_mono, dump_audio_encoding);
  SHOW_EACH(audio, encodings.zarko_audio_adpcm_16k_mono, dump_audio_encoding);
  SHOW_EACH(audio, encodings.zarko_audio_L16_48k_stereo, dump_audio_encoding);
  SHOW_EACH(audio, encodings.zarko_audio_L16_48k_mono, dump_audio_encoding);
}

void dump_ddc(const ddc_capabilities& part) {
  begin_media("DDC INTEROP CTXT", part);
  const char* scope = "encodings.zarko_ddc_1.";
  const ddc_encoding& ddc = part.encodings.zarko_ddc_1;
  SHOW(ddc, supported);
  SHOW_ITEM(ddc, ext_caps.cap_async_edid_update, async_edid_update_enable);
}

void dump_kmp(const kmp_capabilities& part) {
  begin_media("KMP INTEROP CTXT", part);
  const char* scope = "encodings.zarko_kmp_1.";
  const kmp_encoding& kmp = part.encodings.zarko_kmp_1;
  SHOW(kmp, supported);
  SHOW_ITEM(kmp, caps.cap_auto_repeat, enable_client_auto_repeat);
  SHOW_ITEM(kmp, caps.cap_ptr_shape_bitmap, enable_ptr_shape_bitmap_alpha);
  SHOW(kmp, caps.cap_ptr_shape_bitmap.enable_ptr_shape_bitmap_color);
  SHOW(kmp, caps.cap_ptr_shape_bitmap.enable_ptr_shape_bitmap_xor);
  SHOW(kmp, caps.cap_ptr_shape_bitmap.enable_ptr_shape_bitmap_compressed_alpha);
  SHOW(kmp, caps.cap_ptr_shape_bitmap.enable_ptr_shape_bitmap_compressed_color);
  SHOW(kmp, caps.cap_ptr_shape_bitmap.enable_ptr_shape_bitmap_compressed_xor);
  SHOW_ITEM(kmp, caps.cap_ptr_shape_caches, ptr_shape_caches);
  SHOW_ITEM(kmp, caps.cap_ptr_shape_max_size, ptr_shape_max_size_x);
  SHOW(kmp, caps.cap_ptr_shape_max_size.ptr_shape_max_size_y);
  SHOW_ITEM(kmp, caps.cap_ptr_shape_cache_size, ptr_shape_cache_size);
  SHOW_ITEM(kmp, caps.cap_ptr_shape_fadeout_enable, ptr_shape_fadeout_enable);
  SHOW_ITEM(kmp, caps.cap_mouse_speed_update_enable, mouse_speed_update_enable);
  SHOW_ITEM(kmp, ext_caps.cap_multiple_locale_enable, multiple_locale_enable);
  SHOW_ITEM(kmp, ext_caps.cap_unicode_keys_enable, unicode_keys_enable);
  SHOW_ITEM(kmp, ext_caps.cap_relative_mouse_enable, relative_mouse_enable);
  SHOW_ITEM(kmp, ext_caps.cap_touch_input_enable, touch_input_enable);
  SHOW_ITEM(kmp, ext_caps.cap_horizontal_mouse_scroll_enable, horizontal_mouse_scroll_enable);
  SHOW_ITEM(kmp, ext_caps.cap_unified_input_apdu_enable, unified_input_apdu_enable);
}

void dump_urb(const char* scope, const usb_urb_encoding& urb) {
  SHOW(urb, supported);
  SHOW_ITEM(urb, caps.cap_num_chans, num_chans);
  SHOW_ITEM(urb, ext_caps.cap_plugin_version, plugin_version);
  SHOW_ITEM(urb, ext_caps.cap_client_parameter_version, client_parameter_version);
}

void dump_usb(const usb_capabilities& usb) {
  begin_media("USB INTEROP CTXT", usb);
  const char* scope = "";
  SHOW(usb, encodings.zarko_usb_ohci.supported);
  SHOW_EACH(usb, encodings.zarko_usb_urb_1, dump_urb);
  SHOW_ITEM(usb, ext_encodings, zarko_usb_ehci.supported);
}

void dump_virtual_channels(const vchan_capabilities& vchan, const uvchan_capabilities& uvchan) {
  const char* scope = "";
  begin_media("VCHAN INTEROP CTXT", vchan);
  SHOW(vchan, encodings.zarko_vchan_1.supported);
  SHOW_ITEM(vchan, encodings.zarko_vchan_1.caps.caps.cap_num_chans, num_chans);
  SHOW_ITEM(vchan, encodings.zarko_vchan_1.caps.cap_buffer_size, buffer_size);

  begin_media("UVCHAN INTEROP CTXT", uvchan);
  SHOW(uvchan, encodings.zarko_uvchan_1.supported);
  SHOW_ITEM(uvchan, encodings.zarko_uvchan_1.caps.caps.cap_num_chans, num_chans);
}

void dump_own_items(const char* scope, const video_encoding<video_1_ext_caps>& video) {
  SHOW_ITEM(video, ext_caps.cap_monitor_pwr_saving_enable, monitor_pwr_saving_enable);
}

void dump_own_items(const char* scope, const video_encoding<video_2_ext_caps>& video) {
  SHOW_ITEM(video, ext_caps.cap_color_coding_options, bandwidth_threshold);
  SHOW(video, ext_caps.cap_color_coding_options.color_option_1);
  SHOW(video, ext_caps.cap_color_coding_options.raw_mode);
  SHOW(video, ext_caps.cap_color_coding_options.triplets);
}

void dump_own_items(const char* scope, const video_encoding<video_3_ext_caps>& video) {
  SHOW_ITEM(video, ext_caps.cap_new_color_coding_options, color_option_1);
  SHOW(video, ext_caps.cap_new_color_coding_options.raster_scan_order);
  SHOW(video, ext_caps.cap_new_color_coding_options.triplets);
  SHOW(video, ext_caps.cap_new_color_coding_options.uncompressed_mode);
  SHOW_ITEM(video, ext_caps.cap_tile_image_caching, vertical_offset_tile_pair_enable);
  SHOW(video, ext_caps.cap_tile_image_caching.cache_size);
}

template <typename Encoding>
void dump_video_encoding(const char* scope, const Encoding& video) {
  SHOW(video, supported);
  SHOW_ITEM(video, caps.cap_topology_caching_enable, topology_caching_enable);
  SHOW_ITEM(video, ext_caps.cap_max_displays, max_displays);
  SHOW_ITEM(video, ext_caps.cap_vertical_extended_motion_enable, vertical_extended_motion_enable);
  SHOW_ITEM(video, ext_caps.cap_horizontal_extended_motion_enable,
            horizontal_extended_motion_enable);
  SHOW_ITEM(video, ext_caps.cap_sack_enable, sack_enable);
  SHOW_ITEM(video, ext_caps.cap_display_lossless_detect_mode, lossless_detect_mode);
  SHOW_ITEM(video, ext_caps.cap_image_caching, image_caching_enable);
  SHOW_ITEM(video, ext_caps.cap_user_config, user_config_enable);
  SHOW_ITEM(video, ext_caps.cap_standby_mode, standby_mode_enable);
  dump_own_items(scope, video);
}

void dump_video(const video_capabilities& video) {
  begin_media("VIDEO INTEROP CTXT", video);
  SHOW_EACH(video, encodings.zarko_video_1, dump_video_encoding);
  SHOW_EACH(video, encodings.zarko_video_2, dump_video_encoding);
  SHOW_EACH(video, encodings.zarko_video_3, dump_video_encoding);
}

void dump_packet_prefs(const char* scope, const packet_prefs_cap& prefs) {
  SHOW(prefs, supported);
  SHOW(prefs, num_entries);
  for (uint32_t i = 0; i < prefs.num_entries; ++i) {
    const auto [encapsulation, encryption] = prefs.pref_list.at(i);
    ZUVO_LOG_DETAIL(PRI, "  %spref_list[%u]: encapsulation %d, encryption %d", scope, i,
                    static_cast<int>(encapsulation), static_cast<int>(encryption));
  }
}

void dump_zarko_data(const zarko_data_capabilities& data) {
  const char* scope = "";
  ZUVO_LOG_DETAIL(PRI, "ZARKO DATA INTEROP CTXT");
  SHOW_ITEM(data, encodings, zarko_data_1.supported);
  SHOW_ITEM(data, ext_encodings, zarko_data_2.supported);
  SHOW_ITEM(data, caps.cap_encapsulation, enable_ip_header_only);
  SHOW(data, caps.cap_encapsulation.enable_udp_encapsulation);
  SHOW(data, caps.cap_encapsulation.enable_tcp_encapsulation);
  SHOW_ITEM(data, caps.cap_link_rate, link_rate);
  SHOW_ITEM(data, caps.cap_mtu_size, mtu_size);
  SHOW_ITEM(data, caps.cap_encryption, null.supported);
  SHOW(data, caps.cap_encryption.aes_128_gcm.supported);
  SHOW(data, caps.cap_encryption.aes_256_gcm.supported);
  SHOW(data, caps.cap_encryption.salsa20_256_round12.supported);
  SHOW_EACH(data, ext_caps.cap_packet_prefs, dump_packet_prefs);
  SHOW_ITEM(data, ext_caps.cap_transport_hdr, enabled);
  SHOW(data, ext_caps.cap_transport_hdr.session_priority_supported);
  SHOW(data, ext_caps.cap_transport_hdr.session_priority);
  SHOW_ITEM(data, ext_caps.cap_selective_ack, enabled);
  SHOW_ITEM(data, udp_port, port_num);
  SHOW(data, external_udp_address);
  SHOW_ITEM(data, external_udp_port, port_num);
  SHOW(data, crypto_aes_128_gcm.supported);
  SHOW(data, crypto_aes_256_gcm.supported);
  SHOW(data, crypto_salsa20_256_round12.supported);
}

}  // namespace

void dump_session_context(const sZUVO_PRI_CTXT& ctxt) {
  const char* scope = "";
  const auto& mac = ctxt.peer_mac;
  ZUVO_LOG_DETAIL(PRI, "  peer_mac: %02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
  SHOW(ctxt, peer_address);
  SHOW(ctxt, peer_pri);
  SHOW(ctxt, peer_nat_address);
  SHOW(ctxt, peer_nat_port);
  SHOW(ctxt, local_address);
  SHOW(ctxt, display_map.supported);
  for (const auto& [valid, source, sync] : ctxt.display_map.entries) {
    ZUVO_LOG_DETAIL(PRI, "  display_map entry: valid %d, source %u, sync %u", valid, source, sync);
  }
  SHOW(ctxt, ssig_tcp_port);
  SHOW(ctxt, server_name);
  SHOW(ctxt, broker_name);
  SHOW(ctxt, broker_digest.size());
  SHOW(ctxt, certificate_name);
  show(scope, "session_tag", masked_for_log(ctxt.session_tag));
  show(scope, "connection_tag", masked_for_log(ctxt.connection_tag));
  SHOW(ctxt, session_flags);
  SHOW(ctxt, tag_binds_server);
  SHOW(ctxt, mitm_present);
  SHOW(ctxt, spi_preference);
  SHOW(ctxt, extended_encodings);
}

void dump_interop_ctxt(const interop_ctxt& record) {
  dump_audio(record.audio_interop_ctxt);
  dump_ddc(record.ddc_interop_ctxt);
  dump_kmp(record.kmp_interop_ctxt);
  dump_usb(record.usb_interop_ctxt);
  dump_virtual_channels(record.vchan_interop_ctxt, record.uvchan_interop_ctxt);
  dump_video(record.video_interop_ctxt);
  dump_zarko_data(record.zarko_data_interop_ctxt);
}

}  // namespace zarko
