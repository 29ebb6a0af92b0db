// The capability table: every encoding and capability item of the media transport and the seven
// media, with its place in the record, its wire form and its log texts. A new item is one row here
// and one field in pri/interop_ctxt.h.
#include <utility>

#include "signalling/zsdp/capability.h"

namespace zarko::zsdp {
namespace {

using enum form;
using rows = std::vector<capability>;
using item_type = const char (&)[5];

constexpr uint32_t min_mtu_size = 500;

// The usual item: a {supported, value} pair of the record, whose value travels as 32 bits.
template <typename Pair>
capability word(item_type type, form carried_in, Pair& pair, const char* name,
                const char* length_complaint, const char* parse_line = nullptr) {
  auto& [supported, value] = pair;
  return {fourcc(type),     carried_in, &supported,       name,
          {{&value, name}}, {},         length_complaint, parse_line};
}

// An extended item whose value travels as one byte.
capability byte(item_type type, bool& supported, field value, const char* length_complaint,
                rule negotiation = rule::common) {
  value.wire_size = 1;
  return {fourcc(type), extended,         &supported, value.name, {value},
          {},           length_complaint, nullptr,    negotiation};
}

// A list of modes, which says nothing unless it names one that we know.
capability modes(item_type type, bool& supported, const char* name, const char* length_complaint,
                 std::vector<option> options) {
  return {fourcc(type),     base,    &supported,      name, {}, std::move(options),
          length_complaint, nullptr, rule::any_option};
}

capability at_least(uint32_t minimum, capability row) {
  row.minimum = minimum;
  return row;
}

capability channel_count(item_type type, num_chans_cap& count) {
  return word(type, base, count, "number channels", "Unexpected num channels Length: %d != %d",
              "[6]Number channels: %d");
}

// ---- USB

std::vector<encoding> usb_encodings(usb_capabilities& usb) {
  auto& all = usb.encodings;
  auto& urb = all.zarko_usb_urb_1;
  rows urb_rows{
      channel_count("usbc", urb.caps.cap_num_chans),
      word("usbp", extended, urb.ext_caps.cap_plugin_version, "plugin version",
           "Unexpected plugin version Length: %d != %d", "[6]Plugin Version: %d"),
      word("usbb", extended, urb.ext_caps.cap_client_parameter_version, "client parameter version",
           "Unexpected client parameter version Length: %d != %d",
           "[6]Client Paramter Version: %d"),
  };
  return {
      {0, "zarko_usb_ohci", base, &all.supported, &all.zarko_usb_ohci.supported},
      {3, "zarko_usb_urb_1", base, &all.supported, &urb.supported, std::move(urb_rows)},
      {1, "zarko_usb_ehci", extended, &usb.ext_encodings.supported,
       &usb.ext_encodings.zarko_usb_ehci.supported},
  };
}

// ---- Audio

capability audio_input(form carried_in, audio_input_cap& input) {
  return word("audi", carried_in, input, "audio input", "Unexpected audio input enable: %d != %d",
              "[6]Audio input enable: %d");
}

capability audio_input(audio_mono_encoding& mono) {
  return audio_input(base, mono.caps.cap_audio_input_enable);
}

capability audio_input(audio_stereo_encoding& stereo) {
  return audio_input(extended, stereo.ext_caps.cap_audio_input_enable);
}

rows audio_1_rows(audio_1_encoding& audio) {
  return {
      audio_input(base, audio.caps.cap_audio_input_enable),
      word("audy", extended, audio.ext_caps.cap_standby_mode, "standby mode",
           "Unexpected standby mode length: %d != %d", "[6]Standy mode: %d"),
  };
}

template <typename Encoding>
encoding sampled_audio(uint32_t id, const char* name, bool& group, Encoding& audio,
                       const char* standby_complaint) {
  fec_modes_cap& fec = audio.caps.cap_fec_modes;
  rows items{
      modes("audf", fec.supported, "FEC mode", "Number of FEC modes: %d >= %d",
            {{0, {&fec.enable_fec_mode_1, "FEC mode 1"}}}),
      audio_input(audio),
      word("audy", extended, audio.ext_caps.cap_standby_mode, "standby mode", standby_complaint,
           "[6]Audio standby mode enable: %d"),
  };
  return {id, name, base, &group, &audio.supported, std::move(items)};
}

std::vector<encoding> audio_encodings(audio_capabilities& audio) {
  constexpr const char* adpcm = "Unexpected standby mode enable: %d != %d";
  constexpr const char* l16 = "Unexpected audio standby mode enable: %d != %d";
  auto& all = audio.encodings;
  bool& group = all.supported;
  return {
      {0, "zarko_audio_1", base, &group, &all.zarko_audio_1.supported,
       audio_1_rows(all.zarko_audio_1)},
      sampled_audio(1, "zarko_audio_adpcm_48k_stereo", group, all.zarko_audio_adpcm_48k_stereo,
                    adpcm),
      sampled_audio(2, "zarko_audio_adpcm_8k_mono", group, all.zarko_audio_adpcm_8k_mono, adpcm),
      sampled_audio(3, "zarko_audio_adpcm_16k_mono", group, all.zarko_audio_adpcm_16k_mono, adpcm),
      sampled_audio(4, "zarko_audio_L16_48k_stereo", group, all.zarko_audio_L16_48k_stereo, l16),
      sampled_audio(5, "zarko_audio_L16_48k_mono", group, all.zarko_audio_L16_48k_mono, l16),
  };
}

// ---- Video

// The rows that all three generations have. Each generation writes them in an order of its own.
struct shared_video_rows {
  capability vidt, vidn, vidv, vidh, vidp, vidl, vicb, vidu, vidy;
};

shared_video_rows video_rows(video_caps& caps, video_ext_caps& ext) {
  return {
      word("vidt", base, caps.cap_topology_caching_enable, "topology caching",
           "Unexpected topology caching enable: %d != %d", "[6]Topology caching enable: %d"),
      word("vidn", extended, ext.cap_max_displays, "max displays",
           "Unexpected max displays Length: %d != %d", "[6]Max displays: %d"),
      word("vidv", extended, ext.cap_vertical_extended_motion_enable, "vertical extended motion",
           "Unexpected vertical extended motion enable: %d != %d",
           "[6]Vertical extended motion enable: %d"),
      word("vidh", extended, ext.cap_horizontal_extended_motion_enable,
           "horizontal extended motion", "Unexpected horizontal extended motion enable: %d != %d",
           "[6]Horizontal extended motion enable: %d"),
      word("vidp", extended, ext.cap_sack_enable, "SACK", "Unexpected SACK enable: %d != %d",
           "[6]SACK enable: %d"),
      word("vidl", extended, ext.cap_display_lossless_detect_mode, "display lossless detect mode",
           "Unexpected lossless detect mode Length: %d != %d",
           "[6]Display lossless detect mode: %d"),
      word("vicb", extended, ext.cap_image_caching, "image caching",
           "Unexpected image caching Length: %d != %d", "[6]Image Caching enable: %d"),
      word("vidu", extended, ext.cap_user_config, "user config",
           "Unexpected user config Length: %d != %d", "[6]User Config enable: %d"),
      word("vidy", extended, ext.cap_standby_mode, "standby mode",
           "Unexpected standby mode Length: %d != %d", "[6]Standby mode enable: %d"),
  };
}

capability color_coding(bool& supported, const char* length_complaint,
                        std::vector<option> options) {
  return {fourcc("vidC"),     extended,        &supported, "color encoder option", {},
          std::move(options), length_complaint};
}

rows video_1_rows(video_encoding<video_1_ext_caps>& video) {
  auto [vidt, vidn, vidv, vidh, vidp, vidl, vicb, vidu, vidy] =
      video_rows(video.caps, video.ext_caps);
  vidl.length_complaint = "Unexpected display lossless detect mode Length: %d != %d";
  const capability vidm =
      word("vidm", extended, video.ext_caps.cap_monitor_pwr_saving_enable, "monitor pwr saving",
           "Unexpected monitor pwr saving enable: %d != %d", "[6]Monitor pwr saving enable: %d");
  return {vidt, vidn, vidv, vidh, vidp, vidm, vidl, vicb, vidu, vidy};
}

rows video_2_rows(video_encoding<video_2_ext_caps>& video) {
  auto [vidt, vidn, vidv, vidh, vidp, vidl, vicb, vidu, vidy] =
      video_rows(video.caps, video.ext_caps);
  color_coding_cap& color = video.ext_caps.cap_color_coding_options;
  const capability vidC =
      color_coding(color.supported, "Color coding length (%d) exceeds maximum allowed length (%d)",
                   {{1, {&color.color_option_1, "color option 1"}},
                    {4, {&color.raw_mode, "raw mode"}},
                    {3, {&color.triplets, "triplets"}},
                    {5, {&color.bandwidth_threshold, "bandwidth threshold"}}});
  return {vidt, vidn, vidv, vidh, vidp, vidl, vicb, vidu, vidy, vidC};
}

rows video_3_rows(video_encoding<video_3_ext_caps>& video) {
  auto [vidt, vidn, vidv, vidh, vidp, vidl, vicb, vidu, vidy] =
      video_rows(video.caps, video.ext_caps);
  new_color_coding_cap& color = video.ext_caps.cap_new_color_coding_options;
  const capability vidC = color_coding(color.supported, "Unexpected color coding length: %d > %d",
                                       {{1, {&color.color_option_1, "color option 1"}},
                                        {2, {&color.raster_scan_order, "raster order"}},
                                        {3, {&color.triplets, "triplets"}},
                                        {6, {&color.uncompressed_mode, "uncompressed_mode"}}});
  tile_image_caching_cap& tiles = video.ext_caps.cap_tile_image_caching;
  const capability viCA{
      .type = fourcc("viCA"),
      .carried_in = extended,
      .supported = &tiles.supported,
      .name = "tile image caching option",
      .fields = {{&tiles.cache_size, "tile cache size"}},
      .options = {{1, {&tiles.vertical_offset_tile_pair_enable, "vertical offset tile pair"}}},
      .length_complaint = "Unexpected image cache length: %d > %d",
  };
  return {vidt, vidn, vidv, vidh, vidp, vidC, vidl, vicb, viCA, vidu, vidy};
}

std::vector<encoding> video_encodings(video_capabilities& video) {
  auto& [group, one, two, three] = video.encodings;
  return {
      {0, "zarko_video_1", base, &group, &one.supported, video_1_rows(one)},
      {1, "zarko_video_2", base, &group, &two.supported, video_2_rows(two)},
      {2, "zarko_video_3", base, &group, &three.supported, video_3_rows(three)},
  };
}

// ---- Display data, input and virtual channels: one encoding each

rows rows_of(ddc_encoding& ddc) {
  return {word("ddce", extended, ddc.ext_caps.cap_async_edid_update, "asynchronous EDID update",
               "Unexpected asynchronous EDID update length: %d != %d",
               "[6]Asynchronous EDID update enable: %d")};
}

capability pointer_bitmap_types(ptr_shape_bitmap_cap& types) {
  return modes("kmpb", types.supported, "pointer shape bitmap type",
               "Number of pointer shape bitmap types: %d >= %d",
               {{0, {&types.enable_ptr_shape_bitmap_alpha, "alpha"}},
                {1, {&types.enable_ptr_shape_bitmap_color, "color"}},
                {2, {&types.enable_ptr_shape_bitmap_xor, "xor"}},
                {3, {&types.enable_ptr_shape_bitmap_compressed_alpha, "compressed-alpha"}},
                {4, {&types.enable_ptr_shape_bitmap_compressed_color, "compressed-color"}},
                {5, {&types.enable_ptr_shape_bitmap_compressed_xor, "compressed-xor"}}});
}

capability pointer_max_size(ptr_shape_max_size_cap& size) {
  return {
      .type = fourcc("kmps"),
      .carried_in = base,
      .supported = &size.supported,
      .name = "pointer shape max size",
      .fields = {{&size.ptr_shape_max_size_x, "pointer shape max size x", 2},
                 {&size.ptr_shape_max_size_y, "pointer shape max size y", 2}},
      .length_complaint = "Unexpected pointer shape max size Length: %d != %d",
      .parse_line = "[6]Pointer shape max size x,y: %d,%d",
  };
}

rows rows_of(kmp_encoding& kmp) {
  kmp_caps& caps = kmp.caps;
  kmp_ext_caps& ext = kmp.ext_caps;
  return {
      modes("kmpa", caps.cap_auto_repeat.supported, "auto repeat mode",
            "Number of auto repeat modes: %d >= %d",
            {{0, {&caps.cap_auto_repeat.enable_client_auto_repeat, "client auto repeat"}}}),
      pointer_bitmap_types(caps.cap_ptr_shape_bitmap),
      word("kmpc", base, caps.cap_ptr_shape_caches, "pointer shape caches",
           "Unexpected pointer shape caches Length: %d != %d", "[6]Pointer shape caches: %d"),
      word("kmpx", base, caps.cap_ptr_shape_cache_size, "pointer shape cache size",
           "Unexpected pointer shape cache size Length: %d != %d",
           "[6]Pointer shape cache size: %d"),
      pointer_max_size(caps.cap_ptr_shape_max_size),
      word("kmpf", base, caps.cap_ptr_shape_fadeout_enable, "pointer shape fadeout",
           "Unexpected pointer shape fadeout enable: %d != %d",
           "[6]Pointer shape fadeout enable: %d"),
      word("kmpm", base, caps.cap_mouse_speed_update_enable, "mouse speed update",
           "Unexpected mouse speed update enable: %d != %d", "[6]Mouse speed update enable: %d"),
      word("kmpl", extended, ext.cap_multiple_locale_enable, "multiple locale",
           "Unexpected multiple locale enable: %d != %d", "[6]Multiple locale enable: %d"),
      word("kmpu", extended, ext.cap_unicode_keys_enable, "unicode keys",
           "Unexpected unicode keys enable: %d != %d", "[6]Unicode key enable: %d"),
      word("kmpr", extended, ext.cap_relative_mouse_enable, "relative mouse",
           "Unexpected relative mouse enable: %d != %d", "[6]Relative mouse enable: %d"),
      word("kmpt", extended, ext.cap_touch_input_enable, "touch input",
           "Unexpected touch input enable: %d != %d", "[6]Touch input enable: %d"),
      word("kmph", extended, ext.cap_horizontal_mouse_scroll_enable, "horizontal mouse scroll",
           "Unexpected horizontal mouse scroll enable: %d != %d",
           "[6]Horizontal mouse scroll enable: %d"),
      word("kmpd", extended, ext.cap_unified_input_apdu_enable, "unified input APDU",
           "Unexpected unified input APDU enable: %d != %d", "[6]Unified input APDU enable: %d"),
  };
}

rows rows_of(vchan_encoding& vchan) {
  return {
      at_least(1, word("vchs", base, vchan.caps.cap_buffer_size, "buffer size",
                       "Unexpected buffer size Length: %d != %d", "[6]Buffer size: %d")),
      channel_count("vchc", vchan.caps.caps.cap_num_chans),
  };
}

rows rows_of(uvchan_encoding& uvchan) {
  return {channel_count("uvcc", uvchan.caps.caps.cap_num_chans)};
}

template <typename Media>
std::vector<encoding> sole_encoding(const char* name, Media& part) {
  auto& [group, sole] = part.encodings;
  return {{0, name, base, &group, &sole.supported, rows_of(sole)}};
}

}  // namespace

std::vector<encoding> transport_encodings(zarko_data_capabilities& data) {
  return {
      {0, "zarko_data_1", base, &data.encodings.supported, &data.encodings.zarko_data_1.supported},
      {1, "zarko_data_2", extended, &data.ext_encodings.supported,
       &data.ext_encodings.zarko_data_2.supported},
  };
}

std::vector<capability> transport_capabilities(zarko_data_capabilities& data) {
  encapsulation_cap& over = data.caps.cap_encapsulation;
  transport_hdr_cap& header = data.ext_caps.cap_transport_hdr;
  auto& sack = data.ext_caps.cap_selective_ack;
  return {
      modes("pcap", over.supported, "encapsulation", "Number of Zarko encapsulations: %d >= %d",
            {{0, {&over.enable_ip_header_only, "IP header only"}},
             {1, {&over.enable_udp_encapsulation, "UDP encapsulation"}},
             {2, {&over.enable_tcp_encapsulation, "TCP encapsulation"}}}),
      word("plnk", base, data.caps.cap_link_rate, "link rate",
           "Unexpected Zarko link rate Length: %d != %d"),
      at_least(min_mtu_size, word("pmtu", base, data.caps.cap_mtu_size, "MTU size",
                                  "Unexpected Zarko MTU size Length: %d != %d")),
      byte("pclr", header.supported, {&header.enabled, "transport header"},
           "Unexpected Zarko transport header Length: %d != %d"),
      byte("pspr", header.session_priority_supported,
           {&header.session_priority, "session priority"},
           "Unexpected Zarko transport session priority length: %d != %d", rule::own),
      byte("psak", sack.supported, {&sack.enabled, "selective ACK"},
           "Unexpected Zarko selective ACK Length: %d != %d"),
  };
}

std::vector<media> media_table(interop_ctxt& record) {
  auto& [usb, audio, video, ddc, kmp, vchan, uvchan, data, scramble] = record;
  return {
      {0, "USB", "USB", "media.usb", &usb, usb_encodings(usb)},
      {1, "audio", "Audio", "media.audio", &audio, audio_encodings(audio)},
      {2, "video", "Video", "media.video", &video, video_encodings(video), /*newest_only=*/true},
      {3, "DDC", "DDC", "media.ddc", &ddc, sole_encoding("zarko_ddc_1", ddc)},
      {4, "KMP", "KMP", "media.kmp", &kmp, sole_encoding("zarko_kmp_1", kmp)},
      {5, "VCHAN", "VCHAN", "media.vchan", &vchan, sole_encoding("zarko_vchan_1", vchan)},
      {6, "UVCHAN", "UVCHAN", "media.uvchan", &uvchan, sole_encoding("zarko_uvchan_1", uvchan)},
  };
}

}  // namespace zarko::zsdp
