// The virtual GMAC against a plain socket. What crosses the wire is built and opened with OpenSSL
// alone.
#include "transport/vgmac/vgmac.h"

#include <openssl/evp.h>

#include <deque>
#include <future>

#include "crypto/interface/crypto_interface.h"
#include "platform/shared_library.h"
#include "runtime/cpu.h"
#include "runtime/event_cat.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"
#include "testbed/session/config.h"
#include "tests/support/sockets.h"
#include "transport/vgmac/pacer.h"

namespace zarko::test {
namespace {

// Sends and receives real datagrams and streams over loopback, with a plain test socket as the
// peer. The fixture starts the runtime and the virtual GMAC, open() takes a port, connect() sets
// the ciphers and then enables reading, and send() builds a frame the way a caller would. Packets
// that come in reach on_packet(), which queues them under a mutex until next_delivery() takes them
// out on the test's side. The key, salt and SPI here serve both the device's ciphers and the
// peer's own GCM code, so the two ends agree.
const bytes key = hex("000102030405060708090a0b0c0d0e0f");
// The same four bytes are spelled out again in the nonce that gcm() builds, so the two have to
// change together.
constexpr uint32_t salt = 0x12345678;
constexpr uint32_t spi = 0x0A0B0C0D;

bytes operator+(bytes left, const bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// A protocol header for a channel, and a payload.
bytes packet_on(uint8_t channel, const bytes& payload = hex("00112233445566778899aabb")) {
  // The channel byte and 15 bytes of filler make the 16-byte protocol header, so the default
  // packet is 16 + 12 = 28 bytes long.
  return bytes{channel} + bytes(15, 0x5A) + payload;
}

// Runs AES-128-GCM over `text` in place, for the packet with this ESP header.
bool gcm(bool encrypt, byte_view header, byte_span text, byte_span tag) {
  // The 12-byte nonce is the salt, which is not sent, followed by the 8-byte IV from bytes 8 to 15
  // of the header.
  bytes nonce = hex("12345678") + bytes(header.begin() + 8, header.begin() + 16);
  const std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> owner{EVP_CIPHER_CTX_new(),
                                                                         EVP_CIPHER_CTX_free};
  EVP_CIPHER_CTX* context = owner.get();
  int size = 0;
  // The order matters to GCM. The first 8 header bytes, SPI and sequence number, go in with no
  // output buffer, which makes them authenticated but not encrypted, and that has to come before
  // the text. When decrypting, the expected tag is set before the final call, which checks it;
  // when encrypting, the tag can only be read after that call.
  return EVP_CipherInit(context, EVP_aes_128_gcm(), key.data(), nonce.data(), encrypt) &&
         EVP_CipherUpdate(context, nullptr, &size, header.data(), 8) &&
         EVP_CipherUpdate(context, text.data(), &size, text.data(),
                          static_cast<int>(text.size())) &&
         (encrypt || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data())) &&
         EVP_CipherFinal(context, nullptr, &size) &&
         (!encrypt || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag.data()));
}

// Builds the packet as the peer would send it: a 16-byte header, the encrypted text and a 16-byte
// tag. The default padding is two pad bytes, their count 02 and a closing 00, which brings the
// default packet to 28 + 4 = 32 bytes, two whole AES blocks, and the result to 64.
bytes seal(uint32_t sequence, const bytes& packet, const bytes& padding = hex("0000 02 00")) {
  bytes header(16), text = packet + padding, tag(16);
  store_be<uint32_t>(&header[0], spi);
  store_be<uint32_t>(&header[4], sequence);
  // The sequence number doubles as the low half of the IV, and the high half stays zero, so a
  // different sequence number gives a different nonce.
  store_be<uint32_t>(&header[12], sequence);
  EXPECT_TRUE(gcm(true, header, text, tag));
  return header + text + tag;
}

struct delivery {
  bytes packet;
  uint32_t transport_word, classification, wire_bytes;
};

// The mutex guards the deliveries. The error count is atomic because the callback in open() raises
// it without taking the lock.
struct inbox {
  std::mutex mutex;
  std::deque<delivery> deliveries;
  std::atomic<int> errors;
};
immortal<inbox> received;

void on_packet(desc_ptr frame, uint32_t word, uint32_t classification, uint32_t wire_bytes) {
  EXPECT_EQ(frame->data_start[25], 50);
  // The first two bytes of the frame do not count towards the chain length, which matches the
  // layout that send() builds: the packet itself starts at byte 36, or 34 after those two.
  EXPECT_EQ(frame->chain_length, frame->size() - 2);
  const std::scoped_lock lock{received->mutex};
  received->deliveries.push_back(
      {{frame->data_start + 36, frame->data_end}, word, classification, wire_bytes});
}

// Takes the oldest delivery, waiting for one if need be. When the wait runs out the expectation
// fails and an empty delivery comes back, so the caller carries on and its own comparison fails
// too.
delivery next_delivery() {
  delivery next{};
  EXPECT_TRUE(wait_until([&] {
    const std::scoped_lock lock{received->mutex};
    if (received->deliveries.empty()) return false;
    next = received->deliveries.front();
    received->deliveries.pop_front();
    return true;
  }));
  return next;
}

class gmac : public testing::Test {
 protected:
  // Brings the layers up from the bottom: runtime and settings, crypto, the GMAC, and last the
  // device. The receive handler is registered before the device opens, so the first packet already
  // finds on_packet().
  void start(gmac_transport transport, role as = role::client) {
    start_runtime(as);
    start_env();
    ASSERT_OK(zuvo_crypto_interface_init(false));
    ASSERT_OK(
        zuvo_crypto_init_fn(cpu_capabilities, zuvo_assert, assert_code_component, nullptr, 0));
    ASSERT_OK(zuvo_crypto_fips_mode_set_fn(false));
    ASSERT_OK(zuvo_gmac_init(transport));
    ASSERT_OK(zuvo_vgmac_register_rx_handler(on_packet));
    ASSERT_OK(zuvo_rtos_open());
    ASSERT_OK(zuvo_vgmac_open());
  }
  // Runs after the test's own sockets and descriptors, which are locals of its body, are gone, so
  // whatever is still counted here has leaked. Closing has to succeed a second time, because
  // several tests close the socket themselves.
  void TearDown() override {
    EXPECT_OK(zuvo_vgmac_close_zarko_sock());
    EXPECT_TRUE(zuvo_desc_all_free());
    EXPECT_EQ(open_socket_count(), 0u);
  }

  // Tries up to `range` ports from base_port upwards and leaves the one it got in `port`. The
  // callback only counts errors; `this` is the owner handed along with it, which the packet filter
  // test expects to get back.
  eZUVO_ERR open(uint32_t range = ports_in_block, eZUVO_SOCK_FAMILY family = ZUVO_AF_INET) {
    return zuvo_vgmac_open_zarko_sock(
        base_port, range, port, family, family == ZUVO_AF_INET ? "127.0.0.1" : "::1",
        [](void*, uint32_t) { ++received->errors; }, this);
  }

  // Makes a new cipher on each call, with the shared key, salt and SPI. Salsa20/12 needs 32 bytes
  // of key, so the 16-byte key is used twice over; the other modes, `none` among them, get an
  // AES-128 cipher.
  static sZUVO_CRYPTO_CIPHER* cipher(gmac_cipher mode) {
    const bool salsa = mode == gmac_cipher::salsa20_12;
    sZUVO_CRYPTO_CIPHER* made = nullptr;
    EXPECT_OK(zuvo_crypto_cipher_create(
        salsa ? ZUVO_CRYPTO_CIPHER_SALSA20_12_256 : ZUVO_CRYPTO_CIPHER_AES_GCM_128, made));
    EXPECT_OK(zuvo_crypto_cipher_legacy_spi_set(*made, spi));
    EXPECT_OK(zuvo_crypto_cipher_legacy_salt_set(*made, salt));
    EXPECT_OK(zuvo_crypto_cipher_legacy_key_set(*made, salsa ? key + key : key));
    EXPECT_OK(zuvo_crypto_cipher_csps_use_legacy(*made, true));
    return made;
  }

  // May be called again on an open socket to change the cipher, as the longest-datagram test does
  // for each row. Port 0 stands for a peer that is not known beforehand: over UDP it is learned
  // from the first packet, over TCP it has connected by itself.
  static void connect(uint16_t peer_port, gmac_cipher mode,
                      std::string_view address = "127.0.0.1") {
    ASSERT_OK(
        zuvo_vgmac_connect_zarko_sock(peer_port, zuvo_sock_get_addr_family(address), address));
    // The two ciphers hold the same key, salt and SPI, so a datagram that this end sent can be
    // mirrored back to it and opened.
    ASSERT_OK(zuvo_gmac_crypt_config({true, mode, cipher(mode), cipher(mode), spi}));
    // Reading starts last, when the ciphers are in place to open what arrives.
    ASSERT_OK(zuvo_gmac_enable_rx(true));
  }

  // As the media transport does: the frame header in one descriptor, the payload chained to it.
  static eZUVO_ERR send(const bytes& packet, uint32_t* wire_bytes = nullptr) {
    // The packet must hold at least its 16-byte header, or the size of the payload descriptor
    // below would wrap around.
    desc_ptr frame = zuvo_desc_get(ZUVO_DESC_TYPE_SMALL);
    desc_ptr payload = zuvo_desc_malloc(packet.size() - 16);
    std::copy_n(packet.begin(), 16, frame->data_start + 36);
    std::copy(packet.begin() + 16, packet.end(), payload->data_start);
    // 36 bytes of room and the 16-byte protocol header make 52. Dropping the first two leaves 50
    // in this descriptor, and with the payload the chain is 34 bytes plus the packet: 62 for the
    // default 28.
    frame->resize(52);
    frame->data_start += 2;
    frame->chain_length = static_cast<uint16_t>(34 + packet.size());
    frame->set_context(1);
    desc_append(*frame, std::move(payload));
    // The device reports the size through a reference, so a caller that does not ask for it still
    // needs somewhere for it to go.
    uint32_t ignored = 0;
    return zuvo_vgmac_encrypt_and_send(*frame, 0x09430000, wire_bytes ? *wire_bytes : ignored);
  }

  const uint16_t base_port = free_port();
  uint16_t port = 0;
};

TEST_F(gmac, keeps_the_address_it_is_given_and_opens_and_closes_in_turn) {
  mac_address address{};
  // Asked before start(), when no address has been set yet.
  EXPECT_EQ(zuvo_gmac_get_mac_address(address), ZUVO_ERR_NOT_READY);
  start(gmac_transport::udp);
  const mac_address ours{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_OK(zuvo_gmac_set_mac_address(ours));
  ASSERT_OK(zuvo_gmac_get_mac_address(address));
  EXPECT_EQ(address, ours);

  ASSERT_OK(zuvo_vgmac_close());
  // A second close, and enabling reads while closed, are refused and not ignored; the device can
  // then be opened again, but not twice in a row.
  EXPECT_EQ(zuvo_vgmac_close(), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(zuvo_gmac_enable_rx(true), ZUVO_ERR_NOT_READY);
  ASSERT_OK(zuvo_vgmac_open());
  EXPECT_EQ(zuvo_vgmac_open(), ZUVO_ERR_NOT_READY);
  EXPECT_OK(open());
}

TEST_F(gmac, a_gcm_datagram_has_these_bytes_in_both_directions) {
  start(gmac_transport::udp);
  test_socket peer{socket_type::udp};
  ASSERT_OK(open());
  connect(peer.port(), gmac_cipher::aes_128_gcm);
  ASSERT_OK(zuvo_gmac_set_transport_hdr(true));

  // Reading does not wait for a first send.
  peer.send(hex("8f810000") + seal(7, packet_on(10)), loopback(port));
  const delivery got = next_delivery();
  EXPECT_EQ(got.packet, packet_on(10));
  EXPECT_EQ(got.transport_word, 0x8F810000);
  EXPECT_EQ(got.classification, 4u);
  // The datagram is 4 bytes of transport word, 16 of header, 28 of packet, 4 of padding and
  // trailer and 16 of tag, 68 in all. The reported size adds 42 to that, in both directions.
  EXPECT_EQ(got.wire_bytes, 68u + 42);

  uint32_t wire_bytes = 0;
  EXPECT_OK(send(packet_on(8), &wire_bytes));
  EXPECT_EQ(wire_bytes, 68u + 42);
  bytes datagram = peer.receive();
  ASSERT_EQ(datagram.size(), 68u);
  const byte_span wire{datagram};
  // Transport word, SPI, sequence number 0 and the 8-byte IV. The word leaves as 89430000 although
  // send() passes 09430000, so its top bit is set on the way out.
  EXPECT_EQ(to_hex(wire.first(20)), "894300000a0b0c0d000000000234567812345678");
  // Skips the 4-byte transport word, which GCM does not cover. The text is decrypted in place, so
  // the next line reads the plain packet from the same bytes.
  ASSERT_TRUE(gcm(false, wire.subspan(4, 16), wire.subspan(20, 32), wire.last(16)));
  EXPECT_EQ(to_hex(wire.subspan(20, 32)), to_hex(packet_on(8) + hex("0000 02 00")));
  // With its header the packet is 1,580 bytes, beyond the 1,526 that AES-GCM with a transport word
  // allows.
  EXPECT_EQ(send(packet_on(8, bytes(1564))), ZUVO_ERR_FAILURE);
}

TEST_F(gmac, salsa_packets_cross_ipv6_and_a_dual_stack_reaches_an_ipv4_peer) {
  start(gmac_transport::udp, role::host);
  zuvo_ip_mode = ip_mode::dual;
  for (const char* address : {"::1", "127.0.0.1"}) {
    test_socket mirror{socket_type::udp, loopback(0, address)};
    // The socket is IPv6 in both rounds; in the second one it has to reach an IPv4 peer.
    ASSERT_OK(open(ports_in_block, ZUVO_AF_INET6));
    connect(mirror.port(), gmac_cipher::salsa20_12, address);
    EXPECT_OK(send(packet_on(2)));
    const bytes datagram = mirror.receive();
    // A 16-byte header, the 28-byte packet and a 4-byte tag, without padding.
    EXPECT_EQ(datagram.size(), 16u + 28 + 4);
    mirror.send(datagram, loopback(port, address));
    EXPECT_EQ(next_delivery().packet, packet_on(2));
    // Closed within the loop because an open socket cannot be opened again for the next address.
    EXPECT_OK(zuvo_vgmac_close_zarko_sock());
  }
}

// The longest packet is bound by what the peer reads, 1,564 bytes behind a large descriptor's frame
// head: a datagram with its transport word, a record after its prefix. Worked out by hand: AES-GCM
// adds 16 + 2 + 16 and pads 16 + L + 2 to a multiple of 4, Salsa20/12 adds 16 + 4. AES-GCM takes,
// besides, only whole blocks of 16 + L + pad + 2, which the media transport's padding to 12 modulo
// 16 gives: its longest is 1,516, in a datagram of 16 + 1,516 + 2 + 2 + 16.
struct largest_case {
  const char* name;
  gmac_cipher cipher;
  bool transport_word;
  bool tcp;
  uint32_t largest;   // protocol header and payload
  uint32_t sent;      // the longest that the cipher takes, over UDP
  uint32_t datagram;  // its size
};
// Rows without the last two numbers have zeros there, and the sending test passes over them. As an
// example, gcm128_word has 1,564 - 4 = 1,560 bytes to fill, and 16 + 1,526 + 2 + 16 fills them
// exactly.
constexpr largest_case largest_cases[]{
    {"none", gmac_cipher::none, false, false, 1564, 1564, 1564},
    {"none_word", gmac_cipher::none, true, false, 1560, 1560, 1564},
    {"none_tcp", gmac_cipher::none, false, true, 1564},
    {"gcm128", gmac_cipher::aes_128_gcm, false, false, 1530, 1516, 1552},
    {"gcm128_word", gmac_cipher::aes_128_gcm, true, false, 1526, 1516, 1556},
    {"gcm128_tcp", gmac_cipher::aes_128_gcm, false, true, 1530},
    {"gcm256_word", gmac_cipher::aes_256_gcm, true, false, 1526},
    {"salsa", gmac_cipher::salsa20_12, false, false, 1544, 1544, 1564},
    {"salsa_word", gmac_cipher::salsa20_12, true, false, 1540, 1540, 1564},
    {"salsa_tcp", gmac_cipher::salsa20_12, false, true, 1544},
    {"salsa_tcp_word", gmac_cipher::salsa20_12, true, true, 1544},  // no word goes over TCP
};

TEST(gmac_limits, the_longest_packet_follows_cipher_word_and_transport) {
  for (const largest_case& each : largest_cases) {
    EXPECT_EQ(zuvo_vgmac_largest_packet(each.cipher, each.transport_word, each.tcp), each.largest)
        << each.name;
  }
}

// Over UDP the longest packet leaves whole and this end reads it back; one byte beyond the limit
// is refused before anything is sent, and says so in a line of its own. The rows share a socket,
// so the first that fails ends the test.
TEST_F(gmac, the_longest_datagram_is_sent_and_read_and_one_byte_more_is_refused) {
  start(gmac_transport::udp);
  test_socket peer{socket_type::udp};
  ASSERT_OK(open());
  for (const largest_case& each : largest_cases) {
    if (each.sent == 0) continue;
    SCOPED_TRACE(each.name);
    connect(peer.port(), each.cipher);
    ASSERT_OK(zuvo_gmac_set_transport_hdr(each.transport_word));
    // packet_on() puts its 16-byte header in front, so the random payload is that much shorter
    // than the wanted length.
    const bytes longest = packet_on(8, random_bytes(each.sent - 16, each.sent));
    ASSERT_OK(send(longest));
    const bytes datagram = peer.receive();
    ASSERT_EQ(datagram.size(), each.datagram);
    // The peer returns the datagram as it came, which shows that this end can also read the
    // longest one it sends.
    peer.send(datagram, loopback(port));
    ASSERT_EQ(next_delivery().packet, longest);

    // Earlier rows have logged the same refusal, so the search starts at what the log holds now.
    const size_t logged_before = log_so_far().size();
    // A payload of largest - 15 and the 16-byte header make a packet of largest + 1.
    ASSERT_EQ(send(packet_on(8, bytes(each.largest - 15))), ZUVO_ERR_FAILURE);
    ASSERT_NE(log_so_far().find("tx_buf is too small!", logged_before), std::string::npos);
    ASSERT_FALSE(peer.readable(0ms));
  }
}

TEST_F(gmac, bad_datagrams_are_dropped_and_the_window_follows_a_wrapping_number) {
  start(gmac_transport::udp);
  test_socket peer{socket_type::udp};
  ASSERT_OK(open());
  connect(peer.port(), gmac_cipher::aes_128_gcm);

  // Returns a copy with the lowest bit of one byte flipped.
  const auto altered = [](bytes datagram, size_t at) { return datagram[at] ^= 1, datagram; };
  // Packets that must be dropped use another channel than those that must pass, so one that slips
  // through shows up as the wrong packet at the next delivery.
  const bytes good = packet_on(8), bad = packet_on(9);
  const uint32_t top = 0xFFFFFFFF;
  // The first number is the highest there is, so 4 lies five ahead of it, past the wrap. A
  // duplicate is still delivered, and so is a packet 1,024 behind the newest; 1,025 behind is too
  // old. The forged one carries number 50,000 and must not move the window: if it did, the last
  // packet, number 6, would be far too old to pass. The oversized one is 16 + 1,548 + 4 + 16 =
  // 1,584 bytes long, more than the 1,564 that can be read.
  const std::tuple<const char*, bytes, bool> cases[] = {
      {"first", seal(top, good), true},
      {"past the wrap", seal(4, good), true},
      {"duplicate", seal(4, good), true},
      {"1024 behind", seal(4u - 1024, good), true},
      {"1025 behind", seal(4u - 1025, bad), false},
      {"empty", {}, false},
      {"short", hex("0a0b0c0d 00"), false},
      {"oversized", seal(5, packet_on(9, bytes(1532))), false},
      {"other SPI", altered(seal(5, bad), 0), false},
      {"forged", altered(seal(50'000, bad), 20), false},
      {"bad padding", seal(5, bad, hex("0000 04 00")), false},
      {"no protocol header", seal(5, bytes(14, 9), hex("00 00")), false},
      {"nothing inside", seal(5, {}, {}), false},
      {"unknown channel", seal(5, packet_on(3)), false},
      {"next", seal(6, good), true},
  };
  for (const auto& [name, datagram, passes] : cases) {
    peer.send(datagram, loopback(port));
    // There is nothing to wait for when a datagram is dropped. The next one that passes proves it,
    // because deliveries come in order.
    if (!passes) continue;
    EXPECT_EQ(next_delivery().packet, good) << "at or before: " << name;
  }
  // 4 - 1,025, read as a signed number.
  EXPECT_TRUE(log_contains("Negative sequence number detected. packet_sequence_number(-1021)"));
  // Dropping a datagram is not an error of the socket, so the owner hears nothing.
  EXPECT_EQ(received->errors, 0);
}

TEST_F(gmac, a_replay_cannot_redirect_the_session_but_a_new_packet_can) {
  start(gmac_transport::udp);
  test_socket peer{socket_type::udp}, elsewhere{socket_type::udp};
  ASSERT_OK(open());
  // No peer is named, so the first packet decides where answers go.
  connect(0, gmac_cipher::aes_128_gcm);
  const auto answered_at = [&](test_socket& from, uint32_t sequence, test_socket& expected) {
    from.send(seal(sequence, packet_on(8)), loopback(port));
    // Waits until the packet has been taken in, since the answer's destination depends on it.
    next_delivery();
    return send(packet_on(8)) == ZUVO_SUCCESS && !expected.receive().empty();
  };
  EXPECT_TRUE(answered_at(peer, 0, peer));
  // The repeated number 0 is still delivered, but the answer keeps going to the first peer; only a
  // newer number moves it.
  EXPECT_TRUE(answered_at(elsewhere, 0, peer));
  EXPECT_TRUE(answered_at(elsewhere, 1, elsewhere));
}

TEST_F(gmac, nothing_leaves_in_the_clear_once_the_ciphers_are_released) {
  start(gmac_transport::udp);
  test_socket peer{socket_type::udp};
  ASSERT_OK(open());
  connect(peer.port(), gmac_cipher::aes_128_gcm);
  zuvo_vgmac_release_ciphers();
  // Starts at 1 so that the 0 expected below must have been written by the send, which reports
  // success although nothing goes out.
  uint32_t wire_bytes = 1;
  EXPECT_OK(send(packet_on(8), &wire_bytes));
  EXPECT_EQ(wire_bytes, 0u);
  EXPECT_EQ(zuvo_gmac_crypt_config({.mode = gmac_cipher{4}}), ZUVO_ERR_NOT_SUPPORTED);
}

TEST_F(gmac, reading_resumes_when_descriptors_return) {
  start(gmac_transport::udp);
  test_socket peer{socket_type::udp};
  ASSERT_OK(open());
  // Empties the pool before reading is enabled, so the reader cannot already hold a descriptor
  // when the datagram comes.
  desc_ptr whole_pool = zuvo_desc_malloc(size_t{2388} * desc_large_size);
  connect(peer.port(), gmac_cipher::none);
  peer.send(packet_on(8), loopback(port));
  EXPECT_TRUE(log_contains("failed to allocate a large descriptor for UDP datagram"));
  whole_pool.reset();
  // The datagram was not lost while descriptors were short: it is delivered without being sent
  // again.
  EXPECT_EQ(next_delivery().packet, packet_on(8));
}

TEST_F(gmac, a_pacing_sender_holds_up_neither_receiving_nor_a_close) {
  start(gmac_transport::udp);
  test_socket peer{socket_type::udp};
  ASSERT_OK(open());
  connect(peer.port(), gmac_cipher::none);
  zuvo_vgmac_set_tx_rates(2, 1);
  const uint64_t start_ms = zuvo_rtos_clock_get_ms();
  // The future waits for its thread when it is destroyed, so a sender that the close did not free
  // would hold up the end of the test.
  auto sending = std::async(std::launch::async, [] {
    for (int i = 0; i < 1000; ++i) send(packet_on(2, bytes(200)));  // four minutes' worth
  });
  for (int i = 0; i < 3; ++i) peer.receive();
  // Three packets in less time than this would mean that the sender was not held back.
  EXPECT_GE(zuvo_rtos_clock_get_ms() - start_ms, 200u);
  peer.send(packet_on(8), loopback(port));
  EXPECT_EQ(next_delivery().packet, packet_on(8));
  // Most of the thousand packets are still to come; the close has to make the sends that remain
  // return without pacing.
  EXPECT_OK(zuvo_vgmac_close_zarko_sock());
  EXPECT_EQ(sending.wait_for(patience), std::future_status::ready);
}

// Rates are in units per millisecond, the first for bursts and the second for the average. The
// caps follow from them: 2,000 x 20 = 40,000 units of burst and 1,000 x 60 = 60,000 of average. A
// packet goes when both allowances cover it; otherwise pay() returns the milliseconds to wait.
TEST(pacer, allows_a_burst_of_20_ms_and_an_average_over_60) {
  const pacing_rates rates{2000, 1000};
  pacer pacing;
  const auto packets_at = [&](uint64_t now_ms) {
    int count = 0;
    while (pacing.pay(1000, rates, now_ms) == 0) ++count;
    return count;
  };
  // Nothing has been saved up at the first call.
  EXPECT_EQ(packets_at(0), 0);
  // Ten seconds of saving are capped: the burst covers 40 packets of 1,000, and 20,000 units of
  // average remain.
  EXPECT_EQ(packets_at(10'000), 40);
  // Ten milliseconds add 20,000 of burst and 10,000 of average, so the burst is the limit and
  // 10,000 of average are left.
  EXPECT_EQ(packets_at(10'010), 20);
  // The burst is full again at 40,000, but the average has only 10,000 + 20,000, so now it is the
  // limit.
  EXPECT_EQ(packets_at(10'030), 30);
  EXPECT_EQ(packets_at(10'040), 10);
  // The average is used up and grows by 1,000 a millisecond, so 2,500 takes 2.5, rounded up to 3.
  EXPECT_EQ(pacing.pay(2500, rates, 10'040), 3u);
  // A lower rate holds in the very millisecond it comes in, with what was saved at the higher one.
  EXPECT_EQ(packets_at(10'100), 40);
  EXPECT_EQ(pacing.pay(1000, {4000, 2000}, 10'200), 0u);
  int at_lower_rate = 0;
  while (pacing.pay(1000, rates, 10'200) == 0) ++at_lower_rate;
  // What was saved at 4,000 is cut to the 40,000 that the lower rate allows.
  EXPECT_EQ(at_lower_rate, 40);
  // A packet larger than the whole allowance, here 20 and 60 units, still goes once the allowance
  // is full; otherwise it would wait forever.
  EXPECT_EQ(pacing.pay(1500, {1, 1}, 20'000), 0u);
  EXPECT_EQ(pacing.pay(1500, {0, 1}, 20'000), 0u);
}

TEST_F(gmac, opening_steps_past_ports_in_use) {
  start(gmac_transport::udp);
  const test_socket taken{socket_type::udp, loopback(base_port)};
  // A range of one port leaves only the taken one to try.
  EXPECT_EQ(open(1), ZUVO_ERR_FAILURE);
  // The socket counted is `taken`; the failed attempt has left none behind.
  EXPECT_EQ(open_socket_count(), 1u);
  EXPECT_OK(open(2));
  EXPECT_EQ(port, base_port + 1);
  EXPECT_EQ(open(), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(zuvo_gmac_init(gmac_transport::udp), ZUVO_ERR_NOT_READY);
  EXPECT_FALSE(zuvo_vgmac_pth_filter_present());
}

TEST_F(gmac, tcp_records_are_framed_and_read_however_the_stream_is_split) {
  start(gmac_transport::tcp, role::host);
  ASSERT_OK(open());
  test_socket peer{socket_type::tcp};
  peer.connect(loopback(port));
  // Without this TCP may gather the single bytes sent below into larger segments, and the stream
  // would not be split at each of them.
  zuvo_sock_setsockopt(peer.handle(), socket_option::tcp_no_delay, 1);
  connect(0, gmac_cipher::none);
  ASSERT_OK(zuvo_gmac_set_transport_hdr(true));

  // A record starts with a 2-byte length, 0x1C = 28 for the default packet, and two bytes that are
  // not checked on reading: ffff passes here as well as zeros.
  const bytes record = hex("001c ffff") + packet_on(8);
  // The empty record between the two whole ones is skipped and delivers nothing, so with the
  // record sent byte by byte three packets are expected.
  peer.send(record + hex("0000 0000") + record);
  for (const uint8_t& byte : record) {
    peer.send({&byte, 1});
    ASSERT_OK(zuvo_gmac_enable_rx(true));  // parks the reader in the middle of the record
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(next_delivery().packet, packet_on(8));
  EXPECT_OK(send(packet_on(9)));
  // The transport word was switched on above, yet the record holds only its prefix and the packet.
  EXPECT_EQ(peer.receive(), hex("001c 0000") + packet_on(9));
}

TEST_F(gmac, the_end_of_a_stream_and_an_oversized_record_are_one_reset_each) {
  start(gmac_transport::tcp);
  test_socket listener{socket_type::tcp};
  ASSERT_OK(open());
  // The peer's port is bound but does not listen yet, so the connection is refused, and that
  // closes the socket on this side.
  EXPECT_EQ(zuvo_vgmac_connect_zarko_sock(listener.port(), ZUVO_AF_INET, "127.0.0.1"),
            ZUVO_ERR_FAILURE);
  EXPECT_FALSE(zuvo_vgmac_zarko_sock_is_open());

  listener.listen();
  for (const int round : {1, 2}) {
    ASSERT_OK(open());
    connect(listener.port(), gmac_cipher::none);
    test_socket peer = listener.accept();
    // The first round promises 16 bytes, sends one and ends the stream. The second announces
    // 0x061D = 1,565 bytes, one more than the longest packet.
    peer.send(round == 1 ? hex("0010 0000 08") : hex("061d 0000"));
    if (round == 1) peer.close();
    EXPECT_TRUE(wait_until([&] { return received->errors >= round; }));
    EXPECT_FALSE(zuvo_vgmac_zarko_sock_is_open());
    EXPECT_OK(zuvo_vgmac_close_zarko_sock());
    // The wait above accepts any count from `round` up; after the close it has to be exact, so a
    // second report of the same reset would show.
    EXPECT_EQ(received->errors, round);
  }
}

TEST_F(gmac, a_close_frees_a_sender_that_the_peer_does_not_read_from) {
  start(gmac_transport::tcp);
  test_socket listener{socket_type::tcp};
  listener.listen();
  ASSERT_OK(open());
  connect(listener.port(), gmac_cipher::none);
  std::atomic<int> sent = 0;
  // Sends until a packet reports no bytes on the wire. The peer never reads, so the buffers fill
  // up and a send blocks.
  auto sending = std::async(std::launch::async, [&] {
    for (uint32_t wire_bytes = 1; wire_bytes != 0; ++sent)
      send(packet_on(2, bytes(1400)), &wire_bytes);
  });
  int polls_without_progress = 0, last = 0;
  EXPECT_TRUE(wait_until([&] {
    polls_without_progress =
        std::exchange(last, sent) == last && last > 0 ? polls_without_progress + 1 : 0;
    return polls_without_progress == 20;
  }));
  EXPECT_OK(zuvo_vgmac_close_zarko_sock());
  EXPECT_EQ(sending.wait_for(patience), std::future_status::ready);
  // A close from this side is not reported to the owner as an error.
  EXPECT_EQ(received->errors, 0);
}

TEST_F(gmac, a_given_address_selects_its_interface) {
  start(gmac_transport::udp, role::host);
  EXPECT_OK(vgmac_select_interface("127.0.0.1"));
  EXPECT_EQ(env_string("zarko.ip_address"), "127.0.0.1");
  EXPECT_EQ(env_string("zarko.subnet_mask"), "255.0.0.0");
  EXPECT_OK(open());
  EXPECT_TRUE(log_contains("Zarko socket has been bound to local IP 127.0.0.1 [UDP] port"));
  // Without an address one is chosen, and the log line has to name the same address that was
  // stored in the settings.
  EXPECT_OK(vgmac_select_interface(std::nullopt));
  EXPECT_TRUE(log_contains("Selected interface address: " + env_string("zarko.ip_address")));
}

TEST_F(gmac, the_packet_filter_learns_of_the_port_and_is_heard) {
  // Once loaded, a library is found by its name alone.
  const platform::shared_library filter{build_path("tests/filter/pth_filter.so")};
  ASSERT_TRUE(filter) << filter.error();
  // Comes after the filter is loaded, so that the library can be found when the GMAC looks for it.
  start(gmac_transport::udp);
  ASSERT_TRUE(zuvo_vgmac_pth_filter_present());
  // Static, because the callback is a plain function and its lambda cannot capture a local.
  static std::pair<void*, uint32_t> notified;
  // Set before open(), since the filter notifies from inside the registration of the port.
  zuvo_vgmac_set_pth_notify_cback([](void* owner, uint32_t number) {
    notified = {owner, number};
    return ZUVO_SUCCESS;
  });
  ASSERT_OK(open());
  // open() passes a gmac pointer as the owner, while `this` is the test's derived class here,
  // hence the cast. The number is the one that the test filter always gives.
  EXPECT_EQ(notified, (std::pair<void*, uint32_t>{static_cast<gmac*>(this), 0x1234}));
  EXPECT_TRUE(log_contains("PTH_FILTER :test filter watches 127.0.0.1:" + std::to_string(port)));
  EXPECT_OK(zuvo_vgmac_close_zarko_sock());
  EXPECT_TRUE(log_contains("test filter lets go"));
}

}  // namespace
}  // namespace zarko::test
