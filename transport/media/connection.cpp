// Setting up a connection, in two steps around signalling. Preparation opens the socket, makes
// fresh keys and writes what this end offers; open applies what was agreed and starts the
// handshake. Both run under connection_mutex, with the packet threads at rest while their state
// is replaced.
#include <algorithm>
#include <cstdlib>

#include "config/env.h"
#include "pri/pri.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "transport/media/control_block.h"
#include "transport/socket/readiness.h"
#include "transport/vgmac/vgmac.h"

namespace zarko {
namespace {

constexpr uint32_t min_mtu = 500;
constexpr uint32_t max_mtu = 1500;
constexpr uint32_t max_spi = 0x7FFF'FFFF;  // a cipher drops the top bit
constexpr uint32_t default_port_range = 64;
constexpr const char* tunnel_address = "127.0.0.1";

gmac_classifier_stage1 esp_packets_from(uint32_t ipv4_address) {
  return {.ip_protocol = {50, 0xFF}, .ip_address = {ipv4_address, 0xFFFF'FFFF}};
}

// Returns once neither packet thread is using the connection's state, its ciphers included. The
// receive thread stays away until the next cipher configuration, the transmit thread while the
// lock is held.
std::unique_lock<sZUVO_RTOS_MUTEX> quiesce(media_cblk& cblk) {
  for (media_channel& chan : cblk.channels) chan.set_active(false);
  zuvo_vgmac_release_ciphers();
  return std::unique_lock{cblk.tx_pass_mutex};
}

// ---- Preparation

struct port_range {
  uint32_t base = 0;
  uint32_t count = default_port_range;
};

eZUVO_ERR read_port_range(bool is_client, port_range& ports) {
  if (is_client && env_enabled("zarko.client_use_os_udpport")) {
    ZUVO_LOG_INFO(
        MGMT_ZARKO_DATA,
        "Client is configured to let the Operating System choose the UDP port, setting udp port base to 0");
  } else {
    if (is_client)
      ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "Client is configured to choose its own UDP port");
    const char* key = is_client ? "zarko.client_udpport" : "zarko.udpport";
    if (const eZUVO_ERR status = zuvo_mgmt_env_get_uint32_by_name(key, ports.base)) {
      return log_media_failure(status, "ERROR: Failed to obtain udp port base");
    }
  }
  const char* key = is_client ? "zarko.client_udpport_range" : "zarko.udpport_range";
  if (const eZUVO_ERR status = zuvo_mgmt_env_get_uint32_by_name(key, ports.count)) {
    log_media_failure(status, "ERROR: Failed to obtain udp port range");
  }
  return ZUVO_SUCCESS;
}

void select_interface(bool is_client, std::string_view hint) {
  if (is_client) {
    if (const eZUVO_ERR status = vgmac_select_interface(std::nullopt)) {
      log_media_failure(status, "Warning: Failed to find the client network interface!");
    }
  } else if (const eZUVO_ERR status =
                 vgmac_select_interface(hint.empty() ? std::nullopt : std::optional{hint})) {
    log_media_failure(status, "Failed to find a server network interface! Exiting!");
    zuvo_event_close();
    std::exit(EXIT_FAILURE);
  }
}

eZUVO_SOCK_FAMILY wanted_family(const media_cblk& cblk) {
  return cblk.over_tcp || zuvo_ip_mode == ip_mode::ipv4 ? ZUVO_AF_INET : ZUVO_AF_INET6;
}

eZUVO_ERR bind_socket(media_cblk& cblk, port_range ports, std::string address) {
  cblk.socket_family = wanted_family(cblk);
  // With no interface of this family found, the address on record is of the other.
  if (zuvo_sock_get_addr_family(address) != cblk.socket_family) {
    address = to_string(ip_address{cblk.socket_family});
  }
  return zuvo_vgmac_open_zarko_sock(static_cast<uint16_t>(ports.base), ports.count, cblk.local_port,
                                    cblk.socket_family, address, mgmt_zarko_data_vgmac_cback,
                                    &cblk);
}

eZUVO_ERR open_udp_socket(media_cblk& cblk, port_range ports, const std::string& address) {
  if (const eZUVO_ERR status = bind_socket(cblk, ports, address)) {
    return log_media_failure(status, "ERROR: Failed to open UDP socket");
  }
  if (!cblk.is_client && ports.base == 0) {
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "UDP port is opened (OS choosing the port number)");
  } else {
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "UDP port selected is base=%d, range=%d, set=%d", ports.base,
                  ports.count, cblk.local_port);
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR open_tcp_socket(media_cblk& cblk, port_range ports, std::string address) {
  if (cblk.force_tunnel && cblk.is_client) {
    ZUVO_LOG_CRITICAL(
        MGMT_ZARKO_DATA, 0,
        "Original IP adress (%s) replaced to 127.0.0.1 for security server connection",
        address.c_str());
    address = tunnel_address;
  }
  uint32_t tls_port = 0;
  if (const eZUVO_ERR status = zuvo_mgmt_env_get_uint32_by_name("zarko.tcp_port", tls_port)) {
    return log_media_failure(status, "zuvo_mgmt_zarko_data_init: call to get tcp_port failed");
  }
  if (ports.base == tls_port) {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA,
                    "scnet tcp port is same as zarko tcp port. Offsetting zarko tcp port");
    ++ports.base;
  }
  if (const eZUVO_ERR status = bind_socket(cblk, ports, address)) {
    return log_media_failure(status, "ERROR: Failed to open Zarko TCP socket");
  }
  ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "TCP port selected is base=%d, range=%d, set=%d", ports.base,
                ports.count, cblk.local_port);
  return ZUVO_SUCCESS;
}

eZUVO_ERR prepare_socket(media_cblk& cblk, std::string_view interface_hint) {
  if (zuvo_vgmac_zarko_sock_is_open()) {
    if (cblk.socket_family == wanted_family(cblk)) {
      ZUVO_LOG_DETAIL(
          MGMT_ZARKO_DATA,
          "zuvo_mgmt_zarko_data_prep_connection: Zarko Data socket (port %d) has been defined.  Skipping socket initialization...",
          cblk.local_port);
      return ZUVO_SUCCESS;
    }
    close_media_socket(cblk);
  }
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "zuvo_mgmt_zarko_data_prep_connection: initializing socket");
  if (const eZUVO_ERR error = zuvo_sock_init()) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_FAILURE, "zuvo_sock_init() failed (%d)!", error);
    return ZUVO_ERR_FAILURE;
  }
  select_interface(cblk.is_client, interface_hint);

  std::string address;
  if (const eZUVO_ERR status = zuvo_mgmt_env_get_string_by_name("zarko.ip_address", address)) {
    return log_media_failure(status, "ERROR: Failed to obtain ip address");
  }
  port_range ports;
  if (const eZUVO_ERR status = read_port_range(cblk.is_client, ports)) return status;
  return cblk.over_tcp ? open_tcp_socket(cblk, ports, address)
                       : open_udp_socket(cblk, ports, address);
}

void init_interop_ctxt(const media_cblk& cblk) {
  const auto ctxt = zuvo_pri_ctxt_get(media_pri);
  zarko_data_capabilities& local = ctxt->local_interop_ctxt.zarko_data_interop_ctxt;
  local.encodings = {true, {true}};
  local.ext_encodings = {true, {true}};
  local.udp_port = {true, cblk.local_port};
  local.caps.cap_mtu_size = {true, env_uint32("zarko.mtu_size")};
  local.caps.cap_link_rate = {true, env_uint32("zarko.max_link_rate")};
  local.caps.cap_encapsulation = {
      .supported = true,
      .enable_udp_encapsulation = !cblk.over_tcp && env_enabled("zarko.enable_zarko_over_udp"),
      .enable_tcp_encapsulation = cblk.over_tcp};
  local.ext_caps.cap_transport_hdr = {
      .supported = true,
      .enabled = !cblk.over_tcp && env_enabled("zarko.enable_transport_hdr"),
      .session_priority_supported = true,
      .session_priority = env_uint8("zarko.transport_session_priority")};
  local.ext_caps.cap_selective_ack = {true, env_enabled("zarko.enable_selective_ack")};
  cblk.handle.keys.offer(local);
}

// ---- Open

// What open needs of the session context, copied so that no lock is held while it connects.
struct agreement {
  zarko_data_capabilities local;
  zarko_data_capabilities peer;
  zarko_data_capabilities negotiated;
  bool uvchan_enabled;
  std::string peer_address;
};

agreement read_agreement(uint32_t pri) {
  const auto ctxt = zuvo_pri_ctxt_get(pri);
  return {ctxt->local_interop_ctxt.zarko_data_interop_ctxt,
          ctxt->peer_interop_ctxt.zarko_data_interop_ctxt,
          ctxt->negotiated_interop_ctxt.zarko_data_interop_ctxt,
          ctxt->negotiated_interop_ctxt.uvchan_interop_ctxt.enabled(), ctxt->peer_address};
}

std::optional<uint32_t> agreed_payload_size(const agreement& agreed) {
  const auto& negotiated = agreed.negotiated.caps.cap_mtu_size;
  const uint32_t mtu =
      negotiated.supported ? negotiated.mtu_size : agreed.local.caps.cap_mtu_size.mtu_size;
  if (mtu >= min_mtu && mtu <= max_mtu) return payload_size_for_mtu(mtu);
  ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_ABORT, "zarko_data_open: MTU %u is outside %u to %u!",
                 mtu, min_mtu, max_mtu);
  return std::nullopt;
}

// All ones for a text that is no IPv4 address; the frame that holds it never leaves the machine.
std::array<uint8_t, 4> ipv4_bytes(std::string_view text) {
  return std::bit_cast<std::array<uint8_t, 4>>(zuvo_sock_inet_addr(text));
}

eZUVO_ERR connect_socket(const media_cblk& cblk, const agreement& agreed) {
  const std::string address = cblk.force_tunnel ? tunnel_address : agreed.peer_address;
  const bool is_ipv6 =
      zuvo_ip_mode != ip_mode::ipv4 && zuvo_sock_get_addr_family(address) != ZUVO_AF_INET;
  if (const eZUVO_ERR status = zuvo_vgmac_connect_zarko_sock(
          agreed.peer.udp_port.port_num, is_ipv6 ? ZUVO_AF_INET6 : ZUVO_AF_INET, address)) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, status, "ERROR: Failed to connect Zarko socket to %s",
                   address.c_str());
    return status;
  }
  return zuvo_gmac_classifier_stage1_config(
      esp_packets_from(load_be<uint32_t>(ipv4_bytes(agreed.peer_address).data())));
}

void apply_options(media_cblk& cblk, const agreement& agreed, gmac_cipher cipher) {
  const bool encrypting = cipher != gmac_cipher::none;
  const transport_hdr_cap& transport_hdr = agreed.negotiated.ext_caps.cap_transport_hdr;
  cblk.transport_hdr_enabled = transport_hdr.enabled && !cblk.over_tcp;
  cblk.largest_payload = largest_payload_within(
      zuvo_vgmac_largest_packet(cipher, cblk.transport_hdr_enabled, cblk.over_tcp), encrypting);
  cblk.session_priority = transport_hdr.session_priority;
  cblk.ecn.reset();
  cblk.handle.protocol_version = agreed.negotiated.has_zarko_data_2() ? 2 : 1;
  cblk.options = {.encrypting = encrypting,
                  .selective_ack = is_enabled(agreed.negotiated.ext_caps.cap_selective_ack),
                  .verify_transport_hdr = cblk.transport_hdr_enabled &&
                                          env_enabled("zarko.enable_verify_transport_hdr"),
                  .frame_template = zuvo_mgmt_zarko_data_protocol_init_hdr(
                      {.ipv4_addr = ipv4_bytes(agreed.peer_address)},
                      {cblk.local_mac, ipv4_bytes(env_string("zarko.ip_address"))})};

  ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "Negotiated Zarko data protocol version = %d",
                cblk.handle.protocol_version);
  ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "UVChan media channel enabled = %d", agreed.uvchan_enabled);
  ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "Zarko Selective ACK protocol enabled = %d",
                cblk.options.selective_ack);
  ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "Largest media payload = %u bytes", cblk.largest_payload.load());
}

// Only the channel of the handshake is on until that is done.
void start_datapath(media_cblk& cblk, const sZUVO_ZARKO_DATA_CRYPT_CONFIG& crypt) {
  cblk.find_channel(ZUVO_ZARKO_DATA_MEDIA_CHAN_UFCC)->set_active(true);
  ZUVO_ASSERT(zuvo_gmac_set_transport_hdr(cblk.transport_hdr_enabled) == ZUVO_SUCCESS);
  ZUVO_ASSERT(zuvo_gmac_crypt_config(crypt) == ZUVO_SUCCESS);
  ZUVO_ASSERT(zuvo_gmac_enable_rx(true) == ZUVO_SUCCESS);
  ZUVO_ASSERT(zuvo_gmac_enable_tx(true) == ZUVO_SUCCESS);
}

// ---- The channels of a session

bool uses_urb(const usb_capabilities& usb) {
  const usb_urb_encoding& urb = usb.encodings.zarko_usb_urb_1;
  return usb.enabled() && usb.encodings.supported && urb.supported &&
         urb.caps.cap_num_chans.supported && urb.caps.cap_num_chans.num_chans > 0;
}

bool is_negotiated(eZUVO_ZARKO_DATA_MEDIA_CHAN id, const interop_ctxt& record) {
  const usb_capabilities& usb = record.usb_interop_ctxt;
  const bool audio = record.audio_interop_ctxt.enabled();
  const auto& codings = record.audio_interop_ctxt.encodings;
  switch (id) {
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_URB: return uses_urb(usb);
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_OHCI:
      return !uses_urb(usb) && usb.enabled() && usb.encodings.supported &&
             usb.encodings.zarko_usb_ohci.supported;
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS: return audio && codings.zarko_audio_1.supported;
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO:
      return audio && (codings.zarko_audio_adpcm_8k_mono.supported ||
                       codings.zarko_audio_adpcm_16k_mono.supported ||
                       codings.zarko_audio_adpcm_48k_stereo.supported ||
                       codings.zarko_audio_L16_48k_mono.supported ||
                       codings.zarko_audio_L16_48k_stereo.supported);
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING: return record.video_interop_ctxt.enabled();
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_VCHAN: return record.vchan_interop_ctxt.enabled();
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_UVCHAN: return record.uvchan_interop_ctxt.enabled();
    default: return true;  // the control channels
  }
}

}  // namespace

eZUVO_ERR init_gmac_classifier() {
  constexpr uint32_t loopback_network = 0x7F00'0000;
  gmac_classifier_stage2 stage2;
  stage2.entries.fill({.mask = 0xC000'0000});
  if (const eZUVO_ERR status = zuvo_gmac_classifier_stage0_config({})) return status;
  if (const eZUVO_ERR status =
          zuvo_gmac_classifier_stage1_config(esp_packets_from(loopback_network)))
    return status;
  return zuvo_gmac_classifier_stage2_config(stage2);
}

void mgmt_zarko_data_set_media_activation(media_cblk& cblk, bool on) {
  const interop_ctxt negotiated = negotiated_capabilities(media_pri);
  if (uses_urb(negotiated.usb_interop_ctxt)) {
    ZUVO_LOG_INFO(
        MGMT_ZARKO_DATA,
        "mgmt_zarko_data_set_media_activation: URBoIP is used. OHCI & EHCI media channel is turned OFF");
  } else {
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA, "mgmt_zarko_data_set_media_activation: URBoIP is not used");
  }
  for (media_channel& chan : cblk.channels) {
    chan.set_active(on && is_negotiated(chan.id, negotiated));
    if (!chan.active) zarko_data_list_reorder_flush(chan.rx.reorder);
  }
}

void close_media_socket(media_cblk& cblk) {
  if (const eZUVO_ERR status = zuvo_vgmac_close_zarko_sock()) {
    log_media_failure(status, "ERROR: Failed to close Zarko socket!");
    ZUVO_FATAL();
  }
  cblk.local_port = 0;
  // The receive thread may have been adding to a list as its channel was switched off.
  for (media_channel& chan : cblk.channels) zarko_data_list_reorder_flush(chan.rx.reorder);
}

eZUVO_ERR zuvo_mgmt_zarko_data_prep_connection(std::string_view interface_hint) {
  media_cblk* cblk = initialized_cblk();
  if (!cblk) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{cblk->connection_mutex};
  cblk->prepared_time_ms = zuvo_rtos_clock_get_ms();
  {
    const auto at_rest = quiesce(*cblk);
    mgmt_zarko_data_zuvo_reset_tx(*cblk);
    mgmt_zarko_data_zuvo_reset_rx(*cblk);
  }
  cblk->log_interval_sec = env_uint32("zarko.bandwidth_log_interval_sec");
  cblk->log_statistics = true;

  if (const eZUVO_ERR status = prepare_socket(*cblk, interface_hint)) return status;
  cblk->handle.invite_answered = false;
  cblk->handle.peer_activated = false;
  cblk->handle.keys.init_crypto_cipher();
  init_interop_ctxt(*cblk);
  return ZUVO_SUCCESS;
}

void zuvo_mgmt_zarko_data_release_connection() {
  media_cblk* cblk = initialized_cblk();
  if (!cblk || !cblk->is_client) return;
  const std::scoped_lock lock{cblk->connection_mutex};
  if (cblk->handle.opened || !zuvo_vgmac_zarko_sock_is_open()) return;
  ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA,
                  "zuvo_mgmt_zarko_data_release_connection: closing the unused socket (port %d)",
                  cblk->local_port);
  close_media_socket(*cblk);
}

eZUVO_ERR zuvo_mgmt_zarko_data_open(uint32_t pri, media_event_callback callback, void* arg) {
  media_cblk* cblk = initialized_cblk();
  if (!cblk) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{cblk->connection_mutex};
  if (const media_state_id state = cblk->handle.state; state != media_state_id::init) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_NOT_READY,
                   "ERROR: cannot open when zarko data channel state: %d!",
                   static_cast<int>(state));
    return ZUVO_ERR_NOT_READY;
  }
  if (const eZUVO_ERR status = zuvo_mgmt_zarko_data_register_event_cback(pri, callback, arg))
    return status;

  const agreement agreed = read_agreement(pri);
  const auto payload_size = agreed_payload_size(agreed);
  if (!payload_size) return ZUVO_ERR_ABORT;

  auto at_rest = quiesce(*cblk);
  const auto crypt = cblk->handle.keys.select(agreed.local, agreed.peer, agreed.negotiated);
  if (!crypt) return ZUVO_ERR_ABORT;
  apply_options(*cblk, agreed, crypt->mode);
  at_rest.unlock();

  if (const eZUVO_ERR status = connect_socket(*cblk, agreed)) return status;
  const auto& link_rate = agreed.negotiated.caps.cap_link_rate;
  cblk->link.open(link_rate.supported ? link_rate.link_rate : UINT32_MAX, *payload_size);
  zuvo_mgmt_zarko_data_set_mtu(pri, *payload_size);

  // The transmit thread is kept from the handshake's channel until there is a cipher for it.
  at_rest.lock();
  start_handshake(*cblk);
  start_datapath(*cblk, *crypt);
  cblk->handle.opened = true;
  return ZUVO_SUCCESS;
}

// ---- The local capability record

void zuvo_mgmt_zarko_data_set_external_udp_address(uint32_t pri, std::string_view address) {
  if (!initialized_cblk(
          "zuvo_mgmt_zarko_data_set_external_udp_address called before zuvo_mgmt_zarko_data_init!"))
    return;
  zuvo_pri_ctxt_get(pri)->local_interop_ctxt.zarko_data_interop_ctxt.external_udp_address =
      address.substr(0, max_address_length);
}

void zuvo_mgmt_zarko_data_set_external_udp_port(uint32_t pri, uint16_t port) {
  if (!initialized_cblk(
          "zuvo_mgmt_zarko_data_set_external_udp_port called before zuvo_mgmt_zarko_data_init!"))
    return;
  zuvo_pri_ctxt_get(pri)->local_interop_ctxt.zarko_data_interop_ctxt.external_udp_port = {true,
                                                                                          port};
}

void zuvo_mgmt_zarko_data_set_external_aes_spi(uint32_t pri, uint32_t spi) {
  media_cblk* cblk = initialized_cblk(
      "zuvo_mgmt_zarko_data_set_external_aes_spi called before zuvo_mgmt_zarko_data_init!");
  if (!cblk) return;
  // The number is a middle box's wish, and came over the network.
  spi &= max_spi;
  if (!cblk->handle.keys.set_sending_aes_spi(spi)) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_INVALID_PARAM,
                   "zuvo_mgmt_zarko_data_set_external_aes_spi: SPI %u is reserved, keeping our own",
                   spi);
    return;
  }
  const auto ctxt = zuvo_pri_ctxt_get(pri);
  encryption_cap& ciphers = ctxt->local_interop_ctxt.zarko_data_interop_ctxt.caps.cap_encryption;
  ciphers.aes_128_gcm.data.spi = ciphers.aes_256_gcm.data.spi = spi;
}

}  // namespace zarko
