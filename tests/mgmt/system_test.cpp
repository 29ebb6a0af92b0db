// Start-up, exit, and what a connect request leaves in the session context.
#include "crypto/interface/crypto_interface.h"
#include "mgmt/system/settings.h"
#include "mgmt/system/target.h"
#include "tests/mgmt/stack.h"

namespace zarko::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

TEST(target, is_split_into_host_port_and_tag) {
  const std::string longest_tag(127, 't');
  const struct {
    std::string text;
    const char* host;
    std::optional<uint16_t> port;
    std::optional<std::string> tag;
    bool bracketed = false;
  } cases[] = {
      {"desk", "desk"},
      {"desk:4172;tag", "desk", 4172, "tag"},
      {"10.0.0.1:65535", "10.0.0.1", 65535},
      {"desk;ssig:00-11", "desk", {}, "ssig:00-11"},
      {"desk:1;a;b:2", "desk", 1, "a;b:2"},
      {"desk:http", "desk", 0},
      {"desk:80x", "desk", 80},
      {"desk;" + longest_tag, "desk", {}, longest_tag},
      {"[fe80::1]", "fe80::1", {}, {}, true},
      {"[::1]:5000;a:b", "::1", 5000, "a:b", true},
      {"[::1];a:b", "::1", {}, "a:b", true},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.text);
    const auto target = parse_target(expected.text);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->host, expected.host);
    EXPECT_EQ(target->port_text ? std::optional{target->port} : std::nullopt, expected.port);
    EXPECT_EQ(target->tag, expected.tag);
    EXPECT_EQ(target->bracketed, expected.bracketed);
  }
}

TEST(target, is_refused_rather_than_cut) {
  const std::string refused[] = {"[::1", "desk:65536", "desk:99999999999999999999",
                                 "desk;" + std::string(128, 't'), std::string(256, 'h')};
  for (const std::string& text : refused) EXPECT_FALSE(parse_target(text)) << text;
  EXPECT_EQ(parse_target(std::string(251, 'h') + ":4172").value().port, 4172);
}

TEST_F(stack, a_connect_fills_the_session_context) {
  start();
  ASSERT_OK(
      zuvo_zarko_connect({"[::1]:5000;tag", "desk.example", "broker.example", hex("010203")}));
  {
    const auto ctxt = zuvo_pri_ctxt_get(0);
    EXPECT_EQ(std::tie(ctxt->peer_address, ctxt->ssig_tcp_port, ctxt->session_tag,
                       ctxt->server_name, ctxt->broker_name, ctxt->certificate_name),
              std::tuple("::1", 5000, "tag", "desk.example", "broker.example", "::1"));
    EXPECT_EQ(ctxt->broker_digest, hex("010203"));
    EXPECT_EQ(zuvo_ip_mode, ip_mode::ipv6);
  }
  zuvo_zarko_disconnect();
  outcome();
  ASSERT_OK(zuvo_zarko_connect({.target = "desk", .target_fqdn = "desk.example"}));
  EXPECT_EQ(zuvo_pri_ctxt_get(0)->certificate_name, "desk.example");
  zuvo_zarko_disconnect();
  outcome();

  write_registry("[SOFTWARE\\Zentrivo\\Zarko]\nForceTunnel = 1\n");
  script().hold("ssig.open");
  ASSERT_OK(connect("desk"));
  const auto ctxt = zuvo_pri_ctxt_get(0);
  EXPECT_EQ(std::tie(ctxt->peer_address, ctxt->ssig_tcp_port, ctxt->session_tag),
            std::tuple("127.0.0.1", 4172, "pri0"));
  EXPECT_EQ(ctxt->certificate_name, "desk");  // the server's name, not the tunnel's
  EXPECT_THAT(ctxt->broker_digest, IsEmpty());
  EXPECT_EQ(zuvo_ip_mode, ip_mode::ipv4);
}

TEST_F(stack, a_connect_that_cannot_start_leaves_the_client_idle) {
  EXPECT_EQ(connect(), ZUVO_ERR_FAILURE);
  start();
  forget();
  // Each part would fit; the whole does not.
  EXPECT_EQ(connect(std::string(252, 'h') + ":4172"), ZUVO_ERR_INVALID_PARAM);
  EXPECT_TRUE(log_contains("target address has length 257 where 256 is the maximum"));
  EXPECT_NE(connect("desk;SCS1" + std::string(100, '!')), ZUVO_SUCCESS);
  EXPECT_THAT(script().calls(), IsEmpty());

  script().fail("data.prepare", ZUVO_ERR_NO_ROOM);
  EXPECT_EQ(connect(), ZUVO_ERR_NO_ROOM);
  EXPECT_OK(zuvo_zarko_disconnect());
  EXPECT_THAT(outcome(), IsEmpty());
  forget();
  connect_until_active();
}

// A request refused for a part that is too long says which part and its length; the host's own
// text is not repeated, since a tag may carry the session's masks. At the limits it is taken.
TEST_F(stack, a_refused_connect_says_which_part_was_wrong) {
  start();
  forget();
  const std::string too_long(max_address_length + 1, 'n');
  const struct {
    connect_request request;
    std::string line;
  } refused[] = {
      {{.target = "desk;" + std::string(128, 't')},
       "the tag has length 128 where 127 is the maximum"},
      {{.target = std::string(256, 'h')}, "the host has length 256 where 255 is the maximum"},
      {{.target = "desk", .server_name = too_long},
       "the server name has length 256 where 255 is the maximum"},
      {{.target = "desk", .broker_name = too_long},
       "the broker name has length 256 where 255 is the maximum"},
      {{.target = "desk", .target_fqdn = too_long},
       "the target's host name has length 256 where 255 is the maximum"},
      {{.target = "[::1;tag"}, "the target is malformed: it has a \"[\" without \"]\""},
      {{.target = "desk:65536"}, "the target is malformed: it has a port above 65535"},
  };
  for (const auto& tried : refused) {
    SCOPED_TRACE(tried.line);
    EXPECT_EQ(zuvo_zarko_connect(tried.request), ZUVO_ERR_INVALID_PARAM);
    EXPECT_THAT(log_so_far(), HasSubstr("zuvo_mgmt_sys_sess_connect: " + tried.line));
  }
  EXPECT_THAT(script().calls(), IsEmpty());

  const std::string longest(max_address_length, 'n');
  const std::string longest_tag(max_session_tag_length, 't');
  ASSERT_OK(zuvo_zarko_connect({.target = std::string(max_address_length, 'h'),
                                .server_name = longest,
                                .broker_name = longest,
                                .target_fqdn = longest}));
  EXPECT_EQ(zuvo_pri_ctxt_get(0)->server_name, longest);
  zuvo_zarko_disconnect();
  outcome();
  ASSERT_OK(connect("desk;" + longest_tag));
  EXPECT_EQ(zuvo_pri_ctxt_get(0)->session_tag, longest_tag);
}

TEST_F(stack, starts_once_in_order) {
  start();
  EXPECT_OK(zuvo_zarko_init(zarko_role::client, {}, {}, scripted_session::components()));
  EXPECT_THAT(script().calls(),
              ElementsAre("network.init", "ddc.init args", "usb.init args", "kmp.init args",
                          "img.init args", "hda.init args", "vchan.init args"));
  EXPECT_THAT(zuvo_pri_ctxt_get(0)->local_advertisement, testing::Not(IsEmpty()));
  for (const char* line : {"CPU supports SSE2 instructions", " 3.53.0.6a1d1a", "Boot-up complete",
                           "TOP-LEVEL INITIALIZATION: PASSED!"}) {
    EXPECT_TRUE(log_contains(line)) << line;
  }
}

TEST_F(stack, a_failed_start_is_returned_and_final) {
  script().fail("kmp.init", ZUVO_ERR_NO_MEMORY);
  EXPECT_EQ(try_start(zarko_role::client), ZUVO_ERR_FAILURE);
  EXPECT_EQ(script().calls().back(), "kmp.init args");
  EXPECT_TRUE(log_contains("]: zuvo_mgmt_kmp_init() failed - exiting!"));
  EXPECT_TRUE(log_contains("]: Failed mgmt_sys_zuvo_init_managers() - exiting!"));
  EXPECT_EQ(zuvo_zarko_init(zarko_role::client, {}, {}, scripted_session::components()),
            ZUVO_ERR_NOT_READY);
  EXPECT_OK(zuvo_zarko_exit());
}

TEST_F(stack, exit_ends_the_session_before_it_stops_anything) {
  start();
  connect_until_active();
  EXPECT_OK(zuvo_zarko_exit());
  EXPECT_THAT(reports(), ElementsAre(report{RESET, 0x300}));
  const auto calls = script().calls();
  EXPECT_LT(std::ranges::find(calls, "ssig.reset 0x300"), std::ranges::find(calls, "hda.exit"));
  EXPECT_FALSE(crypto_interface_table.initialized);
  EXPECT_EQ(connect(), ZUVO_ERR_FAILURE);
}

TEST_F(stack, the_log_follows_its_settings) {
  start(zarko_role::client,
        "zarko.event_days_to_keep_log = 0\nzarko.event_size_to_keep_log_mb = 0\n");
  EXPECT_TRUE(log_contains("Configured for no event log file cleanup"));
  set_key("zarko.event_filter_mode", 1);
  EXPECT_TRUE(
      wait_until([] { return !event_is_logged(ZUVO_EVENT_CAT_MGMT_SYS, ZUVO_EVENT_LEVEL_INFO); }));
}

TEST_F(stack, the_screen_speaks_the_language_and_the_log_english) {
  start();
  for (const auto& [language, line] : {std::pair{0, "OSD ERROR: Session closed remotely!\n"},
                                       {2, "OSD ERROR: Sitzung von der Gegenstelle beendet!\n"}}) {
    zuvo_event_set_language(language);
    connect_until_active();
    testing::internal::CaptureStdout();
    script().signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED);
    outcome();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    forget();
  }
  EXPECT_TRUE(log_contains("Session closed remotely!"));
}

TEST_F(stack, the_host_role_publishes_its_ports) {
  start(zarko_role::host, "zarko.tcpport = 5000\nzarko.udpport = 6000\n");
  EXPECT_EQ(env_uint32("zarko.tcp_port"), 5000u);
  EXPECT_EQ(env_uint32("zarko.udp_port"), 6000u);
  set_key("zarko.udpport", 70000);
  EXPECT_EQ(sys::check_ports(), ZUVO_ERR_OUT_OF_RANGE);
}

TEST_F(stack, the_host_role_serves_only_on_a_family_that_is_switched_on) {
  ASSERT_EQ(try_start(zarko_role::host, "", "desk"), ZUVO_ERR_FAILURE);
  EXPECT_TRUE(log_contains("an invalid IP Address desk"));
  const struct {
    bool ipv4;
    bool ipv6;
    const char* address;
    eZUVO_ERR status;
    const char* line;
  } cases[] = {
      {true, false, "127.0.0.1", ZUVO_SUCCESS, "Running in Pure IPv4 Mode"},
      {true, false, "::1", ZUVO_ERR_FAILURE,
       "an IP6 Address ::1 while zarko.enable_ipv6 was disable"},
      {true, true, "::1", ZUVO_SUCCESS, "Running in Dual IPv4/IPv6 Mode"},
      {false, true, "::1", ZUVO_SUCCESS, "Running in Pure IPv6 Mode"},
      {false, true, "127.0.0.1", ZUVO_ERR_FAILURE, "while zarko.enable_ipv4 was disable"},
  };
  for (const auto& each : cases) {
    set_key("zarko.enable_ipv4", each.ipv4);
    set_key("zarko.enable_ipv6", each.ipv6);
    EXPECT_EQ(sys::check_address(each.address), each.status) << each.line;
    EXPECT_TRUE(log_contains(each.line)) << each.line;
  }
}

}  // namespace
}  // namespace zarko::test
