// The whole transport between two processes, one in each role. The test is the client.
#include <future>

#include "runtime/device.h"
#include "runtime/immortal.h"
#include "testbed/session/media_end.h"
#include "tests/support/allocations.h"
#include "transport/control/control_channels.h"
#include "transport/media/control_block.h"
#include "transport/vgmac/vgmac.h"

namespace zarko::test {
namespace {

using testbed::udp_relay;

constexpr auto vchan = ZUVO_ZARKO_DATA_MEDIA_CHAN_VCHAN;
constexpr auto uvchan = ZUVO_ZARKO_DATA_MEDIA_CHAN_UVCHAN;
constexpr auto user_left = eZUVO_DISCONNECT_CAUSE{0x301};
const std::string over_tcp = "zarko.enable_zarko_over_tcp=1";

// The one user of hdc, which connects on construction.
class hdc_user {
 public:
  hdc_user() {
    EXPECT_OK(zuvo_mgmt_hdc_connect(ZUVO_MGMT_HDC_USER_KMP, 0, [](uint32_t, uint32_t event) {
      events->put_beyond_capacity(event);
    }));
    EXPECT_EQ(next_event(), ZUVO_MGMT_HDC_EVENT_OPEN);
  }

  void send(const bytes& apdu) {
    uint32_t sent = 0;
    EXPECT_OK(zuvo_mgmt_hdc_send(ZUVO_MGMT_HDC_USER_KMP, 0, apdu, sent));
  }

  bytes receive() {
    if (next_event() != ZUVO_MGMT_HDC_EVENT_RX_DATA) return {};
    bytes apdu(hdc_largest_apdu);
    uint32_t copied = 0;
    uint32_t remaining = 0;
    EXPECT_OK(zuvo_mgmt_hdc_receive(ZUVO_MGMT_HDC_USER_KMP, 0, apdu, copied, remaining));
    apdu.resize(copied);
    return apdu;
  }

  bool has_more() const { return events->size() > 0; }

 private:
  static uint32_t next_event() { return events->get(2 * patience.count()).value_or(0); }

  static inline immortal<sZUVO_RTOS_QUEUE<uint32_t>> events{"hdc_user", 64u};
};

// Both ends send all of these at the same time.
void exchange_apdus(hdc_user& hdc, uint32_t our_seed, uint32_t their_seed) {
  const std::vector<size_t> sizes{1, 1092, hdc_largest_apdu, 7, 4000, 1093, 65'536, 2};
  const auto sender = std::async(std::launch::async, [&] {
    for (const size_t size : sizes) hdc.send(random_bytes(size, our_seed++));
  });
  for (const size_t size : sizes)
    ASSERT_TRUE(hdc.receive() == random_bytes(size, their_seed++)) << size;
}

void expect_peer_bye(media_end& end) {
  const media_event closed = end.next_event(4 * patience);
  EXPECT_EQ(closed.event, ZUVO_ZARKO_DATA_EVENT_CLOSED);
  EXPECT_EQ(closed.cause, user_left);
}

void hang_up(media_end& end) {
  ASSERT_OK(zuvo_mgmt_zarko_data_reset(0, user_left));
  const media_event closed = end.next_event();
  EXPECT_EQ(closed.event, ZUVO_ZARKO_DATA_EVENT_CLOSED);
  EXPECT_EQ(closed.cause, std::nullopt);
}

void expect_nothing_held(uint32_t relay_sockets = 0) {
  EXPECT_TRUE(wait_until(zuvo_desc_all_free));
  EXPECT_TRUE(wait_until([&] { return open_socket_count() == relay_sockets; }));
}

// A client that has opened its session with the named PEER.
struct client_session {
  client_session(const std::string& peer, const media_settings& settings,
                 udp_relay* relay = nullptr)
      : host(start_peer(peer, settings)), end(role::client, settings) {
    end.start();
    end.connect(host, enable_every_channel, relay);
  }

  void finish() {
    hang_up(end);
    EXPECT_EQ(host.wait(), 0);
  }

  process host;
  media_end end;
};

struct host_session : media_end {
  explicit host_session(const media_settings& settings) : media_end(role::host, settings) {
    start();
    accept();
  }
};

template <typename Case>
std::string name_of(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// ---- Every way to connect

PEER(apdu_host) {
  host_session end{args};
  hdc_user hdc;
  exchange_apdus(hdc, 200, 100);
  say("received");
  expect_peer_bye(end);
  EXPECT_FALSE(hdc.has_more());
}

struct connection_case {
  std::string name;
  media_settings settings;
  std::string cipher_in_log;
};

std::vector<connection_case> connection_cases() {
  const connection_case paths[]{{"udp4", {}}, {"udp6", {"ipv6"}}, {"tcp", {over_tcp}}};
  const connection_case ciphers[]{
      {"aes128", {}, "AES-GCM-128"},
      {"salsa",
       {"zarko.enable_aes_128_gcm=0", "zarko.enable_salsa20_256_round12=1"},
       "SALSA_12_256"},
      {"aes256", {"zarko.enable_aes_128_gcm=0"}, "AES-GCM-256"}};
  std::vector<connection_case> cases{{"smallest_mtu", {"zarko.mtu_size=500"}, "AES-GCM-128"},
                                     {"largest_mtu_and_port_of_the_system",
                                      {"zarko.mtu_size=1500", "zarko.client_use_os_udpport=1"},
                                      "AES-GCM-128"}};
  for (const connection_case& path : paths) {
    for (connection_case each : ciphers) {
      each.name = path.name + "_" + each.name;
      each.settings.insert(each.settings.end(), path.settings.begin(), path.settings.end());
      cases.push_back(each);
    }
  }
  return cases;
}

class media_connection : public testing::TestWithParam<connection_case> {};

TEST_P(media_connection, carries_apdus_both_ways_and_closes) {
  client_session session{"apdu_host", GetParam().settings};
  EXPECT_TRUE(log_contains("Setting encryption to " + GetParam().cipher_in_log));
  hdc_user hdc;
  exchange_apdus(hdc, 100, 200);
  ASSERT_EQ(session.host.hear(), "received");
  session.finish();
  expect_nothing_held();
}

INSTANTIATE_TEST_SUITE_P(, media_connection, testing::ValuesIn(connection_cases()),
                         name_of<connection_case>);

// ---- A bad network

struct setting_case {
  std::string name;
  std::string setting;
};

class media_recovery : public testing::TestWithParam<setting_case> {
 protected:
  const media_settings settings{GetParam().setting, full_bandwidth};
};

// Each end answers the last source it heard, and so could have slipped past the relay.
void expect_relayed(const udp_relay& relay, udp_relay::direction way, uint64_t at_least) {
  const testbed::relay_counts counts = relay.counts(way);
  EXPECT_GE(counts.forwarded, at_least);
  EXPECT_GT(counts.lost, 0u);
  EXPECT_GT(counts.duplicated, 0u);
  EXPECT_GT(counts.reordered, 0u);
}

TEST_P(media_recovery, apdus_arrive_once_in_order_and_intact) {
  udp_relay relay{1};
  client_session session{"apdu_host", settings, &relay};
  hdc_user hdc;
  relay.impair({.loss = 0.04, .duplicates = 0.05, .reordering = 0.04, .delay = 2ms});
  exchange_apdus(hdc, 100, 200);
  ASSERT_EQ(session.host.hear(2 * patience), "received");

  relay.impair({});
  session.finish();
  EXPECT_FALSE(hdc.has_more());
  constexpr uint64_t segments = 190;
  expect_relayed(relay, udp_relay::to_server, segments);
  expect_relayed(relay, udp_relay::to_client, segments);
}

constexpr uint32_t wrap = 65'536;
constexpr uint32_t around_wrap = 120;

PEER(counting_host) {
  host_session end{args};
  channel_reader reader{vchan};
  for (uint32_t number = 0; number < wrap + around_wrap; ++number) {
    const auto packet = reader.next();
    ASSERT_TRUE(packet && packet->context == number) << number;
    ASSERT_EQ(packet->payload, bytes(8, static_cast<uint8_t>(number)));
  }
  say("received");
  expect_peer_bye(end);
  EXPECT_FALSE(reader.next(0ms));
}

// The network turns bad only as the wrap comes near, or getting there would take minutes.
TEST_P(media_recovery, order_holds_past_the_last_sequence_number) {
  udp_relay relay{2};
  client_session session{"counting_host", settings, &relay};
  for (uint32_t number = 0; number < wrap + around_wrap; ++number) {
    if (number == wrap - around_wrap)
      relay.impair({.loss = 0.05, .duplicates = 0.05, .reordering = 0.05});
    send_on(vchan, bytes(8, static_cast<uint8_t>(number)), number);
  }
  ASSERT_EQ(session.host.hear(2 * patience), "received");
  relay.impair({});
  session.finish();
  expect_relayed(relay, udp_relay::to_server, wrap);
}

INSTANTIATE_TEST_SUITE_P(, media_recovery,
                         testing::Values(setting_case{"selective", "zarko.enable_selective_ack=1"},
                                         setting_case{"go_back", "zarko.enable_selective_ack=0"}),
                         name_of<setting_case>);

// ---- Flow control

// More than the receive queue, the transmit queue and the window together.
constexpr int flood_packets = 300;
constexpr int answer_packets = 200;

bytes numbered_payload(int number) { return bytes(100, static_cast<uint8_t>(number)); }

// Gives up at the first failure, which is a hang-up's doing when the test has failed already.
void send_numbered(int count) {
  for (int number = 0; number < count && !testing::Test::HasFailure(); ++number)
    send_on(vchan, numbered_payload(number), number);
}

void expect_numbered(channel_reader& reader, int count) {
  for (int number = 0; number < count; ++number) {
    const auto packet = reader.next();
    ASSERT_TRUE(packet && packet->context == static_cast<uint64_t>(number)) << number;
    ASSERT_EQ(packet->payload, numbered_payload(number)) << number;
  }
}

// Floods the client, which reads nothing yet, while it reads what the client sends.
PEER(flooding_reader_host) {
  host_session end{args};
  channel_reader reader{vchan};
  const auto flood = std::async(std::launch::async, [] { send_numbered(flood_packets); });
  expect_numbered(reader, answer_packets);
  if (!testing::Test::HasFailure()) say("received");
  expect_peer_bye(end);
}

class media_flow_control : public testing::TestWithParam<setting_case> {
 protected:
  const media_settings settings{GetParam().setting, full_bandwidth};
};

// One channel carries both directions. While our receive queue is full the peer's data waits, but
// what its packets acknowledge of ours is taken, or our sending would wait for our own reader: an
// echo over there, which reads only as fast as it can send, would then stall both ends for good.
TEST_P(media_flow_control, a_full_receive_queue_holds_back_data_and_not_acknowledgements) {
  client_session session{"flooding_reader_host", settings};
  const int32_t handle = zuvo_zarko_data_get_chan_handle(vchan);
  ASSERT_TRUE(wait_until([&] { return zuvo_zarko_data_get_queue_status(handle).rx_free == 0; }));

  const auto sender = std::async(std::launch::async, [] { send_numbered(answer_packets); });
  const std::optional<std::string> heard = session.host.hear();
  if (heard != "received") {
    ADD_FAILURE() << "our sending stopped while our receive queue was full";
    return session.finish();  // which releases both senders
  }
  sender.wait();
  // The reader comes back: what was refused arrives again, in order.
  channel_reader reader{vchan};
  expect_numbered(reader, flood_packets);
  EXPECT_FALSE(reader.next(0ms));
  session.finish();
}

INSTANTIATE_TEST_SUITE_P(, media_flow_control,
                         testing::Values(setting_case{"selective", "zarko.enable_selective_ack=1"},
                                         setting_case{"go_back", "zarko.enable_selective_ack=0"}),
                         name_of<setting_case>);

// ---- Keeping alive

PEER(idle_host) {
  host_session end{args};
  end.activate();
  say("active");
  if (hear() == "expect loss") {
    EXPECT_EQ(end.next_event().event, ZUVO_ZARKO_DATA_EVENT_LOST);
    expect_nothing_held();
  }
}

// An idle end sends a PING every three seconds.
TEST(media_session, outlives_its_timeout_when_idle_and_is_lost_when_the_peer_falls_silent) {
  udp_relay relay{3};
  client_session session{"idle_host", {"zarko.session_timeout=6"}, &relay};
  session.end.activate();
  ASSERT_EQ(session.host.hear(), "active");
  EXPECT_EQ(session.end.next_event(7s).event, 0u);
  EXPECT_LT(zuvo_mgmt_zarko_data_get_chan_statistics().last_rtt_ms, 6000u);

  relay.cut(true);
  session.host.say("expect loss");
  EXPECT_EQ(session.end.next_event().event, ZUVO_ZARKO_DATA_EVENT_LOST);
  EXPECT_LT(zuvo_zarko_data_get_connection_quality(), 100u);
  EXPECT_EQ(session.host.wait(), 0);
  expect_nothing_held(2);
}

TEST(media_session, is_lost_at_once_when_a_tcp_peer_dies) {
  client_session session{"idle_host", {over_tcp, "zarko.session_timeout=1000"}};
  session.end.activate();
  ASSERT_EQ(session.host.hear(), "active");
  session.host.kill();
  EXPECT_EQ(session.end.next_event().event, ZUVO_ZARKO_DATA_EVENT_LOST);
  expect_nothing_held();
}

// ---- Pacing

PEER(draining_host) {
  host_session end{args};
  channel_reader reader{uvchan};
  while (end.next_event(0ms).event == 0) reader.next(10ms);
}

// A slow machine can only make the rate lower. The floor asks for all that the limit gives.
TEST(media_session, keeps_to_the_bandwidth_limit) {
  constexpr double limit_bytes_per_ms = 4000 / 8.0;
  udp_relay relay{4};
  client_session session{"draining_host",
                         {"zarko.device_bandwidth_limit=4000", "zarko.device_bandwidth_floor=4000"},
                         &relay};
  ASSERT_TRUE(wait_until([] {
    return zuvo_mgmt_zarko_data_get_statistics().active_bandwidth_mbps == limit_bytes_per_ms / 128;
  }));

  const uint64_t bytes_before = relay.counts(udp_relay::to_server).forwarded_bytes;
  const uint64_t start_ms = zuvo_rtos_clock_get_ms();
  for (int i = 0; i < 800; ++i) send_on(uvchan, bytes(1000));
  const uint64_t bytes_sent = relay.counts(udp_relay::to_server).forwarded_bytes - bytes_before;
  constexpr double burst_ms = 70;
  EXPECT_GT(bytes_sent, 500'000u);
  EXPECT_LE(bytes_sent, limit_bytes_per_ms * (zuvo_rtos_clock_get_ms() - start_ms + burst_ms));
  session.finish();
}

// ---- Allocation

constexpr int warm_up_packets = 300;

// On "vgmac_rx", and on the two threads whose names begin "mgmt_zarko_data".
void count_packet_thread_allocations() {
  start_counting_allocations({"vgmac_rx", "mgmt_zarko_data"});
}
constexpr int counted_packets = 3000;

PEER(counting_reader_host) {
  host_session end{args};
  channel_reader reader{vchan};
  for (int i = 0; i < warm_up_packets; ++i) ASSERT_TRUE(reader.next());
  count_packet_thread_allocations();
  for (int i = 0; i < counted_packets; ++i) ASSERT_TRUE(reader.next());
  say(std::to_string(stop_counting_allocations()));
  expect_peer_bye(end);
}

// Data one way and acknowledgements the other, over a network that loses, reorders and duplicates,
// so that retransmission and reordering take part. The test's threads may allocate.
TEST(media_session, moves_packets_without_allocating) {
  if (!can_count_allocations()) GTEST_SKIP() << "the sanitizer keeps operator new";
  udp_relay relay{5};
  client_session session{
      "counting_reader_host", {"zarko.enable_selective_ack=1", full_bandwidth}, &relay};
  for (int i = 0; i < warm_up_packets; ++i) send_on(vchan, bytes(1000));
  relay.impair({.loss = 0.02, .duplicates = 0.02, .reordering = 0.02});
  count_packet_thread_allocations();
  for (int i = 0; i < counted_packets; ++i) send_on(vchan, bytes(1000));
  const std::optional<std::string> host_allocations = session.host.hear(2 * patience);
  const uint64_t client_allocations = stop_counting_allocations();
  relay.impair({});
  EXPECT_EQ(host_allocations.value_or("no answer"), "0");
  EXPECT_EQ(client_allocations, 0u);
  expect_relayed(relay, udp_relay::to_server, counted_packets);
  session.finish();
}

// ---- What one packet carries

PEER(sizing_host) {
  host_session end{args};
  channel_reader reader{vchan};
  for (int k = 0; k < 2; ++k) {
    const std::optional<received_packet> packet = reader.next();
    say(packet ? to_hex(packet->payload) : "nothing");
  }
  expect_peer_bye(end);
}

struct payload_case {
  std::string name;
  media_settings settings;
  uint32_t largest;
};

// By hand, from the 1,564 bytes that a receiver reads (with the transport word over UDP, after the
// prefix over TCP): an encrypted payload is padded to 12 modulo 16, and the 16-byte protocol header
// goes before it. AES-GCM adds 16 + 2 + 2 of padding (always 2, for such a length) + 16, and
// Salsa20/12 16 + 4: so 1,500 and 1,516, with or without the word. Without a cipher, see the
// scripted peer.
std::vector<payload_case> payload_cases() {
  const media_settings salsa{"zarko.enable_aes_128_gcm=0", "zarko.enable_salsa20_256_round12=1"};
  const media_settings aes256{"zarko.enable_aes_128_gcm=0"};
  const std::string no_word = "zarko.enable_transport_hdr=0";
  const auto with = [](media_settings settings, const std::string& more) {
    settings.push_back(more);
    return settings;
  };
  return {
      {"aes128_udp", {no_word}, 1500},
      {"aes128_udp_word", {}, 1500},
      {"aes128_tcp", {over_tcp}, 1500},
      {"aes256_udp", with(aes256, no_word), 1500},
      {"aes256_udp_word", aes256, 1500},
      {"aes256_tcp", with(aes256, over_tcp), 1500},
      {"salsa_udp", with(salsa, no_word), 1516},
      {"salsa_udp_word", salsa, 1516},
      {"salsa_tcp", with(salsa, over_tcp), 1516},
  };
}

class media_payload : public testing::TestWithParam<payload_case> {};

// The longest payload reaches the peer; one byte more is refused where it is handed over, so the
// packet after it takes the next sequence number and nothing waits to be sent again.
TEST_P(media_payload, the_longest_is_carried_and_one_byte_more_is_refused_at_once) {
  const uint32_t largest = GetParam().largest;
  client_session session{"sizing_host", GetParam().settings};
  const int32_t handle = zuvo_zarko_data_get_chan_handle(vchan);
  EXPECT_EQ(zuvo_zarko_data_get_largest_payload(handle), largest);

  const bytes longest = random_bytes(largest, 1);
  send_on(vchan, longest);
  EXPECT_EQ(session.host.hear(), to_hex(longest));

  desc_ptr too_long = zuvo_desc_malloc(largest + 1);
  EXPECT_EQ(zuvo_zarko_data_send(handle, std::move(too_long), 0), ZUVO_ERR_INVALID_PARAM);
  EXPECT_TRUE(log_contains("zuvo_zarko_data_send: a packet of " + std::to_string(largest + 1) +
                           " bytes is longer than media channel 6 can carry (" +
                           std::to_string(largest) + " bytes); dropped"));

  const bytes after = random_bytes(6, 2);
  send_on(vchan, after);
  EXPECT_EQ(session.host.hear(), to_hex(after));
  const media_channel& chan = *initialized_cblk()->find_channel(vchan);
  EXPECT_EQ(chan.tx.next_seq_num, 2);
  EXPECT_TRUE(wait_until([&] { return zarko_data_list_retrans_size(chan.tx.retrans) == 0; }));
  session.finish();
}

INSTANTIATE_TEST_SUITE_P(, media_payload, testing::ValuesIn(payload_cases()),
                         name_of<payload_case>);

// With the AES-GCM ciphers struck from the negotiated record, both ends choose Salsa20/12.
record_edit salsa_only(bool strike_aes) {
  return [strike_aes](interop_ctxt& record) {
    enable_every_channel(record);
    if (!strike_aes) return;
    encryption_cap& ciphers = record.zarko_data_interop_ctxt.caps.cap_encryption;
    ciphers.aes_128_gcm.supported = ciphers.aes_256_gcm.supported = false;
  };
}

PEER(reconnecting_sizing_host) {
  media_end end{role::host, args};
  end.start();
  for (const bool salsa : {true, false}) {
    end.accept(salsa_only(salsa));
    channel_reader reader{vchan};
    const std::optional<received_packet> packet = reader.next();
    say(packet ? to_hex(packet->payload) : "nothing");
    expect_peer_bye(end);
  }
}

// The limit is each connection's own: after a session with Salsa20/12, one with AES-GCM carries 16
// bytes less, and refuses at once what the first would have carried.
TEST(media_session, a_new_connection_takes_the_longest_payload_of_its_own_cipher) {
  const media_settings settings{"zarko.enable_salsa20_256_round12=1"};
  process host = start_peer("reconnecting_sizing_host", settings);
  media_end end{role::client, settings};
  end.start();
  const int32_t handle = zuvo_zarko_data_get_chan_handle(vchan);
  for (const auto& [salsa, largest] : {std::pair{true, 1516u}, std::pair{false, 1500u}}) {
    SCOPED_TRACE(salsa ? "Salsa20/12" : "AES-GCM");
    end.connect(host, salsa_only(salsa));
    EXPECT_EQ(zuvo_zarko_data_get_largest_payload(handle), largest);
    EXPECT_EQ(zuvo_zarko_data_send(handle, zuvo_desc_malloc(largest + 1), 0),
              ZUVO_ERR_INVALID_PARAM);
    const bytes longest = random_bytes(largest, largest);
    send_on(vchan, longest);
    EXPECT_EQ(host.hear(), to_hex(longest));
    hang_up(end);
  }
  EXPECT_EQ(host.wait(), 0);
}

// ---- Again and again

constexpr int rounds = 4;

// Nobody reads, so queues and lists are full and a sender is waiting when the end comes. Each end
// floods a channel of its own.
std::future<void> flood() {
  const auto channel = zuvo_device_is_client ? ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_OHCI : vchan;
  return std::async(std::launch::async, [channel] {
    for (int i = 0; i < 400; ++i) send_on(channel, bytes(1000));
  });
}

// Over TCP a BYE would wait behind the flood, so there the ends speak version 1, which has none.
bool says_bye(const media_settings& settings) { return settings.front() != over_tcp; }

record_edit edit_for(const media_settings& settings) {
  return [version_2 = says_bye(settings)](interop_ctxt& record) {
    enable_every_channel(record);
    record.zarko_data_interop_ctxt.ext_encodings.supported = version_2;
  };
}

void cancel(media_end& end) {
  ASSERT_OK(zuvo_mgmt_zarko_data_reset(0, user_left));
  eZUVO_ZARKO_DATA_EVENT event = end.next_event().event;
  if (event == ZUVO_ZARKO_DATA_EVENT_LOST) event = end.next_event().event;  // the peer was quicker
  EXPECT_EQ(event, ZUVO_ZARKO_DATA_EVENT_RESET);
}

PEER(repeating_host) {
  media_end end{role::host, args};
  end.start();
  for (int round = 0; round < rounds; ++round) {
    end.accept(edit_for(args));
    ASSERT_EQ(hear(), "open");
    const auto sender = flood();
    ASSERT_EQ(hear(), "ended");
    says_bye(args) ? expect_peer_bye(end) : cancel(end);
  }
  end.prepare();
  cancel(end);
  expect_nothing_held();
}

class media_repetition : public testing::TestWithParam<setting_case> {};

TEST_P(media_repetition, leaves_no_descriptor_and_no_socket) {
  const media_settings settings{GetParam().setting, full_bandwidth};
  process host = start_peer("repeating_host", settings);
  media_end end{role::client, settings};
  end.start();
  const int32_t handle = zuvo_zarko_data_get_chan_handle(vchan);
  for (int round = 0; round < rounds; ++round) {
    end.connect(host, edit_for(settings));
    host.say("open");
    const auto sender = flood();
    EXPECT_TRUE(wait_until([&] { return zuvo_zarko_data_get_queue_status(handle).rx_free == 0; }));
    says_bye(settings) ? hang_up(end) : cancel(end);
    host.say("ended");
    sender.wait();

    // Cancelled before open, or after it: nobody listens on that port.
    const media_offer own = end.prepare();
    if (round % 2) end.open({static_cast<uint16_t>(own.port + ports_in_block / 2), own.ciphers});
    cancel(end);
    expect_nothing_held();
  }
  EXPECT_EQ(host.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(, media_repetition,
                         testing::Values(setting_case{"udp", "zarko.enable_zarko_over_tcp=0"},
                                         setting_case{"tcp", over_tcp}),
                         name_of<setting_case>);

}  // namespace
}  // namespace zarko::test
