/*
 * Brings up one end of a media connection in this process and takes it to OPEN and then ACTIVE,
 * with two lines of text in place of signalling. The constructor initialises the layers, start
 * lets their threads run, and connect or accept then swaps offers with the other process and
 * opens. What the transport reports passes through one process-wide queue, so events have to be
 * taken in the order in which they come. The accepting end speaks first and the connecting end
 * answers, which gives the latter the chance to rewrite both ports for a relay.
 */
#include "testbed/session/media_end.h"

#include <bit>

#include "crypto/interface/crypto_interface.h"
#include "pri/pri.h"
#include "runtime/cpu.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "testbed/session/config.h"
#include "transport/control/control_channels.h"
#include "transport/control/scp.h"
#include "transport/socket/readiness.h"
#include "transport/vgmac/vgmac.h"

namespace zarko::test {
namespace {

immortal<sZUVO_RTOS_QUEUE<media_event>> events{"media_end", 64u};

// Given to the transport twice, at registration and in open, so that events of either route land
// in the same queue. The context is unused, which is why the queue is a global.
void record_event(uint32_t, void*, eZUVO_ZARKO_DATA_EVENT event,
                  std::optional<eZUVO_DISCONNECT_CAUSE> cause) {
  events->put_beyond_capacity({event, cause});
}

// Both processes run the same program, so an offer travels as its bytes.
using offer_bytes = std::array<uint8_t, sizeof(media_offer)>;

// Hex has no line breaks, so an offer of any content fits in one line. The cast compiles only
// while media_offer is trivially copyable.
std::string to_line(const media_offer& offer) { return to_hex(std::bit_cast<offer_bytes>(offer)); }

// A missing line counts as an empty one and so fails the size check. The check is an EXPECT
// because ASSERT needs a function that returns void.
media_offer to_offer(const std::optional<std::string>& line) {
  const bytes data = hex(line.value_or(""));
  EXPECT_EQ(data.size(), sizeof(media_offer)) << "the other end made no offer";
  offer_bytes raw{};
  byte_reader{data}.copy_to(raw);
  return std::bit_cast<media_offer>(raw);
}

// Reads a configuration key, so it has to run after start_env and after the caller's settings have
// been applied.
void start_crypto() {
  const bool fips = env_enabled("zarko.enable_fips_mode");
  EXPECT_OK(zuvo_crypto_interface_init(fips));
  EXPECT_OK(zuvo_crypto_init_fn(cpu_capabilities, zuvo_assert, assert_code_component,
                                crypto_log_to_event_log, ZUVO_EVENT_CAT_CRYPTO));
  EXPECT_OK(zuvo_crypto_fips_mode_set_fn(fips));
}

// 30 s becomes 30000. A negative time would wrap round to a very long one.
uint32_t in_ms(std::chrono::milliseconds time) { return static_cast<uint32_t>(time.count()); }

}  // namespace

void start_transport_without_connection() {
  start_runtime();
  start_env();
  ASSERT_OK(zuvo_pri_init(ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT));
  ASSERT_OK(zuvo_scp_init());
  ASSERT_OK(zuvo_mgmt_zarko_data_init(""));
}

void enable_every_channel(interop_ctxt& record) {
  for (media_state* media : std::initializer_list<media_state*>{
           &record.usb_interop_ctxt, &record.audio_interop_ctxt, &record.video_interop_ctxt,
           &record.vchan_interop_ctxt, &record.uvchan_interop_ctxt}) {
    *media = {.supported = true, .enable = true};
  }
  // Assigning the whole struct puts the USB encodings that are not named here back to their
  // defaults, while the audio lines below only add to what the record holds.
  record.usb_interop_ctxt.encodings = {.supported = true, .zarko_usb_ohci = {true}};
  record.audio_interop_ctxt.encodings.zarko_audio_1.supported = true;
  record.audio_interop_ctxt.encodings.zarko_audio_L16_48k_stereo.supported = true;
}

// The keys are set after start_env, which would put them back to their defaults, and before the
// layers start. The caller's settings come after the ports, so they can override them.
media_end::media_end(role as, const media_settings& settings) {
  start_runtime(as);
  start_env();
  zuvo_event_set_filter_mode(ZUVO_EVENT_LEVEL_INFO);
  const std::string port_key = as == role::host ? "zarko.udpport" : "zarko.client_udpport";
  set_key(port_key, free_port());
  set_key(port_key + "_range", ports_in_block);
  for (const std::string& setting : settings) {
    if (setting == "ipv6") {
      zuvo_ip_mode = ip_mode::ipv6;
      address_ = "::1";
    } else if (const size_t equals = setting.find('='); setting.starts_with("zarko.")) {
      // For "zarko.mtu_size=1500" equals is 14, and the key gets 1500. Without a '=' the text
      // given to stoul starts at "zarko.", as npos + 1 is 0, and stoul throws.
      set_key(setting.substr(0, equals),
              static_cast<uint32_t>(std::stoul(setting.substr(equals + 1))));
    }
  }
  start_crypto();
  EXPECT_OK(zuvo_pri_init(as == role::client ? ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT
                                             : ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST));
  EXPECT_OK(zuvo_scp_init());
  EXPECT_OK(zuvo_sock_init());
  EXPECT_OK(zuvo_mgmt_zarko_data_init(address_));
  EXPECT_OK(zuvo_mgmt_zarko_data_register_event_cback(0, record_event, nullptr));
  EXPECT_OK(zuvo_mgmt_fcc_init());
  EXPECT_OK(zuvo_mgmt_ufcc_init());
  EXPECT_OK(zuvo_mgmt_hdc_init());
}

void media_end::start() {
  EXPECT_OK(zuvo_vgmac_open());
  EXPECT_OK(zuvo_rtos_open());
}

media_offer media_end::prepare() {
  EXPECT_OK(zuvo_mgmt_zarko_data_prep_connection(address_));
  const auto local = zuvo_pri_ctxt_get(0)->local_interop_ctxt.zarko_data_interop_ctxt;
  return {local.udp_port.port_num, local.caps.cap_encryption};
}

// Fills in what a negotiation would have left behind: the local record stands for the peer's and
// for the negotiated one, and of the peer's own values only the port and the ciphers are put in.
eZUVO_ERR media_end::open(const media_offer& peer, const record_edit& edit) {
  {
    const auto ctxt = zuvo_pri_ctxt_get(0);
    ctxt->peer_address = address_;
    ctxt->peer_interop_ctxt = ctxt->negotiated_interop_ctxt = ctxt->local_interop_ctxt;
    ctxt->peer_interop_ctxt.zarko_data_interop_ctxt.udp_port.port_num = peer.port;
    ctxt->peer_interop_ctxt.zarko_data_interop_ctxt.caps.cap_encryption = peer.ciphers;
    ctxt->negotiated_interop_ctxt.zarko_data_interop_ctxt.ext_caps.cap_packet_prefs = {};
    // Changes the negotiated record alone, after the copies are made. An empty function leaves it
    // as it is. The scope ends here, so ctxt is not held during the open call.
    if (edit) edit(ctxt->negotiated_interop_ctxt);
  }
  return zuvo_mgmt_zarko_data_open(0, record_event, nullptr);
}

// A timeout gives event 0, which the ASSERT_EQ of the callers then reports as a mismatch.
media_event media_end::next_event(std::chrono::milliseconds limit) {
  return events->get(in_ms(limit)).value_or(media_event{});
}

void media_end::connect(process& peer, const record_edit& edit, testbed::udp_relay* relay) {
  media_offer ours = prepare();
  media_offer theirs = to_offer(peer.hear());
  if (relay) {
    media_offer& client = zuvo_device_is_client ? ours : theirs;
    media_offer& host = zuvo_device_is_client ? theirs : ours;
    // Say the client has port 5000, the host 6000, and the relay 7001 towards the client and 7002
    // towards the server. The relay learns 5000 and 6000, the host is told 7002 as the client's
    // port, and the client 7001 as the host's. This has to precede both say and open, which use
    // the rewritten values.
    relay->set_client(std::exchange(client.port, relay->server_port()));
    relay->set_server(std::exchange(host.port, relay->client_port()));
  }
  // The other end waits for this line in accept before it opens, so it must go out before this end
  // waits for OPEN.
  peer.say(to_line(ours));
  ASSERT_OK(open(theirs, edit));
  ASSERT_EQ(next_event().event, ZUVO_ZARKO_DATA_EVENT_OPEN);
}

void media_end::accept(const record_edit& edit) {
  say(to_line(prepare()));
  ASSERT_OK(open(to_offer(hear()), edit));
  ASSERT_EQ(next_event().event, ZUVO_ZARKO_DATA_EVENT_OPEN);
}

void media_end::activate() {
  ASSERT_OK(zuvo_mgmt_zarko_data_activate(0));
  if (zuvo_device_is_client) {
    ASSERT_OK(zuvo_mgmt_zarko_data_notify_peer(0));
  }
  // OPEN must already have been taken from the queue, or it would be found here instead.
  ASSERT_EQ(next_event().event, ZUVO_ZARKO_DATA_EVENT_ACTIVE);
}

void send_on(eZUVO_ZARKO_DATA_MEDIA_CHAN id, byte_view payload, uint64_t context) {
  desc_ptr packet = zuvo_desc_malloc(payload.size());
  ASSERT_TRUE(packet);
  zuvo_desc_copy_to_buffer(packet->data_start, payload);
  EXPECT_OK(zuvo_zarko_data_send(zuvo_zarko_data_get_chan_handle(id), std::move(packet), context));
}

channel_reader::channel_reader(eZUVO_ZARKO_DATA_MEDIA_CHAN id)
    : handle_(zuvo_zarko_data_get_chan_handle(id)) {
  EXPECT_OK(register_rx_callback(handle_, [this](bool became_non_empty) {
    // One signal may stand for several packets, as it comes only when the queue stops being empty.
    if (became_non_empty) zuvo_rtos_event_set(arrived_, 1);
  }));
}

channel_reader::~channel_reader() { deregister_rx_callback(handle_); }

// Looks for a packet before it waits, because one may be left over from an earlier signal. A
// signal whose packets are already taken costs one empty turn and starts the limit afresh, so the
// limit holds for each wait and not for the call.
std::optional<received_packet> channel_reader::next(std::chrono::milliseconds limit) {
  do {
    if (const desc_ptr packet = zuvo_zarko_data_recv(handle_)) {
      return received_packet{bytes(packet->data_start, packet->data_start + packet->chain_length),
                             packet->context()};
    }
  } while (event_take(arrived_, 1, in_ms(limit)));
  return std::nullopt;
}

}  // namespace zarko::test
