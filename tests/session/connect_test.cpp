// Whole sessions, from the host application's connect to its disconnect.
#include "pri/pri.h"
#include "runtime/desc.h"
#include "testbed/session/config.h"
#include "testbed/session/session.h"
#include "tests/support/sockets.h"
#include "transport/socket/socket.h"

namespace zarko::test {
namespace {

using testbed::connect_result;
using testbed::tag_kind;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char aes_128[] = "zarko.enable_aes_128_gcm";
constexpr char aes_256[] = "zarko.enable_aes_256_gcm";
constexpr char salsa[] = "zarko.enable_salsa20_256_round12";

std::string ask(session& running, const char* question) {
  running.server().say(question);
  return running.server().hear().value_or("no answer");
}

std::string ending(uint32_t event, uint32_t cause) {
  return std::to_string(event) + " " + std::to_string(cause);
}

// The key that switches on the one cipher that was negotiated.
std::string cipher_in_use() {
  const auto ciphers = negotiated_capabilities(0).zarko_data_interop_ctxt.caps.cap_encryption;
  return std::string{ciphers.aes_128_gcm.supported ? aes_128 : ""} +
         (ciphers.aes_256_gcm.supported ? aes_256 : "") +
         (ciphers.salsa20_256_round12.supported ? salsa : "");
}

std::string with_host(const std::string& target, const std::string& host) {
  return host + target.substr(target.find(':'));
}

void expect_orderly_disconnect(session& running) {
  ASSERT_EQ(ask(running, "active?"), "active");
  running.host().disconnect();
  EXPECT_EQ(running.host().next_result(),
            (connect_result{false, RMQCONNECT_SERVER_DISCONNECTED_MANUAL_LOGOUT}));
  EXPECT_EQ(ask(running, "end?"), ending(ZUVO_MGMT_SYS_SESS_EVENT_CLOSED, 0x300));
  EXPECT_EQ(running.server().wait(), 0);
}

// The media socket is opened as the connect starts, before signalling, and a refusal must close it
// again and give back the buffer that waits on it.
void expect_refusal(session& running, const std::string& target, uint32_t code) {
  const uint32_t large_free = zuvo_desc_free_count_get(ZUVO_DESC_TYPE_LARGE);
  running.host().connect(target);
  EXPECT_EQ(running.host().next_result(), (connect_result{false, code}));
  EXPECT_TRUE(wait_until([&] {
    return open_socket_count() == 0 && zuvo_desc_free_count_get(ZUVO_DESC_TYPE_LARGE) == large_free;
  })) << open_socket_count()
      << " sockets open";
}

class each_cipher : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(each_cipher, connects_and_disconnects_in_order) {
  const auto [cipher, over_tcp] = GetParam();
  testbed::key_settings both{{"zarko.enable_zarko_over_tcp", over_tcp ? "1" : "0"}};
  testbed::key_settings one_cipher = both;
  for (const std::string key : {aes_128, aes_256, salsa})
    one_cipher[key] = key == cipher ? "1" : "0";

  session running{{.server = {.settings = both}, .client_settings = one_cipher}};
  ASSERT_TRUE(running.connect());
  EXPECT_EQ(cipher_in_use(), cipher);
  const auto transport = negotiated_capabilities(0).zarko_data_interop_ctxt;
  EXPECT_EQ(transport.caps.cap_encapsulation.enable_tcp_encapsulation, over_tcp);
  expect_orderly_disconnect(running);
}

INSTANTIATE_TEST_SUITE_P(connect, each_cipher,
                         ::testing::Combine(::testing::Values(aes_128, aes_256, salsa),
                                            ::testing::Bool()),
                         [](const auto& tried) {
                           return std::get<0>(tried.param) + sizeof "zarko.enable" +
                                  std::string{std::get<1>(tried.param) ? "_tcp" : "_udp"};
                         });

// The test server offers Salsa20/12 as well, as the protocol's defaults have it.
class by_default : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(by_default, a_session_uses_aes_gcm_unless_the_client_offers_salsa) {
  const auto [salsa_setting, cipher] = GetParam();
  testbed::key_settings client;
  if (salsa_setting) client[salsa] = salsa_setting;
  session running{{.client_settings = client}};
  ASSERT_TRUE(running.connect());
  EXPECT_EQ(cipher_in_use(), cipher);
  expect_orderly_disconnect(running);
}

INSTANTIATE_TEST_SUITE_P(connect, by_default,
                         ::testing::Values(std::pair{nullptr, aes_128}, std::pair{"1", salsa}),
                         [](const auto& tried) {
                           return std::string{tried.param.first ? "salsa_offered" : "as_set"};
                         });

TEST(connect, by_host_name_closes_tls_and_logs_no_secret) {
  session running;
  running.host().connect(with_host(running.target(), "localhost"));
  ASSERT_EQ(running.host().next_result(), (connect_result{true, RMQCONNECT_SUCCESS}));
  EXPECT_TRUE(wait_until([] { return open_socket_count() == 1; }));  // the media socket

  const auto keys = zuvo_pri_ctxt_get(0)->local_interop_ctxt.zarko_data_interop_ctxt.caps;
  const std::string id = to_hex(zuvo_pri_ctxt_get(0)->session_id);
  expect_orderly_disconnect(running);

  const std::string tag = running.target().substr(running.target().find(';') + 1);
  ASSERT_TRUE(log_contains("Session teardown completed."));
  for (const std::string& secret :
       {tag.substr(4, 12), tag.substr(92), id, to_hex(keys.cap_encryption.aes_128_gcm.data.key)}) {
    EXPECT_THAT(log_text(), Not(HasSubstr(secret)));
  }
}

TEST(connect, over_ipv6_and_then_over_ipv4) {
  if (!std::filesystem::exists("/proc/net/if_inet6") ||
      read_file("/proc/net/if_inet6").find(std::string(31, '0') + "1") == std::string::npos) {
    GTEST_SKIP() << "this machine has no IPv6 loopback";
  }
  session running;
  for (const char* address : {"::1", "127.0.0.1"}) {
    running.replace_server({.address = address});
    ASSERT_TRUE(running.connect()) << address;
    expect_orderly_disconnect(running);
  }
}

TEST(connect, on_the_legacy_road_only_with_a_tag_that_names_no_certificate) {
  session running{{.legacy_material = true}};
  for (const tag_kind tag : {tag_kind::plain, tag_kind::legacy_session}) {
    SCOPED_TRACE(static_cast<int>(tag));
    running.replace_server({.settings = {{"zarko.ssl_cert_type", "3"}}, .tag = tag});
    ASSERT_TRUE(running.connect());
    EXPECT_EQ(zuvo_pri_ctxt_get(0)->local_interop_ctxt.udp_key_scramble.scrambling_enabled,
              tag != tag_kind::plain);
    expect_orderly_disconnect(running);
  }
  // Anyone may hold the legacy key, so a thumbprint of the legacy certificate vouches for no one.
  running.replace_server({.settings = {{"zarko.ssl_cert_type", "3"}}, .tag = tag_kind::session});
  expect_refusal(running, running.target(), RMQCONNECT_FAILURE);
  running.replace_server();
  ASSERT_TRUE(running.connect());
  expect_orderly_disconnect(running);
}

// Without the legacy files a tag that calls for a legacy connection fails on this side, before
// anything goes out; the code is the protocol's, and the log says what is missing here.
TEST(connect, without_the_legacy_files_says_so_in_the_log) {
  session running{{.server = {.tag = tag_kind::legacy_session}}};
  expect_refusal(running, running.target(), RMQCONNECT_CONNECTION_LOST);
  EXPECT_TRUE(log_contains("legacy_cert.pem; there can be no legacy connection without it"));
  EXPECT_TRUE(log_contains("the session ends here, before connecting"));
}

// The legacy root decides which servers the client takes for legacy ones. Put in place by another
// user, or left for others to write, it is refused, and the connect goes as it does without the
// file; the same root of this user or root, that all may read, is the administrator's choice and
// is taken. A legacy root once taken stays, so that case comes last.
TEST(connect, under_a_legacy_root_only_when_no_other_user_could_have_written_it) {
  const testbed::legacy_material others = testbed::make_legacy_material();
  const server_setup under_others{.settings = {{"zarko.ssl_cert_type", "3"}},
                                  .tag = tag_kind::plain,
                                  .prepare_root = [&](const std::filesystem::path& server_root) {
                                    testbed::install_legacy_material(
                                        others, testbed::product_folder(server_root));
                                  }};
  session running{{.server = under_others, .legacy_material = true}};
  const std::filesystem::path root_file = testbed::product_folder() / "legacy_root.pem";
  std::filesystem::remove(root_file);
  expect_refusal(running, running.target(), RMQCONNECT_FAILURE);
  EXPECT_TRUE(log_contains("legacy_root.pem; there can be no legacy connection without it"));

  for (const file_fault& fault : file_faults()) {
    SCOPED_TRACE(fault.what);
    running.replace_server(under_others);
    write_file(root_file, others.root.certificate_pem());
    if (!give_fault(root_file, fault)) continue;
    expect_refusal(running, running.target(), RMQCONNECT_FAILURE);
    EXPECT_TRUE(log_contains("key_file: " + refusal_of(root_file, fault)));
    if (HasFailure()) return;  // each case after would wait out its time as well
  }

  running.replace_server(under_others);
  write_file(root_file, others.root.certificate_pem());
  ASSERT_TRUE(running.connect());
  expect_orderly_disconnect(running);
}

// A version-1 tag cut short cannot be read; it is refused before any connection is opened, where
// the whole tag, with or without the magic, connects.
TEST(connect, refuses_a_cut_session_tag_before_connecting) {
  session running{{.legacy_material = true}};
  const std::string tag = running.target().substr(running.target().find(';') + 1);
  ASSERT_EQ(tag.size(), 104u);
  test_socket listener{socket_type::tcp};
  listener.listen();
  for (const size_t length : {4u, 60u, 103u}) {
    SCOPED_TRACE(length);
    running.host().connect("127.0.0.1:" + std::to_string(listener.port()) + ";" +
                           tag.substr(0, length));
    EXPECT_EQ(running.host().next_result(), (connect_result{false, RMQCONNECT_FAILURE}));
    EXPECT_FALSE(listener.readable(std::chrono::milliseconds{0}));
  }
  EXPECT_TRUE(log_contains("cut short"));
  ASSERT_TRUE(running.connect());
  expect_orderly_disconnect(running);
  running.replace_server(
      {.settings = {{"zarko.ssl_cert_type", "3"}}, .tag = tag_kind::legacy_session});
  ASSERT_TRUE(running.connect());
  expect_orderly_disconnect(running);
}

TEST(connect, not_to_a_legacy_server_when_the_host_application_is_strict) {
  session running{{.server = {.settings = {{"zarko.ssl_cert_type", "3"}}, .tag = tag_kind::plain},
                   .host = {.security_setting = 2},
                   .legacy_material = true}};
  expect_refusal(running, running.target(), RMQCONNECT_CERTIFICATE_REJECTED_LEGACY);
}

TEST(connect, again_after_each_way_of_failing) {
  session running;
  expect_refusal(running, with_host(running.target(), "no such name"),
                 RMQCONNECT_HOSTNAME_NOT_RESOLVABLE);
  expect_refusal(running, "127.0.0.1:" + std::to_string(free_port()), RMQCONNECT_CONNECTION_LOST);

  // A tag that was issued for another server's certificate.
  const std::string other_tag = running.target().substr(running.target().find(';'));
  running.replace_server();
  expect_refusal(running, running.target().substr(0, running.target().find(';')) + other_tag,
                 RMQCONNECT_FAILURE);

  running.replace_server({.settings = {{aes_128, "0"}, {aes_256, "0"}}});
  expect_refusal(running, running.target(), RMQCONNECT_ENCRYPTION_MISMATCH);

  running.replace_server();
  ASSERT_TRUE(running.connect());
  expect_orderly_disconnect(running);
}

TEST(connect, to_one_server_after_another) {
  session running{{.client_settings = {{"zarko.session_timeout", "3"}}}};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(running.connect());
    ASSERT_EQ(ask(running, "active?"), "active");
    const bool dies = round % 2 == 0;
    if (dies) {
      running.server().kill();
    } else {
      running.server().say("disconnect 0x102");
    }
    EXPECT_EQ(running.host().next_result(),
              (connect_result{false, dies ? RMQCONNECT_CONNECTION_LOST
                                          : RMQCONNECT_SERVER_DISCONNECTED_EXPIRED}));
    running.replace_server();
  }
  ASSERT_TRUE(running.connect());
  expect_orderly_disconnect(running);
  EXPECT_TRUE(wait_until([] { return open_socket_count() == 0; }));
}

TEST(connect, through_a_relay_that_loses_packets) {
  session running{{.relay_seed = 6}};
  running.relay().impair({.loss = 0.1, .duplicates = 0.1, .reordering = 0.1});
  ASSERT_TRUE(running.connect());
  EXPECT_GT(running.relay().counts(testbed::udp_relay::to_server).forwarded, 0u);
  EXPECT_GT(running.relay().counts(testbed::udp_relay::to_client).forwarded, 0u);
  running.relay().impair({});
  EXPECT_TRUE(running.finish());
}

// The media cannot get through, so the connect goes on retrying until the user gives up on it.
TEST(connect, given_up_by_the_user_while_the_media_cannot_get_through) {
  session running{{.relay_seed = 7}};
  running.relay().cut(true);
  running.start_connect();
  ASSERT_TRUE(log_contains("SIGNALING_CHANNEL: transition 3 into OPEN_ZARKO"));
  running.host().disconnect();
  EXPECT_EQ(running.host().next_result(),
            (connect_result{false, RMQCONNECT_SERVER_DISCONNECTED_MANUAL_LOGOUT}));
  EXPECT_EQ(running.host().state().results.size(), 1u);
}

PEER(server_with_a_part) {
  struct talking_part : testbed::server_part {
    void configure(testbed::key_settings& settings) override { settings["zarko.mtu_size"] = "900"; }
    void session_active() override { say("active"); }
    void session_ended() override { say("ended"); }
  };
  EXPECT_TRUE(start_server(args, {std::make_shared<talking_part>()})->wait_for_end());
}

TEST(connect, tells_the_servers_parts) {
  session running{{.server = {.script = "server_with_a_part"}}};
  ASSERT_TRUE(running.connect());
  EXPECT_EQ(negotiated_capabilities(0).zarko_data_interop_ctxt.caps.cap_mtu_size.mtu_size, 900u);
  EXPECT_EQ(running.server().hear(), "active");
  running.host().disconnect();
  EXPECT_EQ(running.server().hear(), "ended");
  EXPECT_EQ(running.server().wait(), 0);
}

TEST(connect, between_the_two_programs) {
  const std::string port = std::to_string(free_port());
  process server{{build_path("bin/zarko-test-server"), "--set", "zarko.tcpport=" + port, "--set",
                  "zarko.udpport=" + port}};
  const std::string target = server.hear().value_or("");
  ASSERT_THAT(target, ::testing::MatchesRegex("127\\.0\\.0\\.1:" + port + ";SCS1.{100}"));

  const run_result host =
      run({build_path("bin/zarko-host"), target, "--headless", "--seconds", "1"});
  EXPECT_EQ(host.exit_code, 0);
  EXPECT_THAT(host.output, HasSubstr("connect: SUCCESS\n"));
  EXPECT_EQ(server.hear(), "connected");
  EXPECT_EQ(server.hear(), "ended: device:OSD: manual user disconnect");
  EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace zarko::test
