// The keys. Their order is fixed: the log gives a key by its row index.
#include "config/key_table.h"

#include <iterator>

namespace zarko {
namespace {

using row = sZUVO_MGMT_ENV_LOOKUP_ENTRY;

constexpr auto u8 = ZUVO_MGMT_ENV_TYPE_UINT8;
constexpr auto u32 = ZUVO_MGMT_ENV_TYPE_UINT32;
constexpr auto string = ZUVO_MGMT_ENV_TYPE_STRING;
constexpr auto enumeration = ZUVO_MGMT_ENV_TYPE_ENUM;
constexpr auto enet = ZUVO_MGMT_ENV_TYPE_ENET_ADDR;

constexpr uint32_t force = env_flag_force;
constexpr uint32_t notify = env_flag_notify;
constexpr uint32_t internal = 0x100;  // a source that names the key is refused

// A key that the sources cannot even express.
constexpr row fixed(const char* name, eZUVO_MGMT_ENV_TYPE type, const char* default_text,
                    const char* host_default_text = nullptr) {
  return {name, type, ZUVO_MGMT_CFG_VALUE_NONE, false, 0, {}, default_text, host_default_text};
}

constexpr row key(const char* name, eZUVO_MGMT_ENV_TYPE type, const char* default_text,
                  uint32_t options = 0, std::optional<env_range> clamp = {}) {
  return {
      .name = name,
      .type = type,
      .source_value_type = type == string ? ZUVO_MGMT_CFG_VALUE_TEXT : ZUVO_MGMT_CFG_VALUE_INTEGER,
      .configurable = (options & internal) == 0,
      .flags = options & ~internal,
      .clamp = clamp,
      .default_text = default_text};
}

constexpr row clamped(const char* name, eZUVO_MGMT_ENV_TYPE type, const char* default_text,
                      env_range range, uint32_t options = 0) {
  return key(name, type, default_text, options, range);
}

constexpr row table[] = {
    fixed("???", ZUVO_MGMT_ENV_TYPE_UNDEFINED, "undefined"),

    // Set by the system itself, all but the session time-out.
    fixed("zarko.enable_ipv4", u8, "1"),
    fixed("zarko.enable_ipv6", u8, "0"),
    fixed("zarko.mac_addr", enet, "00-0F-01-01-01-00", "00-0F-01-00-01-00"),
    fixed("zarko.ip_address", string, "0.0.0.0"),
    fixed("zarko.address_given", u32, "0"),
    fixed("zarko.subnet_mask", string, "255.255.255.0"),
    fixed("zarko.tcp_port", u32, "4172"),
    fixed("zarko.udp_port", u32, "50002", "4172"),
    fixed("zarko.external_udp_address", string, ""),
    fixed("zarko.external_udp_port", u32, "0"),
    fixed("zarko.nat_64", u32, "0"),
    fixed("zarko.language", enumeration, "0"),
    key("zarko.session_timeout", u32, "60"),
    fixed("zarko.session_type", enumeration, "0"),
    fixed("zarko.connection_type", enumeration, "0"),

    // Bandwidth.
    clamped("zarko.enable_orsen5500", u8, "1", {0, 1}, force),
    clamped("zarko.priority_level", u32, "2", {0, 4}, force),
    key("zarko.max_link_rate", u32, "1000000", force),
    key("zarko.device_bandwidth_target", u32, "0", force | notify),
    key("zarko.device_bandwidth_limit", u32, "900000", force | notify),
    key("zarko.device_bandwidth_floor", u32, "100", force | notify),
    key("zarko.latency_sensitivity_threshold_ms", u32, "75", force),
    key("zarko.latency_overrun_threshold_ms", u32, "150", force),
    key("zarko.loss_sensitivity_ppm", u32, "2000", force),
    key("zarko.bw_recovery", u32, "1000", force),
    clamped("zarko.bw_rtt_compensation", u32, "1", {0, 1}, force),
    clamped("zarko.min_rtt_aging_slew_rate", u32, "50", {1, 1000000}, force),
    key("zarko.device_bandwidth_increase_threshold", u32, "75", force),
    key("zarko.device_bandwidth_active_max_threshold", u32, "110", force),
    key("zarko.bandwidth_log_interval_sec", u32, "60", force),

    // Imaging.
    clamped("zarko.enable_set_topology", u8, "1", {0, 1}, force),
    clamped("zarko.minimum_image_quality", u8, "40", {30, 100}, force | notify),
    clamped("zarko.maximum_initial_image_quality", u8, "80", {30, 100}, force | notify),
    clamped("zarko.maximum_frame_rate", u8, "30", {0, 120}, force | notify),
    clamped("zarko.decoder_rate_estimate_gain", u32, "100", {0, 200}, force),
    clamped("zarko.enable_progressive_build", u8, "1", {0, 1}, force),
    clamped("zarko.enable_build_to_lossless", u8, "0", {0, 1}, force | notify),
    clamped("zarko.build_to_lossless_target_sec", u32, "30", {0, 3600}, force),
    clamped("zarko.fast_change_threshold_ms", u32, "150", {0, 100000}, force),
    clamped("zarko.movie_detect_block_threshold", u32, "32", {0, 100000}, force),
    clamped("zarko.early_movie_detect_block_threshold", u32, "100", {0, 100000}, force),
    clamped("zarko.fast_change_decomp_delta", u8, "10", {0, 100000}, force),
    clamped("zarko.max_lossy_bpp_per_mb", u8, "11", {0, 100000}, force),
    clamped("zarko.enable_ly_text", u8, "1", {0, 1}, force),
    clamped("zarko.enable_selective_img_pkt_retransmit", u8, "1", {0, 1}, force),
    clamped("zarko.enable_new_color_coding", u8, "1", {0, 1}, force),
    clamped("zarko.new_color_coding_level", u32, "4", {0, 9}, force),
    clamped("zarko.enable_color_prefilter", u8, "1", {0, 1}, force),
    clamped("zarko.enable_color_uncompressed", u8, "0", {0, 1}, force),
    clamped("zarko.force_lossy_encoding", u8, "0", {0, 1}, force),
    clamped("zarko.force_solid_text_blocks", u8, "0", {0, 1}, force),
    clamped("zarko.enable_tile_based_image_caching", u8, "1", {0, 1}, force),
    clamped("zarko.enable_tile_vertical_offset_caching", u8, "1", {0, 1}, force),
    clamped("zarko.image_cache_size", u32, "240000", {0, 10000000}, force),
    clamped("zarko.image_cache_size_mb", u32, "250", {50, 1024}, force),
    clamped("zarko.enable_temporal_image_caching", u8, "1", {0, 1}, force),
    clamped("zarko.enable_client_temporal_image_caching", u8, "1", {0, 1}, force),
    key("zarko.frame_rate_vs_quality_factor", u8, "50", internal | force | notify),
    key("zarko.frame_rate_vs_quality_factor_client", u8, "50", internal | force),
    clamped("zarko.use_client_img_settings", u8, "0", {0, 1}, force),
    clamped("zarko.enable_zarko_video_1", u8, "1", {0, 1}, force),
    clamped("zarko.enable_zarko_video_2", u8, "1", {0, 1}, force),
    clamped("zarko.enable_zarko_video_3", u8, "1", {0, 1}, force),
    clamped("zarko.show_image_cache_hits", u8, "0", {0, 1}, force),
    clamped("zarko.invert_lossy_image", u8, "0", {0, 1}, force),
    key("zarko.fb_snapshot_interval_secs", u32, "0", force),

    // Media transport.
    clamped("zarko.enable_zarko_over_udp", u8, "1", {0, 1}, force),
    clamped("zarko.enable_zarko_over_ip", u8, "0", {0, 1}, force),
    clamped("zarko.enable_zarko_over_tcp", u8, "0", {0, 1}, force),
    clamped("zarko.mtu_size", u32, "1200", {500, 1500}, force),

    // USB.
    key("zarko.usb_auth_table", string, "NOT_CONFIGURED"),
    key("zarko.usb_unauth_table", string, "NOT_CONFIGURED"),

    // Ciphers, TLS and certificates. Salsa20/12 leaves a packet's payload unchecked, so it is
    // offered only when asked for; a server then chooses AES-GCM.
    clamped("zarko.enable_salsa20_256_round12", u8, "0", {0, 1}, force),
    clamped("zarko.enable_aes_128_gcm", u8, "1", {0, 1}, force),
    clamped("zarko.enable_aes_256_gcm", u8, "1", {0, 1}, force),
    clamped("zarko.enable_null_encryption", u8, "1", {0, 1}, force),
    clamped("zarko.enable_fips_mode", u8, "0", {0, 1}, force),
    key("zarko.ssl_protocol", string, "TLS1.0:TLS1.1:TLS1.2"),
    clamped("zarko.ssig_xml_output_to_xml_transfer_log", u8, "0", {0, 1}),
    clamped("zarko.ssl_cert_type", u8, "0", {0, 3}),
    clamped("zarko.ssl_cert_min_key_length", u32, "2048", {1024, 4096}),
    clamped("zarko.ssl_cert_signature_alg", u8, "1", {0, 10}),
    key("zarko.ssl_cipher_list", string, ""),
    clamped("zarko.ssl_disable_aes_128", u8, "0", {0, 1}),
    clamped("zarko.omra_security_setting", u8, "1", {0, 2}),
    clamped("zarko.ssl_cert_deny_legacy_connections", u8, "0", {0, 1}),
    clamped("zarko.ssl_cert_accept_third_party_certs", u8, "0", {0, 1}),
    clamped("zarko.ssl_cert_force_suite_b", u8, "0", {0, 1}),
    key("zarko.default_target_sni", string, "zarko-default-sni"),
    key("zarko.default_bqs_sni", string, "zarko-default-bqs-sni"),
    clamped("zarko.ask_clients_to_use_bqs_sni", u8, "0", {0, 1}),
    key("zarko.cert_store_name", string, "MY"),
    key("zarko.ca_cert_store_name", string, "ROOT"),
    key("zarko.ca_cert_folder_path", string, "Windows default value to be defined"),
    key("zarko.cert_subject_substring", string, ""),
    key("zarko.cert_friendly_name", string, ""),

    // Transport header.
    clamped("zarko.enable_transport_hdr", u8, "1", {0, 1}, force),
    clamped("zarko.transport_session_priority", u8, "4", {1, 4}, force),
    clamped("zarko.enable_verify_transport_hdr", u8, "0", {0, 1}, force),

    // Unreliable virtual channels and audio.
    clamped("zarko.enable_uvchan", u8, "1", {0, 1}, force),
    clamped("zarko.enable_audio", u8, "1", {0, 1}, force),
    key("zarko.audio_bandwidth_limit", u32, "500", force | notify),

    // Input.
    clamped("zarko.enable_console_access", u8, "2", {0, 2}, force),
    clamped("zarko.disable_console_input", u8, "2", {0, 2}, force),
    clamped("zarko.enable_input_language_sync", u8, "0", {0, 1}, force),
    key("zarko.CAD_insert_substitution_scan_code", u32, "338", force),
    clamped("zarko.disable_cad", u8, "0", {0, 1}, force),
    clamped("zarko.disable_cursor_jumping", u8, "0", {0, 1}, force),
    clamped("zarko.num_cursor_jumping_historical_points", u8, "20", {10, 60}, force),
    clamped("zarko.enable_relative_mouse", u8, "0", {0, 1}, force),
    clamped("zarko.disable_runtime_desktop_detection", u8, "0", {0, 1}, force),
    clamped("zarko.enable_touch_input", u8, "2", {0, 2}, force),

    // Installation.
    key("zarko.soft_server_path", string, ""),
    key("zarko.orsen_server_path", string, ""),
    key("AgentDLL", string, ""),
    key("zarko.linux_lib_path", string, "/usr/lib/zarko"),

    // Ports.
    key("zarko.tcpport", u32, "4172"),
    clamped("zarko.tcpport_range", u32, "10000", {0, 10000}),
    key("zarko.udpport", u32, "4172"),
    clamped("zarko.udpport_range", u32, "10000", {0, 10000}),
    key("zarko.client_udpport", u32, "50002"),
    clamped("zarko.client_udpport_range", u32, "4096", {0, 4096}),
    clamped("zarko.client_use_os_udpport", u8, "0", {0, 1}),

    // Virtual channels.
    clamped("zarko.enable_vchan", u8, "1", {0, 3}),
    key("zarko.vchan_auth_list", string, ""),
    key("zarko.vchan_unauth_list", string, ""),
    clamped("zarko.vchan_datagram_log_enable", u8, "0", {0, 1}),
    key("zarko.vchan_datagram_log_num_bytes", u32, "32"),
    key("zarko.vchan_datagram_log_name", string, ""),
    key("zarko.vchan_callback_log_timeout", u32, "20"),

    // Logging and diagnostics.
    clamped("zarko.event_filter_mode", enumeration, "2", {0, 3}, notify),
    key("zarko.event_days_to_keep_log", u32, "7"),
    key("zarko.event_size_to_keep_log_mb", u32, "100"),
    key("zarko.orsen5500_debug_flags", u32, "0"),
    key("zarko.orsen5500_update_complete_timeout", u32, "5"),
    key("zarko.orsen5500_log_level", u32, "1"),
    clamped("zarko.enable_perf_mon", u8, "1", {0, 1}, force),
    clamped("zarko.enable_perf_mon_internal", u8, "0", {0, 1}, force),
    clamped("zarko.enable_selective_ack", u8, "1", {0, 1}),
    key("zarko.periodic_traceroute_interval", u32, "0"),
    key("zarko.temporal_caching_debug_flags", u32, "0"),
    clamped("zarko.desc_snapshot_period", u32, "60", {10, 999}),
    clamped("zarko.desc_snapshot_over_age", u32, "5", {2, 20}),
    key("zarko.enable_network_indicator", u32, "0"),
    key("zarko.network_indicator_interval", u32, "1000"),
};

}  // namespace

uint32_t mgmt_zuvo_env_get_num_entries() { return std::size(table) - 1; }

uint32_t mgmt_zuvo_env_get_index_by_name(std::string_view name) {
  for (uint32_t index = 0; index < std::size(table); ++index) {
    if (name == table[index].name) return index;
  }
  return env_index_not_found;
}

const row& env_key_at(uint32_t index) { return table[index < std::size(table) ? index : 0]; }

const row* find_env_key(std::string_view name) {
  const uint32_t index = mgmt_zuvo_env_get_index_by_name(name);
  return index == env_index_not_found ? nullptr : &table[index];
}

eZUVO_MGMT_ENV_TYPE mgmt_zuvo_env_get_type_by_name(std::string_view name) {
  return env_key_at(mgmt_zuvo_env_get_index_by_name(name)).type;
}

uint32_t mgmt_zuvo_env_get_flags(uint32_t index) { return env_key_at(index).flags; }

}  // namespace zarko
