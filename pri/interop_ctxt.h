// The capability record: every item that the two ends of a session negotiate.
//
// A session context holds three copies. Each manager writes its own part of the local one; ZSDP
// turns that into an offer, and fills the peer's and the negotiated one; the managers read the
// negotiated one when they open. An item is a `supported` flag, which says that an end knows the
// item and puts it on the wire, and a value, which means nothing without the flag. Items under
// `ext_caps` and `ext_encodings` travel only in extended documents.
//
// These are plain values: `= {}` clears a part, and a copy shares nothing with its original.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zarko {

// An item or an encoding that has no value: an end knows it or does not.
struct presence {
  bool supported = false;
};

// What the part of every media begins with.
struct media_state {
  bool supported = false;
  bool enable = false;

  // In the negotiated record: the session carries this media.
  bool enabled() const { return supported && enable; }
};

// True for an item {supported, enable} that has both set.
template <typename Capability>
constexpr bool is_enabled(const Capability& capability) {
  const auto& [supported, enable] = capability;
  return supported && enable;
}

struct standby_mode_cap {
  bool supported = false;
  bool standby_mode_enable = false;
};
struct num_chans_cap {
  bool supported = false;
  uint16_t num_chans = 0;
};

// ---- USB ---------------------------------------------------------------------------------------

struct usb_urb_encoding {
  bool supported = false;
  struct {
    num_chans_cap cap_num_chans;
  } caps;
  struct {
    struct {
      bool supported = false;
      uint16_t plugin_version = 0;
    } cap_plugin_version;
    struct {
      bool supported = false;
      uint16_t client_parameter_version = 0;
    } cap_client_parameter_version;
  } ext_caps;
};

struct usb_capabilities : media_state {
  struct {
    bool supported = false;
    presence zarko_usb_ohci;
    usb_urb_encoding zarko_usb_urb_1;
  } encodings;
  struct {
    bool supported = false;
    presence zarko_usb_ehci;
  } ext_encodings;
};

// ---- Audio -------------------------------------------------------------------------------------

struct audio_input_cap {
  bool supported = false;
  bool audio_input_enable = false;
};
struct fec_modes_cap {
  bool supported = false;
  bool enable_fec_mode_1 = false;
};

struct audio_1_encoding {
  bool supported = false;
  struct {
    audio_input_cap cap_audio_input_enable;
  } caps;
  struct {
    standby_mode_cap cap_standby_mode;
  } ext_caps;
};

struct audio_stereo_encoding {
  bool supported = false;
  struct {
    fec_modes_cap cap_fec_modes;
  } caps;
  struct {
    audio_input_cap cap_audio_input_enable;
    standby_mode_cap cap_standby_mode;
  } ext_caps;
};

struct audio_mono_encoding {
  bool supported = false;
  struct {
    fec_modes_cap cap_fec_modes;
    audio_input_cap cap_audio_input_enable;
  } caps;
  struct {
    standby_mode_cap cap_standby_mode;
  } ext_caps;
};

struct audio_capabilities : media_state {
  struct {
    bool supported = false;
    audio_1_encoding zarko_audio_1;
    audio_stereo_encoding zarko_audio_adpcm_48k_stereo;
    audio_mono_encoding zarko_audio_adpcm_8k_mono;
    audio_mono_encoding zarko_audio_adpcm_16k_mono;
    audio_stereo_encoding zarko_audio_L16_48k_stereo;
    audio_mono_encoding zarko_audio_L16_48k_mono;
  } encodings;
};

// ---- Video -------------------------------------------------------------------------------------

struct video_caps {
  struct {
    bool supported = false;
    bool topology_caching_enable = false;
  } cap_topology_caching_enable;
};

// The extended items that all three generations have.
struct video_ext_caps {
  struct {
    bool supported = false;
    uint32_t max_displays = 0;
  } cap_max_displays;
  struct {
    bool supported = false;
    bool vertical_extended_motion_enable = false;
  } cap_vertical_extended_motion_enable;
  struct {
    bool supported = false;
    bool horizontal_extended_motion_enable = false;
  } cap_horizontal_extended_motion_enable;
  struct {
    bool supported = false;
    bool sack_enable = false;
  } cap_sack_enable;
  struct {
    bool supported = false;
    uint32_t lossless_detect_mode = 0;
  } cap_display_lossless_detect_mode;
  struct {
    bool supported = false;
    bool image_caching_enable = false;
  } cap_image_caching;
  struct {
    bool supported = false;
    bool user_config_enable = false;
  } cap_user_config;
  standby_mode_cap cap_standby_mode;
};

struct color_coding_cap {
  bool supported = false;
  uint8_t bandwidth_threshold = 0;
  bool color_option_1 = false;
  bool raw_mode = false;
  bool triplets = false;
};

struct new_color_coding_cap {
  bool supported = false;
  bool color_option_1 = false;
  bool raster_scan_order = false;
  bool triplets = false;
  bool uncompressed_mode = false;
};

struct tile_image_caching_cap {
  bool supported = false;
  bool vertical_offset_tile_pair_enable = false;
  uint32_t cache_size = 0;  // in tiles
};

struct video_1_ext_caps : video_ext_caps {
  struct {
    bool supported = false;
    bool monitor_pwr_saving_enable = false;
  } cap_monitor_pwr_saving_enable;
};

struct video_2_ext_caps : video_ext_caps {
  color_coding_cap cap_color_coding_options;
};

struct video_3_ext_caps : video_ext_caps {
  new_color_coding_cap cap_new_color_coding_options;
  tile_image_caching_cap cap_tile_image_caching;
};

template <typename ExtCaps>
struct video_encoding {
  bool supported = false;
  video_caps caps;
  ExtCaps ext_caps;
};

// The negotiated record holds at most one of the three encodings.
struct video_capabilities : media_state {
  struct {
    bool supported = false;
    video_encoding<video_1_ext_caps> zarko_video_1;
    video_encoding<video_2_ext_caps> zarko_video_2;
    video_encoding<video_3_ext_caps> zarko_video_3;
  } encodings;
};

// ---- Display data ------------------------------------------------------------------------------

struct ddc_encoding {
  bool supported = false;
  struct {
    struct {
      bool supported = false;
      bool async_edid_update_enable = false;
    } cap_async_edid_update;
  } ext_caps;
};

struct ddc_capabilities : media_state {
  struct {
    bool supported = false;
    ddc_encoding zarko_ddc_1;
  } encodings;
};

// ---- Keyboard, mouse and pointer ---------------------------------------------------------------

struct ptr_shape_bitmap_cap {
  bool supported = false;
  bool enable_ptr_shape_bitmap_alpha = false;
  bool enable_ptr_shape_bitmap_color = false;
  bool enable_ptr_shape_bitmap_xor = false;
  bool enable_ptr_shape_bitmap_compressed_alpha = false;
  bool enable_ptr_shape_bitmap_compressed_color = false;
  bool enable_ptr_shape_bitmap_compressed_xor = false;
};

struct ptr_shape_max_size_cap {
  bool supported = false;
  uint16_t ptr_shape_max_size_x = 0;
  uint16_t ptr_shape_max_size_y = 0;
};

struct kmp_caps {
  struct {
    bool supported = false;
    bool enable_client_auto_repeat = false;
  } cap_auto_repeat;
  ptr_shape_bitmap_cap cap_ptr_shape_bitmap;
  struct {
    bool supported = false;
    uint16_t ptr_shape_caches = 0;
  } cap_ptr_shape_caches;
  ptr_shape_max_size_cap cap_ptr_shape_max_size;
  struct {
    bool supported = false;
    uint32_t ptr_shape_cache_size = 0;
  } cap_ptr_shape_cache_size;
  struct {
    bool supported = false;
    bool ptr_shape_fadeout_enable = false;
  } cap_ptr_shape_fadeout_enable;
  struct {
    bool supported = false;
    bool mouse_speed_update_enable = false;
  } cap_mouse_speed_update_enable;
};

struct kmp_ext_caps {
  struct {
    bool supported = false;
    bool multiple_locale_enable = false;
  } cap_multiple_locale_enable;
  struct {
    bool supported = false;
    bool unicode_keys_enable = false;
  } cap_unicode_keys_enable;
  struct {
    bool supported = false;
    bool relative_mouse_enable = false;
  } cap_relative_mouse_enable;
  struct {
    bool supported = false;
    bool touch_input_enable = false;
  } cap_touch_input_enable;
  struct {
    bool supported = false;
    bool horizontal_mouse_scroll_enable = false;
  } cap_horizontal_mouse_scroll_enable;
  struct {
    bool supported = false;
    bool unified_input_apdu_enable = false;
  } cap_unified_input_apdu_enable;
};

struct kmp_encoding {
  bool supported = false;
  kmp_caps caps;
  kmp_ext_caps ext_caps;
};

struct kmp_capabilities : media_state {
  struct {
    bool supported = false;
    kmp_encoding zarko_kmp_1;
  } encodings;
};

// ---- Virtual channels --------------------------------------------------------------------------

struct vchan_encoding {
  bool supported = false;
  struct {
    struct {
      num_chans_cap cap_num_chans;
    } caps;
    struct {
      bool supported = false;
      uint32_t buffer_size = 0;
    } cap_buffer_size;
  } caps;
};

struct vchan_capabilities : media_state {
  struct {
    bool supported = false;
    vchan_encoding zarko_vchan_1;
  } encodings;
};

struct uvchan_encoding {
  bool supported = false;
  struct {
    struct {
      num_chans_cap cap_num_chans;
    } caps;
  } caps;
};

struct uvchan_capabilities : media_state {
  struct {
    bool supported = false;
    uvchan_encoding zarko_uvchan_1;
  } encodings;
};

// ---- The media transport and its ciphers -------------------------------------------------------

// ZSDP's numbering; the cipher library and the virtual GMAC each have their own.
enum class zsdp_cipher : uint8_t {
  none = 0,
  aes_128_gcm = 1,
  aes_256_gcm = 2,
  salsa20_256_round12 = 3
};

enum class zsdp_encapsulation : uint8_t { ip_header_only = 0, udp = 1 };

// A cipher, and the key set that the record's end sends with. Keys are stored unmasked. The
// negotiated record has only the flag: the keys are in the local and the peer's record.
template <size_t KeySize>
struct cipher_cap {
  bool supported = false;
  struct {
    std::array<uint8_t, KeySize> key{};
    uint32_t salt = 0;
    uint32_t spi = 0;
  } data;
};

struct encryption_cap {
  bool supported = false;
  presence null;  // no cipher at all is acceptable
  cipher_cap<16> aes_128_gcm;
  cipher_cap<32> aes_256_gcm;
  cipher_cap<32> salsa20_256_round12;
};

// A cipher's key state as the cipher library wraps it.
template <size_t Size>
struct key_state_blob {
  bool supported = false;
  std::array<uint8_t, Size> crypto_data{};
};

struct encapsulation_cap {
  bool supported = false;
  bool enable_ip_header_only = false;
  bool enable_udp_encapsulation = false;
  bool enable_tcp_encapsulation = false;
};

struct packet_preference {
  zsdp_encapsulation encapsulation = zsdp_encapsulation::ip_header_only;
  zsdp_cipher encryption = zsdp_cipher::none;

  bool operator==(const packet_preference&) const = default;
};

inline constexpr size_t max_packet_preferences = 32;

struct packet_prefs_cap {
  bool supported = false;
  uint32_t num_entries = 0;
  std::array<packet_preference, max_packet_preferences> pref_list{};  // best first
};

inline constexpr uint8_t session_priority_no_preference = 4;

struct transport_hdr_cap {
  bool supported = false;
  bool enabled = false;
  bool session_priority_supported = false;
  uint8_t session_priority = 0;  // 1 to 4
};

struct udp_port_cap {
  bool supported = false;
  uint16_t port_num = 0;
};

struct zarko_data_capabilities {
  struct {
    bool supported = false;
    presence zarko_data_1;
  } encodings;
  struct {
    bool supported = false;
    presence zarko_data_2;
  } ext_encodings;
  struct {
    encapsulation_cap cap_encapsulation;
    struct {
      bool supported = false;
      uint32_t link_rate = 0;
    } cap_link_rate;
    struct {
      bool supported = false;
      uint32_t mtu_size = 0;
    } cap_mtu_size;
    encryption_cap cap_encryption;
  } caps;
  struct {
    packet_prefs_cap cap_packet_prefs;
    transport_hdr_cap cap_transport_hdr;
    struct {
      bool supported = false;
      bool enabled = false;
    } cap_selective_ack;
  } ext_caps;

  udp_port_cap udp_port;
  // Announced in place of the real address and port by an end behind a NAT.
  std::string external_udp_address;
  udp_port_cap external_udp_port;

  key_state_blob<32> crypto_aes_128_gcm;
  key_state_blob<48> crypto_aes_256_gcm;
  key_state_blob<48> crypto_salsa20_256_round12;

  // Version 2 of the media protocol, which also lets the TLS channel close once the session is up.
  bool has_zarko_data_2() const {
    return ext_encodings.supported && ext_encodings.zarko_data_2.supported;
  }
};

// The masks from the session tag that hide keys on the signalling channel. They apply only while
// both flags are set, and only the local record has them.
struct key_scramble {
  bool scramble_values_valid = false;
  bool scrambling_enabled = false;
  std::array<uint8_t, 32> answer_key_mask{};
  std::array<uint8_t, 32> offer_key_mask{};
};

struct interop_ctxt {
  usb_capabilities usb_interop_ctxt;
  audio_capabilities audio_interop_ctxt;
  video_capabilities video_interop_ctxt;
  ddc_capabilities ddc_interop_ctxt;
  kmp_capabilities kmp_interop_ctxt;
  vchan_capabilities vchan_interop_ctxt;
  uvchan_capabilities uvchan_interop_ctxt;
  zarko_data_capabilities zarko_data_interop_ctxt;
  key_scramble udp_key_scramble;
};

}  // namespace zarko
