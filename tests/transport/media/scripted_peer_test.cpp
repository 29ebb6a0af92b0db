// One end of the media transport against a script on a plain socket, which shares no code with it
// and does what a real peer never would.
#include <openssl/evp.h>

#include <set>

#include "pri/pri.h"
#include "runtime/immortal.h"
#include "testbed/session/config.h"
#include "testbed/session/media_end.h"
#include "tests/support/sockets.h"
#include "transport/media/frame.h"

namespace zarko::test {
namespace {

using testing::ElementsAre;

// Runs one end of the media transport in this process and plays its peer by hand over UDP on the
// loopback address. The script class joins the two: it starts the end, opens it towards its own
// socket, does the handshake, and then sends and expects datagram values, which turn into wire
// bytes and back. Data goes from the socket through the end to its channels, or from a channel's
// send out to the socket. The end works on other threads, so tests wait for a reply or an event
// before they look at its state. The clock, the settings and the interop record are global, not
// members of the script.
constexpr auto imaging = ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING;
constexpr auto vchan = ZUVO_ZARKO_DATA_MEDIA_CHAN_VCHAN;
constexpr auto cause = eZUVO_DISCONNECT_CAUSE{0x301};
constexpr uint32_t ping = 0x2, pong = 0x4, loss_report = 0x8, invite = 0x100, invite_ok = 0x200,
                   bye = 0x400, bye_ok = 0x800;

// An unprotected datagram without the transport word.
struct datagram {
  uint8_t channel = vchan;
  // The tests use these bits: 1 for data, 2 for an acknowledgement, 4 for a request to resend, 8
  // for a control packet. So 3 is data with an acknowledgement, and 6 is an acknowledgement that
  // also asks for missing packets.
  uint8_t flags = 3;
  uint8_t padding = 0;
  uint8_t sack = 0;
  uint16_t seq = 0;
  // 0xFFFF is the number just before 0, so a datagram with this default acknowledges nothing that
  // has been sent.
  uint16_t ack = 0xFFFF;
  uint32_t word0 = 0;
  uint32_t word1 = 0;
  bytes payload = bytes(6);

  bytes encode() const {
    bytes data(16 + payload.size());
    byte_writer out{data};
    out.bytes(bytes{channel, flags, padding, sack});
    out.u16_be(seq);
    out.u16_be(ack);
    out.u32_be(word0);
    out.u32_be(word1);
    out.bytes(payload);
    return data;
  }

  static datagram decode(const bytes& data) {
    byte_reader in{data};
    // An initializer list in braces is evaluated from left to right, which the arguments of a
    // function call are not. The reads therefore follow the wire as long as the fields stay in
    // this order. The payload is not in the list and gets its six default bytes until the assign
    // below.
    datagram result{in.u8(),     in.u8(),     in.u8(),     in.u8(),
                    in.u16_be(), in.u16_be(), in.u32_be(), in.u32_be()};
    const byte_view rest = in.rest();
    result.payload.assign(rest.begin(), rest.end());
    return result;
  }
};

// The tests move the clock; the session must not time out over it.
media_settings scripted(media_settings more) {
  // The defaults go in front so that a test's own settings come later and win. The first wire test
  // relies on this when it turns the transport word back on.
  more.insert(more.begin(),
              {"zarko.enable_transport_hdr=0", "zarko.session_timeout=100000", full_bandwidth});
  return more;
}

// Call open or connect before any of the send methods: the port they send to stays 0 until open
// has stored it. Tests that open the end with an offer of their own use the port from that offer
// instead.
class script {
 public:
  explicit script(role as = role::client, const media_settings& settings = {})
      : end(as, scripted(settings)) {
    end.start();
  }

  // With no cipher, which this end is made to offer.
  void open() {
    port_ = end.prepare().port;
    // Both sides have to offer the null cipher. An agreed record that names it while the local one
    // does not makes the open fail with ZUVO_ERR_ABORT, as one case of the open tests shows.
    zuvo_pri_ctxt_get(0)->local_interop_ctxt.zarko_data_interop_ctxt.caps.cap_encryption = {
        .null = {true}};
    ASSERT_OK(end.open({socket.port()}));
  }

  script& connect() {
    open();
    // Who speaks first depends on the role of the end. A client sends the invite and the script
    // accepts it; a host waits, so the script invites, and the host's invite_ok is left in the
    // socket for the test to read. After a closed or reset session this can be called again.
    if (zuvo_device_is_client) expect_app(invite);
    send_app(zuvo_device_is_client ? invite_ok : invite);
    EXPECT_EQ(end.next_event().event, ZUVO_ZARKO_DATA_EVENT_OPEN);
    return *this;
  }

  void send(const datagram& packet) { socket.send(packet.encode(), loopback(port_)); }
  void send_app(uint32_t code, uint32_t argument = 0) {
    send({.channel = 9, .flags = 8, .word0 = code, .word1 = argument});
  }

  // Each carries its own number as its context.
  void send_numbers(uint8_t channel, std::initializer_list<uint16_t> numbers) {
    for (const uint16_t seq : numbers) send({.channel = channel, .seq = seq, .word0 = seq});
  }

  // The next datagram that matches.
  datagram expect(const std::function<bool(const datagram&)>& matches) {
    // Datagrams that do not match are read and thrown away, so expectations must be written in the
    // order in which the datagrams come. If the time runs out, the check fails and the caller gets
    // the last datagram read, or a default one.
    datagram found;
    EXPECT_TRUE(wait_until([&] {
      while (socket.readable(5ms)) {
        found = datagram::decode(socket.receive());
        if (matches(found)) return true;
      }
      return false;
    }));
    return found;
  }

  datagram expect_app(uint32_t code) {
    return expect([&](const datagram& each) { return each.flags == 8 && each.word0 == code; });
  }

  datagram expect_data(uint8_t channel = vchan) {
    return expect(
        [&](const datagram& each) { return each.channel == channel && (each.flags & 1); });
  }

  // Returns once everything sent before has been processed.
  void settle() {
    // The new number tells this pong from the answer to an earlier ping. The wait also discards
    // everything that arrives before the pong, so a datagram that a test wants to see must be
    // expected before it settles.
    send_app(ping, ++pings_);
    expect([&](const datagram& each) {
      return each.flags == 8 && each.word0 == pong && each.word1 == pings_;
    });
  }

  std::vector<uint64_t> delivered(uint8_t channel = vchan) {
    // Without this wait the loop below could find the channel empty while packets are still on
    // their way. The loop takes the packets out, so a second call returns only what came since.
    settle();
    const int32_t handle = zuvo_zarko_data_get_chan_handle(eZUVO_ZARKO_DATA_MEDIA_CHAN{channel});
    std::vector<uint64_t> contexts;
    while (const desc_ptr packet = zuvo_zarko_data_recv(handle))
      contexts.push_back(packet->context());
    return contexts;
  }

  media_end end;
  test_socket socket{socket_type::udp};

 private:
  uint16_t port_ = 0;
  uint32_t pings_ = 0;
};

// ---- The wire

// Runs AES-128-GCM over `text` in place, for the packet with this ESP header.
bool aes_gcm(bool encrypt, const cipher_cap<16>& keys, byte_view esp, byte_span text,
             byte_span tag) {
  bytes nonce(12);
  store_be<uint32_t>(nonce.data(), keys.data.salt);
  // The 12-byte nonce is the 4-byte salt followed by the 8-byte IV, which stands in the datagram
  // after the SPI and the sequence number. Those first 8 bytes are authenticated but not
  // encrypted, which is why they go in below with no output buffer.
  std::ranges::copy(esp.subspan(8, 8), nonce.begin() + 4);
  const std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> owner{EVP_CIPHER_CTX_new(),
                                                                         EVP_CIPHER_CTX_free};
  EVP_CIPHER_CTX* gcm = owner.get();
  int size = 0;
  EVP_CipherInit(gcm, EVP_aes_128_gcm(), keys.data.key.data(), nonce.data(), encrypt);
  EVP_CipherUpdate(gcm, nullptr, &size, esp.data(), 8);
  EVP_CipherUpdate(gcm, text.data(), &size, text.data(), static_cast<int>(text.size()));
  // When decrypting, the tag has to be set before the final call, because that call compares it.
  // When encrypting, it exists only after the final call, so it is fetched last.
  if (!encrypt) EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  if (!EVP_CipherFinal(gcm, nullptr, &size)) return false;
  return !encrypt || EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
}

TEST(media_wire, datagrams_are_opened_and_sealed_with_openssl_alone) {
  script peer{role::client, {"zarko.enable_transport_hdr=1"}};
  const media_offer offer = peer.end.prepare();
  // Each side seals with the key it offered itself. The end's datagrams are opened with the key
  // from its own offer, and what the script sends is sealed with the key handed to the end in
  // open.
  const cipher_cap<16> theirs = offer.ciphers.aes_128_gcm;
  const cipher_cap<16> ours{true, {{1, 2, 3, 4}, 0xCAFEF00D, 0x01020304}};
  ASSERT_OK(peer.end.open({peer.socket.port(), {.aes_128_gcm = ours}}));

  // Gives the transport word and the plaintext of the next datagram of a channel.
  uint32_t esp_number = 0;
  const auto next_on = [&](uint8_t channel) {
    // A sealed datagram has 36 bytes around its plaintext: 4 of transport word, 8 of ESP header, 8
    // of IV and 16 of tag. Anything that leaves no room for plaintext ends the search, and the
    // result is an empty string.
    for (bytes data; (data = peer.socket.receive()).size() > 36;) {
      const byte_span all{data};
      const byte_span text = all.subspan(20, all.size() - 36);
      EXPECT_EQ(load_be<uint32_t>(&data[4]), theirs.data.spi);
      // The count runs over all channels and over all calls of this lambda, so every datagram of
      // the end has to be read here. One read elsewhere would make the next check fail.
      EXPECT_EQ(load_be<uint32_t>(&data[8]), esp_number++);
      EXPECT_TRUE(aes_gcm(false, theirs, all.subspan(4), text, all.last(16)));
      if (text[0] == channel) return to_hex(all.first(4)) + to_hex(text);
    }
    return std::string{};
  };
  const auto send_sealed = [&](const std::string& word, const std::string& number,
                               const std::string& plaintext) {
    // The number is used twice, as the ESP sequence number and as the low half of the IV, so each
    // call needs a new one to keep the nonce unique. The 32 zeros at the end are 16 bytes of room
    // for the tag.
    bytes data =
        hex(word + "01020304" + number + "00000000" + number + plaintext + std::string(32, '0'));
    const byte_span all{data};
    aes_gcm(true, ours, all.subspan(4), all.subspan(20, all.size() - 36), all.last(16));
    peer.socket.send(data, loopback(offer.port));
  };
  // Two padding bytes, their count, and the next-header byte, as ESP ends its plaintext. They
  // bring it to a multiple of the block size: 16 bytes of header + 12 of padded payload + 4 = 32.
  const std::string gcm_trailer = "0000 02 00";

  EXPECT_EQ(next_on(9),
            to_hex(hex("8fa00000 09080c00 0001 ffff 00000100 00000000 000000000000000000000000" +
                       gcm_trailer)));
  send_sealed("91200000", "00000000",
              "09080c00 0001 ffff 00000200 00000000 eeeeeeeeeeeeeeeeeeeeeeee" + gcm_trailer);
  ASSERT_EQ(peer.end.next_event().event, ZUVO_ZARKO_DATA_EVENT_OPEN);

  // The padding must not show what the buffer held.
  desc_ptr packet = zuvo_desc_malloc(64);
  std::ranges::fill(packet->data(), 0x77);
  packet->resize(packet->chain_length = 5);
  // Only 56 bits of a context travel. The low 32 go into word0 and the next 24 into word1, where
  // the top byte is sent as 00 although it was FF here. The reader below likewise drops the FF
  // that arrives in that place.
  zuvo_zarko_data_send(zuvo_zarko_data_get_chan_handle(vchan), std::move(packet),
                       0xFF'A1A2A3'B1B2B3B4);
  EXPECT_EQ(next_on(6),
            to_hex(hex("88c90000 06030700 0000 ffff b1b2b3b4 00a1a2a3 7777777777 00000000000000" +
                       gcm_trailer)));

  channel_reader reader{vchan};
  send_sealed("91200000", "00000001",
              "06030900 0000 0000 c1c2c3c4 ffd1d2d3 616263 eeeeeeeeeeeeeeeeee" + gcm_trailer);
  EXPECT_EQ(reader.next(), (received_packet{hex("616263"), 0xD1D2D3'C1C2C3C4}));
  EXPECT_THAT(next_on(6), testing::MatchesRegex("8fa0000006020c00....0000(00){20}00000200"));

  // With no packet filter this end declines congestion marks, and stops its own when asked to.
  rtos_clock_advance(300);
  send_sealed("8fa00000", "00000002",
              "09080c00 0002 ffff 00001000 00000000 eeeeeeeeeeeeeeeeeeeeeeee" + gcm_trailer);
  // The string starts with the 8 digits of the transport word, then 16 digits for the first 8
  // bytes of the header, so the 8 digits at position 24 are word0.
  EXPECT_TRUE(wait_until([&] { return next_on(9).substr(24, 8) == "00001000"; }));
  ASSERT_TRUE(log_contains("received peer data manager NO_ECN_SUPPORT packet"));
  EXPECT_TRUE(wait_until([&] {
    send_on(ZUVO_ZARKO_DATA_MEDIA_CHAN_UVCHAN, bytes(1));
    return next_on(7).starts_with("91080000");
  }));
}

TEST(media_wire, an_unprotected_ping_is_answered_in_kind) {
  script peer;
  peer.connect().send_app(ping, 1000);
  datagram answer = peer.expect_app(pong);
  // The number is cleared because this test is about the other fields. The argument 1000 comes
  // back unchanged as 0x3e8.
  answer.seq = 0;
  EXPECT_EQ(answer.encode(), hex("09080000 0000 ffff 00000004 000003e8 000000000000"));
}

// ---- Registration and open

TEST(media_interface, refuses_what_it_cannot_register) {
  const auto service = [](desc_ptr, desc_ptr&, uint32_t&) { return ZUVO_SUCCESS; };
  // No script exists yet, so nothing has started the transport and the channel cannot be
  // registered. The same call succeeds once the script below has been built.
  EXPECT_EQ(register_rx_service(imaging, service), ZUVO_ERR_NOT_READY);
  script peer;
  std::vector<int32_t> handles;
  for (const uint8_t id : {13, 2, 16, 4, 12, 10, 6, 7, 8, 9, 5})
    handles.push_back(zuvo_zarko_data_get_chan_handle(eZUVO_ZARKO_DATA_MEDIA_CHAN{id}));
  // The ids are listed in the order of their handles, so a handle is not the channel's id: imaging
  // has id 2 and handle 1. Id 5 has no handle.
  EXPECT_THAT(handles, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1));

  EXPECT_OK(register_rx_service(imaging, service));
  EXPECT_EQ(register_rx_service(imaging, service), ZUVO_ERR_NO_ROOM);
  EXPECT_EQ(register_rx_service(eZUVO_ZARKO_DATA_MEDIA_CHAN{17}, service), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(register_rx_service(eZUVO_ZARKO_DATA_MEDIA_CHAN{3}, service), ZUVO_ERR_NOT_FOUND);
  // This call takes a handle, not an id. Handles run from 0 to 9, so 10 is the first one past the
  // end.
  EXPECT_EQ(register_rx_callback(10, [](bool) {}), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zuvo_mgmt_zarko_data_send_app_packet(vchan, 1, 1), ZUVO_ERR_NOT_FOUND);
  EXPECT_EQ(zuvo_mgmt_zarko_data_activate(0), ZUVO_ERR_ABORT);
  EXPECT_EQ(zuvo_mgmt_zarko_data_init({}), ZUVO_ERR_NOT_READY);

  send_on(vchan, bytes(10));
  EXPECT_TRUE(zuvo_desc_all_free());
}

TEST(media_open, fails_on_what_the_peer_may_not_ask_for) {
  script peer{role::client, {"zarko.enable_salsa20_256_round12=0"}};
  using record = zarko_data_capabilities;
  const std::function<void(record&, media_offer&)> abuses[]{
      [](record& agreed, media_offer&) { agreed.caps.cap_mtu_size.mtu_size = 499; },
      [](record& agreed, media_offer&) { agreed.caps.cap_mtu_size.mtu_size = 1501; },
      [](record& agreed, media_offer&) { agreed.caps.cap_encryption = {}; },
      [](record& agreed, media_offer&) { agreed.caps.cap_encryption = {.null = {true}}; },
      [](record& agreed, media_offer&) {
        agreed.caps.cap_encryption = {.salsa20_256_round12 = {true}};
      },
      [](record& agreed, media_offer&) {
        agreed.ext_caps.cap_packet_prefs = {true, 1};
      },
      [](record& agreed, media_offer&) {
        agreed.ext_caps.cap_packet_prefs = {true, 1, {{{{}, zsdp_cipher{9}}}}};
      },
      [](record&, media_offer& offer) { offer.ciphers.aes_128_gcm.data.spi = 255; },
  };
  for (const auto& abuse : abuses) {
    media_offer offer = peer.end.prepare();
    // Each case starts from a fresh offer and a fresh copy of the record, so that it fails for its
    // own change and not for one left by the case before.
    record agreed = zuvo_pri_ctxt_get(0)->local_interop_ctxt.zarko_data_interop_ctxt;
    abuse(agreed, offer);
    const auto edit = [&](interop_ctxt& negotiated) {
      negotiated.zarko_data_interop_ctxt = agreed;
    };
    EXPECT_EQ(peer.end.open(offer, edit), ZUVO_ERR_ABORT) << &abuse - abuses;
  }
  // The refused opens must leave the end usable, so a normal connect follows them. Once it is
  // open, another open is refused as ZUVO_ERR_NOT_READY.
  peer.connect();
  EXPECT_EQ(peer.end.open({}), ZUVO_ERR_NOT_READY);
}

TEST(media_open, a_host_offers_its_ciphers_in_order_of_preference) {
  script peer{role::host, {"zarko.enable_salsa20_256_round12=1"}};
  const auto preferences = [&] {
    // The preferences are worked out while preparing, so a changed setting shows only after
    // another prepare.
    peer.end.prepare();
    const auto offered =
        zuvo_pri_ctxt_get(0)->local_interop_ctxt.zarko_data_interop_ctxt.ext_caps.cap_packet_prefs;
    std::vector<int> ciphers;
    for (uint32_t i = 0; i < offered.num_entries; ++i)
      ciphers.push_back(static_cast<int>(offered.pref_list[i].encryption));
    return ciphers;
  };
  EXPECT_THAT(preferences(), ElementsAre(3, 1, 2));
  set_key("zarko.enable_fips_mode", 1);
  EXPECT_THAT(preferences(), ElementsAre(1, 2));
  set_key("zarko.enable_aes_128_gcm", 0);
  set_key("zarko.enable_aes_256_gcm", 0);
  // The list does not become empty when both AES settings are off in FIPS mode: one entry is still
  // offered.
  EXPECT_THAT(preferences(), ElementsAre(1));
}

TEST(media_open, a_prepared_socket_is_kept_unless_the_family_changes) {
  script peer{role::client, {"zarko.client_use_os_udpport=1"}};
  const uint32_t others = open_socket_count();
  for (const ip_mode mode :
       {ip_mode::ipv4, ip_mode::ipv6, ip_mode::ipv6, ip_mode::ipv4, ip_mode::ipv4}) {
    zuvo_ip_mode = mode;
    EXPECT_EQ(peer.end.prepare().port, 0);
    // The count stays one above the start through all five rounds, so a change of family has to
    // close the old socket as it opens the new one.
    EXPECT_EQ(open_socket_count(), others + 1);
  }
  ASSERT_TRUE(log_contains("Zarko socket has been opened from local IP ::"));
  peer.open();
  peer.expect_app(invite);
}

// What the end of a session finds: a socket opened for a connect that never got as far as the
// media, or the socket of a connection that its reset will close.
TEST(media_open, a_client_releases_a_socket_that_was_never_opened) {
  script peer;
  const uint32_t others = open_socket_count();
  // This is counted before the first open, so the last comparison also covers the large buffer
  // with which the receiving side waits on its socket.
  const uint32_t large_free = zuvo_desc_free_count_get(ZUVO_DESC_TYPE_LARGE);
  peer.open();
  zuvo_mgmt_zarko_data_release_connection();
  EXPECT_EQ(open_socket_count(), others + 1) << "an open connection keeps its socket";
  peer.expect_app(invite);
  ASSERT_OK(zuvo_mgmt_zarko_data_reset(0, cause));
  ASSERT_EQ(peer.end.next_event().event, ZUVO_ZARKO_DATA_EVENT_RESET);

  // Now with the receiving side on, waiting with a buffer of its own.
  peer.end.prepare();
  EXPECT_EQ(open_socket_count(), others + 1);
  zuvo_mgmt_zarko_data_release_connection();
  EXPECT_EQ(open_socket_count(), others);
  EXPECT_EQ(zuvo_desc_free_count_get(ZUVO_DESC_TYPE_LARGE), large_free);
  peer.connect();
}

TEST(media_open, a_host_keeps_its_socket_for_whichever_client_comes) {
  script peer{role::host};
  peer.end.prepare();
  const uint32_t held = open_socket_count();
  zuvo_mgmt_zarko_data_release_connection();
  EXPECT_EQ(open_socket_count(), held);
}

TEST(media_open, keys_may_travel_as_blobs) {
  script peer{role::host, {"zarko.enable_salsa20_256_round12=1"}};
  const auto prefer_salsa = [](interop_ctxt& negotiated) {
    negotiated.zarko_data_interop_ctxt.ext_caps.cap_packet_prefs = {
        true, 1, {{{zsdp_encapsulation::udp, zsdp_cipher::salsa20_256_round12}}}};
  };
  // The peer's record is a copy of our own, so our own datagrams open when they come back.
  const uint16_t port = peer.end.prepare().port;
  ASSERT_OK(peer.end.open({peer.socket.port()}, prefer_salsa));
  // A host normally waits for an invite. Here it sends one itself, and the loop below returns it
  // through the socket, so that the host takes it for the client's and opens.
  ASSERT_OK(zuvo_mgmt_zarko_data_send_app_packet(ZUVO_ZARKO_DATA_MEDIA_CHAN_UFCC, invite, 0));
  EXPECT_TRUE(wait_until([&] {
    peer.socket.send(peer.socket.receive(), loopback(port));
    return peer.end.next_event(100ms).event == ZUVO_ZARKO_DATA_EVENT_OPEN;
  }));
  EXPECT_TRUE(log_contains("Setting encryption to SALSA_12_256."));
}

TEST(media_open, the_tcp_port_steps_past_that_of_signalling) {
  const uint16_t port = free_port();
  const std::string number = std::to_string(port);
  script peer{
      role::host,
      {"zarko.enable_zarko_over_tcp=1", "zarko.udpport=" + number, "zarko.tcp_port=" + number}};
  // Signalling and media are given the same port number. Signalling keeps it, and the media socket
  // moves to the next one.
  EXPECT_EQ(peer.end.prepare().port, port + 1);
}

TEST(media_open, a_reserved_spi_from_outside_is_not_taken) {
  script peer;
  peer.end.prepare();
  for (const uint32_t spi : {0x80001234u, 255u, 0x80000001u}) {
    // The top bit is cleared first, so 0x80001234 is stored as 0x1234. The other two give 255 and
    // 1, which lie in the range that ESP reserves; they are ignored and 0x1234 stays.
    zuvo_mgmt_zarko_data_set_external_aes_spi(0, spi);
    const auto local = zuvo_pri_ctxt_get(0)->local_interop_ctxt.zarko_data_interop_ctxt;
    EXPECT_EQ(local.caps.cap_encryption.aes_256_gcm.data.spi, 0x1234u);
  }
}

// ---- The handshake

// Moves the clock in steps, each of which lets a retry timer fire, until the state machine reports.
media_event hurry(script& peer) {
  media_event event;
  EXPECT_TRUE(wait_until([&] {
    rtos_clock_advance(2000);
    // An event of 0 means that nothing was reported within the 20 ms, and the clock moves on.
    // Datagrams sent in the meantime stay in the socket, where a test can count them afterwards.
    return (event = peer.end.next_event(20ms)).event != 0;
  }));
  return event;
}

size_t count_app_packets(script& peer, uint32_t code) {
  size_t count = 0;
  // Reads until the socket has been silent for 200 ms. This empties it, so a test can count only
  // one code for each stretch of traffic.
  while (peer.socket.readable(200ms))
    count += datagram::decode(peer.socket.receive()).word0 == code;
  return count;
}

TEST(media_handshake, a_client_gives_up_with_its_eighth_invite) {
  script peer;
  peer.open();
  EXPECT_EQ(hurry(peer).event, ZUVO_ZARKO_DATA_EVENT_OPEN_TIMEOUT);
  EXPECT_EQ(count_app_packets(peer, invite), 8u);
}

TEST(media_handshake, a_host_that_is_not_invited_ends_the_session) {
  // Static, so that the callback can reach it without a capture, and atomic, because the test
  // polls it while the session may still be reporting.
  static std::atomic<uint32_t> teardown_cause = 0;
  zuvo_mgmt_zarko_data_set_teardown_cback([](eZUVO_DISCONNECT_CAUSE why) { teardown_cause = why; });
  script peer{role::host};
  peer.open();
  EXPECT_EQ(hurry(peer).event, ZUVO_ZARKO_DATA_EVENT_RESET);
  EXPECT_TRUE(wait_until([] { return teardown_cause == 0x401; }));
}

TEST(media_handshake, a_cancelled_open_leaves_nothing_running) {
  script peer;
  peer.open();
  ASSERT_OK(zuvo_mgmt_zarko_data_reset(0, cause));
  ASSERT_EQ(peer.end.next_event().event, ZUVO_ZARKO_DATA_EVENT_RESET);
  // Thirty steps of 20,000 add up to 600,000 on the clock. A retry timer that had survived the
  // reset would fire in that time and report an event.
  for (int i = 0; i < 30; ++i) {
    rtos_clock_advance(20'000);
    ASSERT_EQ(peer.end.next_event(20ms).event, 0u);
  }
  // The quality falls only as the clock moves, so the clock is advanced inside the wait. Starting
  // from 0 is what gives meaning to the check after the new connect.
  ASSERT_TRUE(wait_until([] {
    rtos_clock_advance(300);
    return zuvo_zarko_data_get_connection_quality() == 0;
  }));
  peer.connect();
  EXPECT_GT(zuvo_zarko_data_get_connection_quality(), 0u);
}

TEST(media_handshake, a_bye_is_answered_three_times_and_ours_is_repeated_eight) {
  script peer;
  peer.connect().send_app(bye, 0x102);
  EXPECT_EQ(peer.end.next_event().cause, eZUVO_DISCONNECT_CAUSE{0x102});
  EXPECT_EQ(count_app_packets(peer, bye_ok), 3u);

  peer.connect();
  ASSERT_OK(zuvo_mgmt_zarko_data_reset(0, cause));
  EXPECT_EQ(peer.expect_app(bye).word1, cause);
  EXPECT_EQ(hurry(peer).event, ZUVO_ZARKO_DATA_EVENT_RESET);
  // The first bye was already read above, so these eight are the repeats and nine went out in all.
  // Since none was answered, the session ends with a reset event and not with a closed one.
  EXPECT_EQ(count_app_packets(peer, bye), 8u);
}

TEST(media_handshake, a_host_is_active_once_both_ends_are_and_obeys_the_peers_ceiling) {
  constexpr uint32_t sleep = 0x10, peer_notify = 0x20;
  script peer{role::host};
  peer.connect().expect_app(invite_ok);
  // A client that missed the answer would invite again. The host has to answer the second invite
  // too, although it is already open.
  peer.send_app(invite);
  peer.expect_app(invite_ok);

  ASSERT_OK(zuvo_mgmt_zarko_data_activate(0));
  peer.send_app(sleep);
  EXPECT_EQ(peer.end.next_event().event, ZUVO_ZARKO_DATA_EVENT_SLEEP);
  peer.send_app(peer_notify, 640);
  peer.expect_app(peer_notify);
  EXPECT_EQ(peer.end.next_event().event, ZUVO_ZARKO_DATA_EVENT_ACTIVE);

  const auto settles_at = [&](double mbps) {
    return wait_until([&] {
      peer.settle();
      return zuvo_mgmt_zarko_data_get_statistics().active_bandwidth_mbps == mbps;
    });
  };
  // The peer's notice allowed 640 kilobytes a second, and 640 * 8 / 1024 = 5 Mbps. The device
  // limit of 2048 set below is lower and takes over: 2048 / 1024 = 2.
  EXPECT_TRUE(settles_at(5));
  set_key("zarko.device_bandwidth_floor", 1024);
  set_key("zarko.device_bandwidth_limit", 2048);
  EXPECT_TRUE(settles_at(2));

  ASSERT_OK(zuvo_mgmt_zarko_data_deactivate(0));
  EXPECT_EQ(peer.end.next_event().event, ZUVO_ZARKO_DATA_EVENT_DEACTIVATED);
}

// ---- Receiving

TEST(media_receive, early_packets_are_held_reported_and_released) {
  script peer;
  peer.connect().send_numbers(vchan, {0, 2, 3, 6, 30, 0, 7});
  const datagram request =
      peer.expect([](const datagram& each) { return each.channel == vchan && each.flags == 6; });
  EXPECT_EQ(std::tuple(request.ack, request.sack, request.padding), std::tuple(0, 4, 2));
  // The pairs give missing and received counts after number 0: 1 missing, 2 and 3 received, 4 and
  // 5 missing, 6 and 7 received. That is 4 bytes, the value of sack, and 2 bytes of padding.
  // Number 30 is too far ahead to be held and the second 0 is a duplicate, so neither appears.
  EXPECT_EQ(request.payload, hex("0102 0202 0000"));
  EXPECT_THAT(peer.delivered(), ElementsAre(0));

  send_on(vchan, bytes(6));
  // A data packet has one byte for this and describes only the first run: 1 missing in the low
  // half, 2 received in the high half.
  EXPECT_EQ(peer.expect_data().sack, 0x21);
  // Number 1 releases 2 and 3. Number 5 is held until 4 arrives, which then releases 4 to 7
  // together.
  peer.send_numbers(vchan, {1, 5, 4});
  EXPECT_THAT(peer.delivered(), ElementsAre(1, 2, 3, 4, 5, 6, 7));
}

TEST(media_receive, without_selective_acknowledgement_early_packets_are_dropped) {
  script peer{role::client, {"zarko.enable_selective_ack=0"}};
  peer.connect().send_numbers(vchan, {0, 2});
  EXPECT_EQ(
      peer.expect([](const datagram& each) { return each.channel == vchan && each.flags == 6; })
          .ack,
      0);
  // Number 2 was not kept, so 1 releases nothing behind it. The peer would have to send 2 again.
  peer.send_numbers(vchan, {1});
  EXPECT_THAT(peer.delivered(), ElementsAre(0, 1));
}

TEST(media_receive, a_run_waits_for_room_and_a_lost_acknowledgement_is_repeated) {
  script peer;
  peer.connect();
  for (uint16_t seq = 0; seq < 98; ++seq) peer.send_numbers(vchan, {seq});
  // With 98 packets still unread there is no room for the whole run 98 to 100, so 98 is not taken
  // although it is next in order. Once the queue has been read, the same number sent again
  // releases all three.
  peer.send_numbers(vchan, {99, 100, 98});
  EXPECT_EQ(peer.delivered().size(), 98u);
  peer.send_numbers(vchan, {98});
  const auto acknowledges_all = [](const datagram& each) {
    return each.channel == vchan && each.ack == 100;
  };
  peer.expect(acknowledges_all);
  // Number 100 was already received, so it is not delivered again, but the peer may have missed
  // the acknowledgement. The answer has only flag 2, which means that it carries no data.
  peer.send_numbers(vchan, {100});
  EXPECT_EQ(peer.expect(acknowledges_all).flags, 2);
  EXPECT_THAT(peer.delivered(), ElementsAre(98, 99, 100));
}

TEST(media_receive, unreliable_channels_skip_small_gaps_and_report_loss) {
  script peer;
  // The padding of 7 is more than the 6 bytes of payload, so this packet is dropped and its
  // context 99 is not delivered.
  peer.connect().send({.channel = 13, .padding = 7, .word0 = 99});
  // Number 3 is delivered across the gap, and 1 then comes too late. The jump from 3 to 11 is too
  // large, so 11 is dropped and delivery goes on with 12. Number 2 is the one loss reported: 3 and
  // 11 to 17 are the eight later packets that prove it, and 11 counts there although it was
  // dropped.
  peer.send_numbers(13, {0, 3, 1, 11, 12, 13, 14, 15, 16, 17});
  EXPECT_EQ(
      peer.expect([](const datagram& each) { return each.word0 == loss_report && each.word1 > 0; })
          .word1,
      1u);
  EXPECT_THAT(peer.delivered(13), ElementsAre(0, 3, 12, 13, 14, 15, 16, 17));
  // On the imaging channel numbers are not checked at all: the jump to 500, the step back to 7 and
  // the repeat are all delivered.
  peer.send_numbers(imaging, {500, 7, 7});
  EXPECT_THAT(peer.delivered(imaging), ElementsAre(500, 7, 7));
}

TEST(media_receive, a_service_sees_the_payload_or_for_compressed_audio_the_frame) {
  script peer;
  static immortal<std::vector<desc_ptr>> held;
  ASSERT_OK(register_rx_service(imaging, [](desc_ptr packet, desc_ptr& deliver, uint32_t&) {
    const bool arrival = packet != nullptr;
    if (arrival) held->push_back(std::move(packet));
    // The service is also called without a packet, to ask whether it has more to deliver. The
    // arrival of 5 makes two held packets and delivers the last, with context 5 * 100 + 6 = 506.
    // The call without a packet then finds one left and delivers 4 as 406.
    if (held->size() == (arrival ? 2 : 1)) {
      deliver = std::move(held->back());
      held->pop_back();
      deliver->set_context(
          zuvo_mgmt_zarko_data_protocol_get_media_ctxt(frame_of(*deliver)).seq_num * 100 +
          deliver->size());
    }
    return ZUVO_SUCCESS;
  }));
  peer.connect().send_numbers(imaging, {4, 5});
  EXPECT_THAT(peer.delivered(imaging), ElementsAre(506, 406));

  channel_reader audio{ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS};
  peer.send({.channel = 12, .padding = 2, .word0 = 7, .word1 = 1});
  const auto frame = audio.next();
  ASSERT_TRUE(frame);
  // The size is 36 bytes in front, 16 of media header and 4 of payload, which is 6 less the 2 of
  // padding. The byte at 36 is the first of the header, the channel number 12.
  EXPECT_EQ(std::tuple(frame->payload.size(), frame->payload.at(36), frame->context),
            std::tuple(56u, 12, 0x1'00000007u));
}

// ---- Sending

// Skips the retransmissions of earlier numbers.
void expect_new_packets(script& peer, uint16_t first, uint16_t end) {
  for (uint16_t seq = first; seq < end; ++seq) {
    // The match accepts any number from seq upwards, so an old one sent again is passed over,
    // while a number that was left out makes the comparison fail.
    ASSERT_EQ(peer.expect([&](const datagram& each) {
                    return each.channel == vchan && (each.flags & 1) && each.seq >= seq;
                  })
                  .seq,
              seq);
  }
}

class media_window : public testing::TestWithParam<const char*> {};

TEST_P(media_window, opens_only_for_an_acknowledgement_of_something_sent) {
  script peer{role::client, {GetParam()}};
  peer.connect();
  const auto queued = [] {
    return zuvo_zarko_data_get_queue_status(zuvo_zarko_data_get_chan_handle(vchan)).tx_used;
  };
  // The window holds 30 packets. Of these 65, numbers 0 to 29 go at once, 30 to 59 after the
  // acknowledgement of 29, and the last 5 stay queued until 59 is acknowledged.
  for (int i = 0; i < 65; ++i) send_on(vchan, bytes(6));
  expect_new_packets(peer, 0, 30);
  peer.send({.flags = 2, .ack = 29});
  expect_new_packets(peer, 30, 60);

  // Numbers 28 and 10 are older than the last acknowledgement, and 60 and 40000 have not been
  // sent. If one of them moved the window, fewer than 5 packets would be left in the queue below.
  for (const uint16_t stale_or_invented : {28, 10, 60, 40000})
    peer.send({.flags = 2, .ack = stale_or_invented});
  // A full window does not keep this end from acknowledging.
  peer.send({.ack = 29});
  peer.expect([](const datagram& each) { return each.channel == vchan && each.ack == 0; });
  peer.settle();
  EXPECT_EQ(queued(), 5u);

  peer.send({.flags = 2, .ack = 59});
  expect_new_packets(peer, 60, 65);
}

INSTANTIATE_TEST_SUITE_P(, media_window,
                         testing::Values("zarko.enable_selective_ack=1",
                                         "zarko.enable_selective_ack=0"));

TEST(media_send, only_what_is_missing_is_sent_again) {
  script peer;
  peer.connect();
  for (int i = 0; i < 5; ++i) send_on(vchan, bytes(6));
  expect_new_packets(peer, 0, 5);
  // The runs say that after number 0 one is missing, one received, one missing and one received.
  // So 2 and 4 are done with, and only 1 and 3 may be sent again.
  peer.send({.flags = 6, .padding = 2, .sack = 4, .ack = 0, .payload = hex("0101 0101 0000")});
  peer.settle();
  // Each time-out finds both due. The clock moves on only once both have gone: moved earlier, it
  // would make the one just sent due again before the other's turn.
  for (int timeout = 0; timeout < 3; ++timeout) {
    rtos_clock_advance(2000);
    std::set<uint16_t> resent;
    for (int i = 0; i < 2; ++i) resent.insert(peer.expect_data().seq);
    EXPECT_THAT(resent, ElementsAre(1, 3));
  }
}

TEST(media_send, going_back_resends_the_whole_list_in_order) {
  script peer{role::client, {"zarko.enable_selective_ack=0"}};
  peer.connect();
  for (int i = 0; i < 4; ++i) send_on(vchan, bytes(6));
  expect_new_packets(peer, 0, 4);
  peer.send({.flags = 7, .ack = 0});
  // The first transmissions went out before the peer had sent any data, with an acknowledgement of
  // 0xFFFF. Data that acknowledges 0 was therefore sent after the request to go back.
  const auto acknowledges_us = [](const datagram& each) {
    return (each.flags & 1) && each.ack == 0;
  };
  // Number 3 is the last in the list, so reading up to it puts the test between two rounds. The
  // next round has to begin at 1 and keep its order.
  peer.expect([&](const datagram& each) { return acknowledges_us(each) && each.seq == 3; });
  for (const uint16_t seq : {1, 2, 3}) EXPECT_EQ(peer.expect(acknowledges_us).seq, seq);
}

// Without a cipher or the transport word, a payload of 1,548 bytes fills the 1,564 that a receiver
// reads. One byte more is refused where it is handed over: the next packet takes its number. A
// channel that is not active yet drops it as it drops any other, back into its pool.
TEST(media_send, the_longest_plain_payload_fills_a_datagram_and_one_byte_more_is_refused) {
  script peer;
  const int32_t handle = zuvo_zarko_data_get_chan_handle(vchan);
  desc_ptr early = zuvo_desc_malloc(1549);
  // Counted after the allocation, so the packet that the inactive channel drops has to raise the
  // count by one. The send still returns success.
  const uint32_t large_free = zuvo_desc_free_count_get(ZUVO_DESC_TYPE_LARGE);
  EXPECT_OK(zuvo_zarko_data_send(handle, std::move(early), 0));
  EXPECT_EQ(zuvo_desc_free_count_get(ZUVO_DESC_TYPE_LARGE), large_free + 1);
  EXPECT_EQ(zuvo_zarko_data_get_queue_status(handle).tx_used, 0u);
  EXPECT_EQ(log_so_far().find("longer than media channel"), std::string::npos);

  peer.connect();
  EXPECT_EQ(zuvo_zarko_data_get_largest_payload(handle), 1548u);
  const bytes longest = random_bytes(1548, 3);
  send_on(vchan, longest);
  const datagram first = peer.expect_data();
  EXPECT_EQ(first.encode().size(), 1564u);
  EXPECT_EQ(std::tuple(first.seq, first.padding, first.payload), std::tuple(0, 0, longest));

  EXPECT_EQ(zuvo_zarko_data_send(handle, zuvo_desc_malloc(1549), 0), ZUVO_ERR_INVALID_PARAM);
  EXPECT_TRUE(log_contains(
      "zuvo_zarko_data_send: a packet of 1549 bytes is longer than media channel 6 can carry (1548 "
      "bytes); dropped"));
  send_on(vchan, bytes(6, 0x42));
  const datagram next = peer.expect([](const datagram& each) {
    return each.channel == vchan && (each.flags & 1) && each.payload != bytes(1548, 0) &&
           each.payload.size() == 6;
  });
  // The first packet was never acknowledged and may be sent again, which is why the match asks for
  // 6 bytes. Number 1 shows that the refused packet used up no number.
  EXPECT_EQ(std::tuple(next.seq, next.payload), std::tuple(1, bytes(6, 0x42)));
}

// Every packet needs a small descriptor for its header; without one its payload must stay queued.
TEST(media_send, a_packet_waits_in_its_queue_while_no_header_can_be_had) {
  script peer;
  peer.connect();
  // The whole pool: one that the stack still held a moment ago would come back to it.
  const uint32_t pool_size = zuvo_desc_stats_get(ZUVO_DESC_TYPE_SMALL).allocated;
  std::vector<desc_ptr> headers;
  ASSERT_TRUE(wait_until([&] {
    while (desc_ptr header = zuvo_desc_get(ZUVO_DESC_TYPE_SMALL))
      headers.push_back(std::move(header));
    return headers.size() == pool_size;
  }));
  const bytes payload = random_bytes(8, 5);
  send_on(vchan, payload, 77);
  ASSERT_TRUE(log_contains("Tx thread error: failed to allocate small descriptor"));
  EXPECT_EQ(zuvo_zarko_data_get_queue_status(zuvo_zarko_data_get_chan_handle(vchan)).tx_used, 1u);

  // Giving the descriptors back has to be enough to get the packet moving, since nothing more is
  // sent on the channel.
  headers.clear();
  const datagram sent = peer.expect_data();
  EXPECT_EQ(std::tuple(sent.seq, sent.word0), std::tuple(0, 77u));
  EXPECT_EQ(bytes(sent.payload.begin(), sent.payload.end() - sent.padding), payload);
}

TEST(media_send, a_host_stamps_image_packets_and_keeps_the_last_hundred) {
  script peer{role::host};
  ASSERT_OK(register_tx_service(imaging, [](desc_ptr& packet) {
    const frame_ctxt ctxt = zuvo_mgmt_zarko_data_protocol_get_media_ctxt(frame_of(*packet));
    zuvo_mgmt_zarko_data_protocol_set_media_ctxt(frame_of(*packet), ctxt.word0,
                                                 ctxt.seq_num + 1000);
    return ZUVO_SUCCESS;
  }));
  peer.connect();
  for (uint32_t i = 0; i <= 100; ++i) {
    send_on(imaging, bytes(6), i);
    ASSERT_EQ(peer.expect_data(imaging).seq, i);
  }
  EXPECT_EQ(zuvo_mgmt_zarko_data_retrans_img_pkt(0), ZUVO_ERR_NOT_FOUND);
  EXPECT_OK(zuvo_mgmt_zarko_data_retrans_img_pkt(1));
  // These are 101 packets, so 0 has been pushed out and 1 is the oldest one kept. Its last word is
  // 0x3e9, or 1 + 1000: the stamp was kept with the packet and was not added a second time.
  EXPECT_EQ(peer.expect_data(imaging).encode(),
            hex("02030000 0001 0000 00000001 000003e9 000000000000"));

  // The kept packets go with the session.
  ASSERT_OK(zuvo_mgmt_zarko_data_reset(0, cause));
  peer.expect_app(bye);
  peer.send_app(bye_ok);
  EXPECT_EQ(peer.end.next_event().event, ZUVO_ZARKO_DATA_EVENT_CLOSED);
  EXPECT_TRUE(wait_until(zuvo_desc_all_free));
}

// Stops the transmit thread inside its next packet on a channel, for as long as it lives.
class transmit_stall {
 public:
  explicit transmit_stall(eZUVO_ZARKO_DATA_MEDIA_CHAN id) {
    // The service has no captures, so the flags it uses are static. They are not set back, so one
    // stall can be used in a process.
    EXPECT_OK(register_tx_service(id, [](desc_ptr&) {
      entered = true;
      released.wait(false);
      return ZUVO_SUCCESS;
    }));
    send_on(id, bytes(6));
    // The constructor returns only when the transmit thread is inside the service. Whatever is
    // queued from then on waits until the destructor releases it.
    EXPECT_TRUE(wait_until([] { return entered.load(); }));
  }

  ~transmit_stall() {
    released = true;
    released.notify_all();
  }

 private:
  static inline std::atomic<bool> entered = false;
  static inline std::atomic<bool> released = false;
};

TEST(media_send, audio_goes_first_and_small_usb_packets_go_together) {
  script peer;
  peer.connect();
  {
    // USB packets are queued before the audio while nothing can be sent. Leaving this block
    // releases the thread with both queues filled, so the order on the wire is its own choice and
    // not that of the sends.
    const transmit_stall stall{ZUVO_ZARKO_DATA_MEDIA_CHAN_UVCHAN};
    for (int i = 0; i < 4; ++i) send_on(ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_OHCI, bytes(100));
    for (int i = 0; i < 25; ++i) send_on(ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO, bytes(6));
  }
  const auto is_audio_or_usb = [](const datagram& each) {
    return each.channel == 13 || each.channel == 4;
  };
  for (int i = 0; i < 25; ++i) ASSERT_EQ(peer.expect(is_audio_or_usb).channel, 13);
  const datagram joined = peer.expect_data(4);
  // The four USB packets of 100 bytes went out as one datagram of 400.
  EXPECT_EQ(std::tuple(joined.payload.size(), joined.word0, joined.word1),
            std::tuple(400u, 0xC0603018, 0x6000u));
}

}  // namespace
}  // namespace zarko::test
