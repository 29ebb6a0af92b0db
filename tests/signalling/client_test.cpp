// The client's signalling and TLS channel against a scripted server, friendly and hostile.
#include <openssl/ssl.h>

#include <clocale>
#include <cwchar>

#include "pri/pri.h"
#include "runtime/event_log.h"
#include "signalling/tls/scnet.h"
#include "tests/signalling/scripted_peer.h"
#include "tests/signalling/stack.h"
#include "transport/socket/socket.h"

namespace zarko::test {
namespace {

using namespace peer;
using testbed::make_certificate;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr auto user_disconnect = ZUVO_DISCONNECT_CAUSE_DEVICE_OSD_MANUAL_USER_DISCONNECT;

std::string an_answer() { return apdu(invite_ok, item("cprt", "\x10\x4c")); }
std::string rejected() { return http_reply("<ZARKO><REJECTED/></ZARKO>"); }

// "HELLO", "HELLO by hash", "REJECT" or "INVITE".
std::string kind_of(const std::string& message) {
  if (message.find("<HELLO version=\"1.0\" sessionID=") != message.npos) return "HELLO";
  if (message.find("<HELLO version=\"1.0\" sessionIDHash=") != message.npos) return "HELLO by hash";
  if (message.ends_with("\r\n\r\n<ZARKO><REJECT /></ZARKO>")) return "REJECT";
  return message.find(item("ssig", be32(invite))) == 8 ? "INVITE" : "something else: " + message;
}

class ssig_client : public ::testing::Test {
 protected:
  struct request {
    std::optional<std::string> tag;
    std::string broker_digest;
    std::string server_name = "desktop.example";
    std::string certificate_name = "desktop.example";
    std::string address = "127.0.0.1";
  };

  void SetUp() override {
    start_foundation(role::client);
    start_signalling();
  }

  void dial(const request& asked) {
    ASSERT_OK(zuvo_pri_client_set_tag(0, asked.tag.value_or(tag), true));
    {
      const auto ctxt = zuvo_pri_ctxt_get(0);
      ctxt->peer_address = asked.address;
      ctxt->ssig_tcp_port = port.port();
      ctxt->server_name = asked.server_name;
      ctxt->certificate_name = asked.certificate_name;
      ctxt->broker_digest.assign(asked.broker_digest.begin(), asked.broker_digest.end());
    }
    ASSERT_OK(zuvo_mgmt_ssig_client_open(0, record_event, nullptr));
  }

  connection answer(const identity& as) { return connection::as_server(port.accept(), {&as}); }

  // A server that the client has just sent `first` to.
  connection greeted(const identity& as, const std::string& first) {
    dial({});
    connection link = answer(as);
    EXPECT_EQ(kind_of(link.receive()), first);
    return link;
  }

  std::string version(const std::string& signer, const std::string& mitms = "",
                      const std::string& signed_mitms = "") const {
    return http_reply("<ZARKO><VERSION><NEGOTIATION requested=\"1.0\" version=\"1.0\">" + mitms +
                      "</NEGOTIATION><SIGNATURES><REQUESTED>" +
                      digits(sha256(signer + "1.0" + signed_mitms)) + "</REQUESTED><NEGOTIATED>" +
                      digits(sha256(signer + "1.01.0" + signed_mitms)) +
                      "</NEGOTIATED></SIGNATURES></VERSION></ZARKO>");
  }

  connection invited() {
    connection link = greeted(server, "HELLO");
    link.send(version(tag));
    EXPECT_EQ(kind_of(link.receive()), "INVITE");
    return link;
  }

  connection open_session() {
    connection link = invited();
    link.send(an_answer());
    EXPECT_EQ(link.receive(), apdu(ack));
    EXPECT_EQ(next_event(), opened);
    return link;
  }

  // The last connection ended in `closing` and in nothing more, and left the client fit for a new
  // one.
  void expect_recovery_after(ssig_event closing) {
    EXPECT_EQ(next_event(), closing);
    connection link = open_session();
    ASSERT_OK(zuvo_mgmt_ssig_reset(0, user_disconnect));
    EXPECT_EQ(link.receive(), bye_with(user_disconnect));
    link.send(apdu(bye_ok));
    EXPECT_EQ(next_event(), was_reset);
    EXPECT_EQ(open_socket_count(), 0u);
  }

  listener port;
  const identity server = make_certificate({"desktop.example"});
  const identity stranger = make_certificate({"stranger.example"});
  const std::string tag = tag_for(der(server));
};

TEST_F(ssig_client, signs_its_hello_and_reads_messages_split_at_every_byte) {
  set_key("zarko.ssig_xml_output_to_xml_transfer_log", 1);
  dial({.server_name = "r&d\".example"});
  EXPECT_EQ(zuvo_mgmt_ssig_client_open(0, record_event, nullptr), ZUVO_ERR_INVALID_PARAM);
  connection link = answer(server);
  EXPECT_EQ(link.server_name(), "r&d\".example");
  EXPECT_EQ(link.peer_certificate(), "");
  EXPECT_EQ(SSL_version(link.ssl()), TLS1_2_VERSION);

  const std::string thumbprint = thumbprint_for(der(server));
  const std::string hello =
      "<ZARKO><HELLO version=\"1.0\" sessionID=\"736573736e2d6964\" spi=\"0\">"
      "<SESSION thumbprint=\"" +
      digits(thumbprint) + "\" serverName=\"r&amp;d&quot;.example\" /><SIGNATURE>" +
      digits(sha256(tag + thumbprint + "r&d\".example")) + "</SIGNATURE></HELLO></ZARKO>";
  EXPECT_EQ(link.receive(),
            "POST /zarko-client HTTP/1.0\r\nFrom: zarko-client@zentrivo.example\r\n"
            "User-Agent: ZarkoClient/1.0\r\nContent-Type: text/xml\r\nContent-Length:  " +
                std::to_string(hello.size()) + "\r\n\r\n" + hello);

  link.send(version(tag), 1);
  EXPECT_EQ(kind_of(link.receive()), "INVITE");
  link.send(an_answer() + apdu(ping), 1);
  EXPECT_EQ(digits(link.receive()), "000000000000000c737369670000000400000003");
  EXPECT_EQ(digits(link.receive()), "000000000000000c737369670000000400000007");
  EXPECT_EQ(next_event(), opened);

  // The client crosses BYEs with us, and closes at our BYE_OK.
  ASSERT_OK(zuvo_mgmt_ssig_reset(0, user_disconnect));
  EXPECT_EQ(digits(link.receive()),
            "0000000000000018737369670000000400000004627965630000000400000300");
  link.send(bye_with(0x104));
  EXPECT_EQ(link.receive(), apdu(bye_ok));
  link.send(apdu(bye_ok));
  EXPECT_EQ(next_event(), was_reset);
  EXPECT_TRUE(link.socket().is_closed_by_peer());
  EXPECT_THAT(zuvo_pri_ctxt_get(0)->session_tag, StartsWith("ssig:"));
  EXPECT_EQ(zuvo_pri_ctxt_get(0)->ssig_tcp_port, 4172);
  EXPECT_EQ(zuvo_mgmt_ssig_reset(0, user_disconnect), ZUVO_ERR_NOT_READY);

  // Both logs are masked alike, the transfer log in full.
  ASSERT_TRUE(log_contains("is not allocated!"));
  const std::filesystem::path transfers = zuvo_event_get_log_folder() + "xml_transfer.log";
  const std::string transferred = read_file(transfers);
  for (const std::string& secret : {digits(session_id), digits(thumbprint).substr(0, 12), tag}) {
    EXPECT_THAT(log_text(), Not(HasSubstr(secret)));
    EXPECT_THAT(transferred, Not(HasSubstr(secret)));
  }
  EXPECT_THAT(
      transferred,
      HasSubstr("Sending xml stanza HELLO:\n    <ZARKO><HELLO version=\"1.0\" sessionID=\"" +
                std::string(16, '*') + "\" spi=\"0\"><SESSION thumbprint=\"" +
                std::string(64, '*') + "\" serverName=\"r&amp;d&quot;.example\" />"));
  EXPECT_THAT(transferred, HasSubstr("Received xml stanza:\n    <ZARKO><VERSION"));
  EXPECT_EQ(std::filesystem::status(transfers).permissions(), std::filesystem::perms{0600});
}

TEST_F(ssig_client, judges_only_the_servers_own_certificate) {
  const auto legacy = testbed::make_legacy_material();
  testbed::install_legacy_material(legacy);
  const identity under_legacy_root = make_certificate({"old.example"}, &legacy.root);
  const identity ca = testbed::make_ca("A trusted CA");
  testbed::add_to_store("ROOT", "ca", ca.certificate_pem());
  const identity issued = make_certificate({"another-name.example"}, &ca);
  const identity issued_for_server =
      make_certificate({"A server", false, "DNS:other.example,DNS:desktop.example"}, &ca);
  // The common name counts only where there are no alternative names.
  const identity named_by_subject = make_certificate({"desktop.example"}, &ca);
  const identity named_elsewhere =
      make_certificate({"desktop.example", false, "DNS:other.example"}, &ca);
  const identity for_address = make_certificate({"127.0.0.1", false, "IP:127.0.0.2"}, &ca);
  // The address, written where only a host name counts.
  const identity address_as_dns = make_certificate({"A server", false, "DNS:127.0.0.1"}, &ca);
  const identity address_as_cn = make_certificate({"127.0.0.1"}, &ca);
  const identity for_idn = make_certificate({"A server", false, "DNS:xn--bcher-kva.example"}, &ca);
  std::string many_names;  // for a log line longer than its bound
  std::string many_names_logged;
  for (int i = 10; i < 40; ++i) {
    const std::string name = "name-" + std::to_string(i) + ".example";
    many_names += (many_names.empty() ? "DNS:" : ",DNS:") + name;
    many_names_logged += (many_names_logged.empty() ? "" : ", ") + name;
  }
  const identity for_many_names = make_certificate({"A server", false, many_names}, &ca);
  // A chain that ends in the real server's certificate, as far as the names tell.
  const identity false_issuer = testbed::make_ca("desktop.example");
  const identity under_false_issuer = make_certificate({"leaf.example"}, &false_issuer);

  const request plain{.tag = "pri0"};
  const auto plain_for = [](const std::string& name) {
    return request{.tag = "pri0", .certificate_name = name};
  };
  const struct {
    const char* name;
    credentials presented;
    request asked;
    bool third_party;
    const char* first;
  } cases[] = {
      // A tag with a thumbprint: that, or the broker's digest, and nothing else.
      {"thumbprint", {&server}, {}, false, "HELLO"},
      {"SHA-1 digest", {&stranger}, {.broker_digest = sha1(der(stranger))}, false, "HELLO"},
      {"SHA-256 digest", {&stranger}, {.broker_digest = sha256(der(stranger))}, false, "HELLO"},
      {"the last digest is forgotten", {&stranger}, {}, true, "REJECT"},
      {"another's digest", {&stranger}, {.broker_digest = sha1(der(issued))}, false, "REJECT"},
      {"CA, for the name", {&issued_for_server}, {}, true, "REJECT"},
      {"CA, not allowed", {&issued}, {}, false, "REJECT"},
      {"legacy", {&legacy.legacy}, {}, false, "REJECT"},
      {"legacy, on a legacy connection",
       {&legacy.legacy},
       {.tag = tag_for("", 0)},
       false,
       "REJECT"},
      {"legacy, named by the thumbprint",
       {&legacy.legacy},
       {.tag = tag_for(der(legacy.legacy))},
       false,
       "REJECT"},
      {"under the legacy root", {&under_legacy_root}, {}, false, "REJECT"},
      {"under the legacy root, named by the thumbprint",
       {&under_legacy_root},
       {.tag = tag_for(der(under_legacy_root))},
       false,
       "HELLO"},
      {"legacy sent along", {&stranger, {&legacy.legacy}}, {}, false, "REJECT"},
      {"legacy as issuer",
       {&under_false_issuer, {&legacy.legacy, &legacy.root}},
       {},
       false,
       "REJECT"},
      {"the real one sent along", {&under_false_issuer, {&server}}, {}, false, "REJECT"},
      // A plain tag: the legacy road, or a CA for the name that the client asked for.
      {"plain tag", {&server}, plain, false, "REJECT"},
      {"plain tag, legacy", {&legacy.legacy}, plain, false, "INVITE"},
      {"plain tag, under the legacy root", {&under_legacy_root}, plain, false, "INVITE"},
      {"plain tag, CA", {&issued_for_server}, plain, true, "HELLO by hash"},
      {"plain tag, CA for another name", {&issued}, plain, true, "REJECT"},
      {"plain tag, CA named by its subject", {&named_by_subject}, plain, true, "HELLO by hash"},
      {"plain tag, CA named by its subject alone", {&named_elsewhere}, plain, true, "REJECT"},
      {"plain tag, CA for the address",
       {&for_address},
       plain_for("127.0.0.2"),
       true,
       "HELLO by hash"},
      {"plain tag, CA for another address", {&for_address}, plain_for("127.0.0.1"), true, "REJECT"},
      {"plain tag, CA for the address as a DNS name",
       {&address_as_dns},
       plain_for("127.0.0.1"),
       true,
       "REJECT"},
      {"plain tag, CA for the address as its CN",
       {&address_as_cn},
       plain_for("127.0.0.1"),
       true,
       "REJECT"},
      {"plain tag, CA for the IDN name",
       {&for_idn},
       plain_for("b\xc3\xbc"
                 "cher.example"),
       true,
       "HELLO by hash"},
      {"plain tag, CA for no name", {&issued_for_server}, plain_for(""), true, "REJECT"},
      {"plain tag, CA for the name written whole",
       {&issued_for_server},
       plain_for("desktop.example."),
       true,
       "HELLO by hash"},
      {"plain tag, CA for a name with two final dots",
       {&issued_for_server},
       plain_for("desktop.example.."),
       true,
       "REJECT"},
      {"plain tag, CA for the root", {&issued_for_server}, plain_for("."), true, "REJECT"},
      {"plain tag, CA for many other names", {&for_many_names}, plain, true, "REJECT"},
  };
  for (const auto& tried : cases) {
    SCOPED_TRACE(tried.name);
    set_key("zarko.ssl_cert_accept_third_party_certs", tried.third_party);
    dial(tried.asked);
    connection link = connection::as_server(port.accept(), tried.presented);
    const std::string first = link.receive();
    EXPECT_EQ(kind_of(first), tried.first);
    if (kind_of(first) == "HELLO by hash") {
      EXPECT_THAT(first, HasSubstr(digits(sha256("pri0pri0"))));
    }
    ASSERT_OK(zuvo_mgmt_ssig_reset(0, user_disconnect));
    link.send(kind_of(first) == "INVITE" ? apdu(not_acceptable) : "");
    EXPECT_EQ(next_event(), was_reset);
  }
  // The log names what was compared, and what kind of name each side is: the alternative names
  // where there are any, or the common name.
  for (
      const std::string& names :
      {std::string{"CN (another-name.example) does not match the SNI requested (desktop.example)"},
       std::string{"DNS name (other.example) does not match the SNI requested (desktop.example)"},
       std::string{
           "DNS names (other.example, desktop.example) does not match the SNI requested (desktop.example..)"},
       std::string{"IP address (127.0.0.2) does not match the address requested (127.0.0.1)"},
       std::string{"DNS name (127.0.0.1) does not match the address requested (127.0.0.1)"},
       std::string{"CN (127.0.0.1) does not match the address requested (127.0.0.1)"},
       "DNS names (" + many_names_logged.substr(0, 252) +
           "...) does not match the SNI requested (desktop.example)"}) {
    EXPECT_TRUE(log_contains("Warning: Certificate " + names)) << names;
    if (HasFailure()) return;  // each line after would wait out its time as well
  }
  EXPECT_TRUE(log_contains("which a session tag with a thumbprint does not accept. Invalid."));
}

// Where the log holds a character that a terminal acts on, or a byte that is not UTF-8 (judged by
// the C library), the position of the first; else npos.
size_t first_terminal_control(const std::string& log, std::string_view line_end = "\r\n") {
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  const locale_t before = uselocale(utf8);
  std::mbstate_t state{};
  size_t found = std::string::npos;
  for (size_t i = 0; i < log.size() && found == std::string::npos;) {
    wchar_t c = 0;
    if (log.compare(i, line_end.size(), line_end) == 0) {
      i += line_end.size();
      continue;
    }
    const size_t length = std::mbrtowc(&c, &log[i], log.size() - i, &state);
    if (length == 0 || length > MB_CUR_MAX || c < 0x20 || (c >= 0x7f && c <= 0x9f)) found = i;
    i += length;
  }
  uselocale(before);
  freelocale(utf8);
  return found;
}

// A server's certificate, untrusted and then trusted for another name, leaves text in the log and
// nothing that a terminal would act on.
TEST_F(ssig_client, logs_a_hostile_certificate_as_harmless_text) {
  const identity root = testbed::make_ca("A root");
  const identity hostile = make_certificate({"\x1b]0;owned\x07\x1b[2Jx.example", false,
                                             "DNS:evil\xc2\x9b"
                                             "2J.example,DNS:raw\x9b"
                                             "2J.example,DNS:del\x7f.example"},
                                            &root);
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted);
    if (trusted) testbed::add_to_store("ROOT", "root", root.certificate_pem());
    set_key("zarko.ssl_cert_accept_third_party_certs", 1);
    dial({.tag = "pri0"});
    connection link = connection::as_server(port.accept(), {&hostile});
    EXPECT_EQ(kind_of(link.receive()), "REJECT");
    ASSERT_OK(zuvo_mgmt_ssig_reset(0, user_disconnect));
    link.send("");
    EXPECT_EQ(next_event(), was_reset);
  }
  // The certificate's own lines, with each offending byte a space.
  for (
      const std::string& line :
      {std::string{"Certificate \" ]0;owned  [2Jx.example\" fails verification\r\n"},
       std::string{"   --> Subject: CN= ]0;owned  [2Jx.example\r\n"},
       std::string{
           "Certificate DNS names (evil  2J.example, raw 2J.example, del .example) does not match the SNI requested (desktop.example)\r\n"}}) {
    EXPECT_TRUE(log_contains(line)) << line;
  }
  const std::string log = log_text();
  const size_t found = first_terminal_control(log);
  EXPECT_EQ(found, std::string::npos) << log.substr(found < 40 ? 0 : found - 40, 80);
}

TEST_F(ssig_client, writes_a_hostile_stanza_to_the_transfer_log_as_one_line_of_text) {
  set_key("zarko.ssig_xml_output_to_xml_transfer_log", 1);
  connection link = greeted(server, "HELLO");
  link.send(
      http_reply("<ZARKO><FAIL code=\"7\" "
                 "reason=\"\x1b]0;owned\x07\r\n\x1b[2J\xc2\x9b\xe2\x82\xac\"/></ZARKO>"));
  EXPECT_EQ(link.receive(), "");
  EXPECT_EQ(next_event(), invalid);
  const std::string transferred = read_file(zuvo_event_get_log_folder() + "xml_transfer.log");
  EXPECT_THAT(transferred, HasSubstr("Received xml stanza:\n    <ZARKO><FAIL code=\"7\" reason=\" "
                                     "]0;owned    [2J  \xe2\x82\xac\"/></ZARKO>\n"));
  EXPECT_EQ(first_terminal_control(transferred, "\n"), std::string::npos);
}

// The log has the comparison that failed, as for any certificate that the thumbprint does not name.
TEST_F(ssig_client, refuses_the_legacy_certificate_for_a_thumbprint_as_any_other) {
  const auto legacy = testbed::make_legacy_material();
  testbed::install_legacy_material(legacy);
  {
    dial({});
    EXPECT_EQ(kind_of(answer(legacy.legacy).receive()), "REJECT");
  }
  EXPECT_TRUE(
      log_contains("(scnet_validate_by_thumbprint_hash): thumbprint hash comparison failed"));
  EXPECT_TRUE(log_contains("which a session tag with a thumbprint does not accept. Invalid."));
}

TEST_F(ssig_client, makes_a_legacy_connection_for_a_tag_without_flags_unless_that_is_denied) {
  dial({.tag = tag_without_magic()});
  EXPECT_EQ(next_termination(), terminate_cause::tls_failed);  // no legacy material yet
  EXPECT_EQ(next_event(), was_reset);

  const auto legacy = testbed::make_legacy_material();
  testbed::install_legacy_material(legacy);
  for (const auto& [key, value] : {std::pair{"zarko.omra_security_setting", 2},
                                   std::pair{"zarko.ssl_cert_deny_legacy_connections", 1}}) {
    set_key(key, value);
    dial({.tag = tag_without_magic()});
    EXPECT_EQ(answer(legacy.legacy).receive(), "") << key;
    EXPECT_EQ(next_termination(), terminate_cause::legacy_refused);
    EXPECT_EQ(next_event(), was_reset);
    set_key(key, 0);
  }

  dial({.tag = tag_without_magic()});
  connection link = answer(legacy.legacy);
  EXPECT_EQ(link.server_name(), "");
  EXPECT_EQ(link.peer_certificate(), der(legacy.legacy));
  EXPECT_EQ(kind_of(link.receive()), "INVITE");
}

class strict_ssig_client : public ssig_client {
  void SetUp() override {
    start_foundation(role::client);
    set_key("zarko.omra_security_setting", 2);
    set_key("zarko.ssl_disable_aes_128", 1);
    start_signalling();
  }
};

TEST_F(strict_ssig_client, offers_no_aes_128_and_stays_strict) {
  const auto legacy = testbed::make_legacy_material();
  testbed::install_legacy_material(legacy);
  set_key("zarko.omra_security_setting", 1);
  dial({.tag = "pri0"});
  const connection link = answer(legacy.legacy);
  char offered[1024];
  EXPECT_STREQ(SSL_get_shared_ciphers(link.ssl(), offered, sizeof offered),
               "ECDHE-RSA-AES256-GCM-SHA384:AES256-SHA256:AES256-SHA");
  EXPECT_EQ(next_termination(), terminate_cause::legacy_refused);
}

TEST_F(ssig_client, gives_up_on_a_wrong_reply) {
  const struct {
    const char* name;
    bool trusted;
    std::string reply;
  } cases[] = {
      {"an answer to REJECT", false, an_answer()},
      {"no XML after REJECT", false, http_reply("nothing of interest here")},
      {"VERSION after REJECT", false, version(tag)},
      {"REJECTED after HELLO", true, rejected()},
      {"another's signature", true, version(tag_for("other"))},
      {"an unsigned middle box", true, version(tag, "<MITM><HELLO version='1' name='m'/></MITM>")},
      {"FAIL", true, http_reply("<ZARKO><FAIL code=\"7\" reason=\"%s%n\"/></ZARKO>")},
      {"broken XML", true, http_reply("<ZARKO><VERSION></ZARKO>")},
  };
  for (const auto& tried : cases) {
    SCOPED_TRACE(tried.name);
    connection link = tried.trusted ? greeted(server, "HELLO") : greeted(stranger, "REJECT");
    link.send(tried.reply);
    EXPECT_EQ(link.receive(), "");
    expect_recovery_after(invalid);
  }
}

TEST_F(ssig_client, gives_up_when_it_cannot_write_its_hello) {
  dial({.server_name = ""});
  EXPECT_EQ(answer(server).receive(), "");
  expect_recovery_after(invalid);
}

TEST_F(ssig_client, takes_an_answer_to_hello_only_where_the_tag_allows_a_legacy_server) {
  // With a plain tag only the broker's digest leads to HELLO.
  const request plain{.tag = "pri0", .broker_digest = sha256(der(server))};
  {
    dial(plain);
    connection link = answer(server);
    EXPECT_EQ(kind_of(link.receive()), "HELLO");
    link.send(an_answer());
    EXPECT_EQ(link.receive(), apdu(ack));
    EXPECT_EQ(next_event(), opened);
  }
  EXPECT_EQ(next_event(), lost);

  const struct {
    const char* name;
    request asked;
    bool denied;
    const char* reason;
  } refusals[] = {
      {"the tag names the server", {}, false, "But the session tag names a Mirel server"},
      {"legacy is denied", plain, true, "But GPO zarko.ssl_cert_deny_legacy_connections=1"},
  };
  for (const auto& tried : refusals) {
    SCOPED_TRACE(tried.name);
    set_key("zarko.ssl_cert_deny_legacy_connections", tried.denied);
    {
      dial(tried.asked);
      connection link = answer(server);
      EXPECT_EQ(kind_of(link.receive()), "HELLO");
      link.send(an_answer());
      EXPECT_EQ(link.receive(), apdu(not_acceptable));
    }
    EXPECT_TRUE(log_contains(tried.reason));
    expect_recovery_after({ZUVO_MGMT_SSIG_EVENT_OPEN_INVALID, 0x501});
  }
  const std::string log = log_text();
  const std::string_view reverting = "Reverting to Non-Mirel negotiation";
  EXPECT_EQ(log.find(reverting), log.rfind(reverting));  // only for the first
}

TEST_F(ssig_client, keeps_the_nearest_middle_boxs_spi_for_one_session) {
  {
    connection link = greeted(server, "HELLO");
    link.send(version(tag,
                      "<MITM><HELLO version='1' name='a'/><HELLO version='2' name='b' spi='4096'/>"
                      "<HELLO version='3' name='c' spi='8192'/></MITM>",
                      "a1b2c3"));
    EXPECT_EQ(kind_of(link.receive()), "INVITE");
    EXPECT_TRUE(zuvo_pri_ctxt_get(0)->mitm_present);
    EXPECT_EQ(zuvo_pri_ctxt_get(0)->spi_preference, 4096u);
  }
  EXPECT_EQ(next_event(), timed_out);
  const connection link = greeted(server, "HELLO");
  EXPECT_FALSE(zuvo_pri_ctxt_get(0)->mitm_present);
  EXPECT_EQ(zuvo_pri_ctxt_get(0)->spi_preference, 0u);
}

TEST_F(ssig_client, loses_a_connection_that_breaks_the_framing) {
  const std::string cases[] = {
      be32(0) + be32(0),
      be32(0) + be32(4097),
      "GET / HTTP/1.0\r\n\r\n",
      "HTTP/1.0 200 OK\r\nContent-Length: 2147483647\r\n\r\n",
      "HTTP/1.0 200 OK\r\n" + std::string(5000, 'x'),
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(digits(bytes.substr(0, 40)));
    connection link = open_session();
    link.send(bytes + std::string(1000, 'y'));
    EXPECT_TRUE(link.socket().is_closed_by_peer());
    expect_recovery_after(lost);
  }
  connection link = open_session();
  link.socket().send("this is no TLS record");
  expect_recovery_after(lost);
}

TEST_F(ssig_client, drops_apdus_that_are_too_long_or_too_short) {
  connection link = open_session();
  // The tail of the first would be a BYE; so would the second, with the bytes that the PING left.
  const std::string hidden_bye = item("ssig", be32(bye));
  link.send(apdu(ping, std::string(4024 - 12, 'x') + hidden_bye));
  link.send(frame(hidden_bye.substr(0, 11)) + apdu(bye, "byec") + apdu(ping));
  EXPECT_EQ(link.receive(), apdu(pong));
  link.send(frame("ssig") + apdu(invite_ok) + bye_with(0x103));
  EXPECT_EQ(link.receive(), apdu(bye_ok));
  pass_seconds(1);
  expect_recovery_after({ZUVO_MGMT_SSIG_EVENT_CLOSED, 0x103});
}

TEST_F(ssig_client, outlasts_a_burst_of_pings_and_reads_the_bye_behind_it) {
  {
    connection link = open_session();
    std::string burst;
    for (int i = 0; i < 1000; ++i) burst += apdu(ping);
    link.send(burst + bye_with(0x102));
    SSL_shutdown(link.ssl());
    EXPECT_TRUE(link.socket().is_closed_by_peer());
  }
  expect_recovery_after({ZUVO_MGMT_SSIG_EVENT_CLOSED, 0x102});
}

TEST_F(ssig_client, keeps_the_session_alive_until_a_pong_stays_away) {
  connection link = open_session();
  pass_seconds(10);
  EXPECT_EQ(link.receive(), apdu(ping));
  link.send(apdu(pong) + apdu(ping));
  EXPECT_EQ(link.receive(), apdu(pong));
  pass_seconds(10);
  EXPECT_EQ(link.receive(), apdu(ping));
  pass_seconds(60);
  EXPECT_EQ(link.receive(), bye_with(0x400));
  pass_seconds(1);
  expect_recovery_after(lost);
}

TEST_F(ssig_client, times_out_on_a_server_that_falls_silent) {
  connection link = invited();
  link.send(an_answer().substr(0, 15));
  pass_seconds(60);
  expect_recovery_after(timed_out);
}

TEST_F(ssig_client, tries_seven_times) {
  dial({});
  for (int attempt = 0; attempt < 7; ++attempt) {
    EXPECT_EQ(kind_of(answer(server).receive()), "HELLO") << attempt;
  }
  expect_recovery_after(timed_out);

  dial({});
  for (int attempt = 0; attempt < 7; ++attempt) {
    connection link = answer(stranger);
    EXPECT_EQ(kind_of(link.receive()), "REJECT") << attempt;
    link.send(rejected());
    EXPECT_EQ(link.receive(), "");
  }
  expect_recovery_after(invalid);
}

TEST_F(ssig_client, serves_a_reset_at_every_stage) {
  const auto reset = [this](const char* stage) {
    SCOPED_TRACE(stage);
    ASSERT_OK(zuvo_mgmt_ssig_reset(0, user_disconnect));
    expect_recovery_after(was_reset);
  };
  dial({});
  const tcp_socket silent = port.accept();
  reset("in the TLS handshake");

  const connection negotiating = greeted(server, "HELLO");
  reset("in the negotiation");

  connection declining = invited();
  declining.send(apdu(not_acceptable));
  EXPECT_EQ(declining.receive(), apdu(ack));
  reset("after NOT_ACCEPTABLE");

  // With INVITE outstanding it waits for the answer, so that BYE can carry the cause.
  connection link = invited();
  ASSERT_OK(zuvo_mgmt_ssig_reset(0, user_disconnect));
  link.send(an_answer());
  EXPECT_EQ(link.receive(), apdu(ack));
  EXPECT_EQ(link.receive(), bye_with(user_disconnect));
  link.send(apdu(bye_ok));
  expect_recovery_after(was_reset);

  greeted(server, "HELLO");
  ASSERT_TRUE(log_contains("retrying enabled"));
  ASSERT_OK(zuvo_mgmt_ssig_reset(0, user_disconnect));
  EXPECT_EQ(next_event(), was_reset);
  while (port.has_caller()) port.accept();  // on a slow machine the retry came first
  EXPECT_EQ(open_socket_count(), 0u);
  open_session();
}

TEST_F(ssig_client, reports_a_connection_that_cannot_be_set_up) {
  const auto expect_termination = [this](terminate_cause cause) {
    EXPECT_EQ(next_termination(), cause);
    expect_recovery_after(was_reset);
    EXPECT_FALSE(next_termination(0ms));
  };
  dial({.address = "127.0.0.2"});
  expect_termination(terminate_cause::connection_failed);

  dial({.address = "no such name"});
  expect_termination(terminate_cause::host_not_resolvable);

  dial({});
  port.accept().send("220 a mail server\r\n");
  expect_termination(terminate_cause::tls_failed);

  dial({.server_name = "silent.example"});
  const tcp_socket silent = port.accept();
  ASSERT_TRUE(log_contains("SNI to silent.example"));
  // Taking the channel's lock makes sure that the step which logged has set its deadline.
  EXPECT_FALSE(scnet_is_listening());
  pass_seconds(scnet_deadline_seconds);
  expect_termination(terminate_cause::tls_failed);
}

TEST_F(ssig_client, hands_on_the_address_that_a_name_led_to) {
  dial({.address = "localhost"});
  connection link = answer(server);
  EXPECT_EQ(kind_of(link.receive()), "HELLO");
  EXPECT_EQ(zuvo_pri_ctxt_get(0)->peer_address, "127.0.0.1");
  EXPECT_EQ(zuvo_pri_ctxt_get(0)->local_address, "127.0.0.1");
}

}  // namespace
}  // namespace zarko::test
