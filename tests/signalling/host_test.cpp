// The host's signalling and TLS channel against a scripted client.
#include <openssl/ssl.h>

#include "pri/pri.h"
#include "signalling/tls/scnet.h"
#include "tests/signalling/scripted_peer.h"
#include "tests/signalling/stack.h"
#include "transport/socket/socket.h"

namespace zarko::test {
namespace {

using namespace peer;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Runs the stack as the host while the test's own thread plays the client. A test sets the keys it
// needs first and then calls listen(), because signalling starts there.
class ssig_host : public ::testing::Test {
 protected:
  void SetUp() override {
    start_foundation(role::host);
    set_key("zarko.tcpport", free_port());
    testbed::install_legacy_material(legacy);
  }

  // Returns only once the host is listening, so that a call made right afterwards cannot come too
  // early.
  void listen(bool with_certificates = true) {
    start_signalling();
    if (with_certificates) {
      ASSERT_OK(scnet_setup_server_certificates());
    }
    ASSERT_OK(zuvo_pri_server_reserve(0, tag));
    ASSERT_OK(zuvo_mgmt_ssig_server_open(record_event, nullptr));
    ASSERT_TRUE(wait_until(scnet_is_listening));
  }

  // The port is read from zarko.tcp_port, not from the zarko.tcpport set above: the host moves on
  // to another port when the wanted one is taken.
  static tcp_socket call() { return tcp_socket::connect_to(env_uint32("zarko.tcp_port")); }
  static connection call_by_name() { return connection::as_client(call(), "desktop.example"); }

  // The signature is a hash over signer, raw thumbprint and the serverName "n", so changing one of
  // them in the XML alone makes it wrong. Signed with `tag` the message is accepted; signed with
  // "pri0" it is answered with code 1034.
  std::string hello(const std::string& signer, const std::string& mitms = "") const {
    const std::string thumbprint = thumbprint_for("a certificate");
    return http_request(
        "<ZARKO><HELLO version='1.0' sessionID='" + digits(session_id) + "'><SESSION thumbprint='" +
        digits(thumbprint) + "' serverName='n'/><SIGNATURE>" +
        digits(sha256(signer + thumbprint + "n")) + "</SIGNATURE></HELLO>" + mitms + "</ZARKO>");
  }

  static std::string offer(const std::string& connection_tag) {
    return apdu(invite, item("ctag", connection_tag));
  }

  // Offset 92 skips "SCS1" (4 characters) and the 88 filler characters that tag_without_magic()
  // puts in front, which leaves the last 12 as the connection tag.
  void expect_session_on(connection& link) const {
    link.send(offer(tag.substr(92)));
    // Skips the 8-byte frame header and compares the 12 bytes of the first item: type, length and
    // a 4-byte value. Items after it are not compared.
    EXPECT_EQ(link.receive().substr(8, 12), item("ssig", be32(invite_ok)));
    // The answer alone must not open the session; only the client's ack does. With 0ms the check
    // does not wait, so it sees just what was queued by the time the answer arrived.
    EXPECT_FALSE(next_event(0ms));
    link.send(apdu(ack));
    EXPECT_EQ(next_event(), opened);
  }

  const testbed::legacy_material legacy = testbed::make_legacy_material();
  // Built from the same placeholder text as the thumbprint in hello(), so that the two agree. No
  // real certificate is involved.
  const std::string tag = tag_for("a certificate");
};

TEST_F(ssig_host, signs_its_version_and_opens_only_after_its_own_answer) {
  listen();
  connection link = call_by_name();
  scnet_thumbprint thumbprint;
  // Checks the stack's hash against thumbprint_for(), which works it out separately from the
  // certificate that the host really presented.
  ASSERT_OK(scnet_generate_thumbprint_hash({'s', 'e', 's', 's', 'n', '-', 'i', 'd'}, thumbprint));
  EXPECT_EQ(text_of(thumbprint), thumbprint_for(link.peer_certificate()));
  EXPECT_TRUE(call().is_closed_by_peer());  // a second client

  const std::string mitms =
      "<MITM><HELLO version=\"1\" name=\"a\" spi=\"4096\" /><HELLO version=\"2\" name=\"b\" "
      "spi=\"8192\" /></MITM>";
  // One byte per TLS record, so the host has to put the request together from many reads.
  link.send(hello(tag, mitms), 1);
  const std::string reply = link.receive();
  EXPECT_THAT(reply, ::testing::ContainsRegex(
                         "^HTTP/1.0 200 OK\r\nDate: [A-Z][a-z]{2}, [ 1-3][0-9] [A-Z][a-z]{2} "
                         "[0-9]{4} [0-9:]{8} GMT\r\nContent-Type: text/xml\r\nContent-Length:  "));
  // The MITM list enters the signatures as name and version only: "a" 1 and "b" 2 give "a1b2",
  // without the spi. REQUESTED hashes the tag, "1.0" and that text; NEGOTIATED has the chosen
  // version in between as well, hence "1.01.0a1b2".
  EXPECT_THAT(reply, EndsWith("\r\n\r\n<ZARKO><VERSION><NEGOTIATION requested=\"1.0\" "
                              "version=\"1.0\">" +
                              mitms + "</NEGOTIATION><SIGNATURES><REQUESTED>" +
                              digits(sha256(tag + "1.0a1b2")) + "</REQUESTED><NEGOTIATED>" +
                              digits(sha256(tag + "1.01.0a1b2")) +
                              "</NEGOTIATED></SIGNATURES></VERSION></ZARKO>"));
  // Of the offered 4096 and 8192, the second and larger one is kept.
  EXPECT_EQ(zuvo_pri_ctxt_get(0)->spi_preference, 8192u);

  // An ack with no invite before it must open nothing. If it did, the event would already be
  // queued when expect_session_on() checks that there is none.
  link.send(apdu(ack));
  expect_session_on(link);
  link.send(bye_with(0x300));
  EXPECT_EQ(link.receive(), apdu(bye_ok));
  SSL_shutdown(link.ssl());
  EXPECT_EQ(next_event(), (ssig_event{ZUVO_MGMT_SSIG_EVENT_CLOSED, 0x300}));
  // The test's own end is still open here, so the count covers the stack's sockets only. The
  // listening one is gone too.
  EXPECT_EQ(open_socket_count(), 0u);
}

TEST_F(ssig_host, answers_what_is_no_valid_hello_with_fail) {
  listen();
  connection link = call_by_name();
  // In order: a client's refusal, XML that does not parse, and a well-formed hello signed with
  // something other than the tag.
  const std::pair<std::string, const char*> cases[] = {
      {http_request("<ZARKO><REJECT /></ZARKO>"), "code=\"1033\" reason=\"ZARKO_REJECT sent to"},
      {http_request("<ZARKO><HELLO></ZARKO>"),
       "code=\"1032\" reason=\"Unrecognized POST arrived at "
       "host with type, unknown XML.\""},
      {hello("pri0"), "code=\"1034\""},
  };
  // All cases share one connection, so a failed hello must leave it usable for the next. Only the
  // timeout below ends the wait for a session.
  for (const auto& [message, failure] : cases) {
    link.send(message);
    EXPECT_THAT(link.receive(), HasSubstr(failure));
  }
  pass_seconds(60);
  EXPECT_EQ(next_event(), timed_out);
}

TEST_F(ssig_host, declines_an_offer_for_another_session) {
  listen();
  connection link = call_by_name();
  link.send(offer("other-secret"));
  EXPECT_EQ(link.receive(), apdu(not_acceptable));
  link.send(apdu(ack));
  EXPECT_EQ(next_event(), invalid);
  // Finding the failure in the log first gives the next check its meaning: the offer has been
  // dealt with, and its tag was still not written out.
  ASSERT_TRUE(log_contains("Session PRI allocation failure"));
  EXPECT_THAT(log_text(), ::testing::Not(HasSubstr("other-secret")));
}

TEST_F(ssig_host, takes_a_nameless_client_only_for_its_own_legacy_certificate) {
  listen();
  const identity stranger = testbed::make_certificate({"stranger.example"});
  // One socket stays open after a refusal, since the host goes on listening.
  const auto expect_refusal = [](tcp_socket& socket) {
    EXPECT_TRUE(socket.is_closed_by_peer());
    EXPECT_EQ(next_termination(), terminate_cause::connection_failed);
    EXPECT_EQ(open_socket_count(), 1u);
  };
  // No certificate, a foreign one, and a foreign one with the legacy certificate sent along. The
  // last shows that passing on the legacy certificate does not count; the client must present it
  // as its own.
  for (const credentials& presented :
       {credentials{}, credentials{&stranger}, credentials{&stranger, {&legacy.legacy}}}) {
    expect_refusal(connection::as_client(call(), "", presented).socket());
  }
  expect_refusal(connection::as_client(call(), "named", {&stranger}).socket());

  tcp_socket silent = call();
  // Four calls were refused above, so this is the fifth. Time may move only after the host has
  // taken the call, or the deadline would not yet be running.
  ASSERT_TRUE(logged_times("Server connecting on address", 5));
  EXPECT_FALSE(scnet_is_listening());
  pass_seconds(scnet_deadline_seconds);
  expect_refusal(silent);

  connection link = connection::as_client(call(), "", {&legacy.legacy});
  EXPECT_EQ(link.peer_certificate(), der(legacy.legacy));
  expect_session_on(link);
  EXPECT_TRUE(log_contains("PEER_IS_LEGACY"));
}

TEST_F(ssig_host, can_deny_legacy_clients) {
  set_key("zarko.ssl_cert_deny_legacy_connections", 1);
  listen();
  EXPECT_FALSE(connection::as_client(call(), "", {&legacy.legacy}).is_established());

  // With legacy clients denied, a nameless client without a certificate gets through the
  // handshake, unlike in the test above, and sees the ordinary certificate. Its offer, made
  // without a hello, is then declined.
  connection link = connection::as_client(call(), "");
  EXPECT_NE(link.peer_certificate(), der(legacy.legacy));
  link.send(offer(tag.substr(92)));
  EXPECT_EQ(link.receive(), apdu(not_acceptable));
  link.send(apdu(ack));
  EXPECT_EQ(next_event(), (ssig_event{ZUVO_MGMT_SSIG_EVENT_OPEN_INVALID, 0x501}));
}

TEST_F(ssig_host, waits_for_a_client_that_left_without_a_word) {
  listen();
  for (size_t left = 1; left <= 2; ++left) {
    // The temporary connection closes its socket at the end of the statement without a TLS
    // shutdown. Waiting for the log line keeps the next call from being turned away as a second
    // client; the count grows because the log is not emptied between rounds.
    EXPECT_TRUE(call_by_name().is_established());
    ASSERT_TRUE(logged_times("queuing EVENT_SCHAN_LOST (for RESTART)", left));
  }
  connection link = call_by_name();
  link.send(hello(tag));
  EXPECT_THAT(link.receive(), HasSubstr("<VERSION>"));
  expect_session_on(link);
}

TEST_F(ssig_host, refuses_everyone_without_a_certificate) {
  listen(false);
  EXPECT_FALSE(call_by_name().is_established());
  EXPECT_EQ(next_termination(), terminate_cause::no_server_certificate);
}

TEST_F(ssig_host, keeps_to_its_cipher_list_and_steps_past_a_port_in_use) {
  const listener taken;
  set_key("zarko.tcpport", taken.port());
  set_key("zarko.ssl_cipher_list", "AES256-SHA");
  // An unknown name in the list is passed over and case does not matter. TLS 1.3 has cipher suites
  // of its own, so AES256-SHA also shows that an earlier version was agreed.
  set_key("zarko.ssl_protocol", "other:tls1.2");
  listen();
  EXPECT_NE(env_uint32("zarko.tcp_port"), taken.port());
  EXPECT_STREQ(SSL_get_cipher_name(call_by_name().ssl()), "AES256-SHA");
}

TEST_F(ssig_host, speaks_no_protocol_that_its_setting_leaves_out) {
  set_key("zarko.ssl_protocol", "TLS1.1:TLS1.3");
  listen();
  EXPECT_FALSE(call_by_name().is_established());
}

TEST_F(ssig_host, does_not_start_with_a_cipher_list_that_names_nothing) {
  set_key("zarko.ssl_cipher_list", "ROT13");
  // Called directly because start_signalling() asserts that this same step succeeds.
  EXPECT_EQ(zuvo_mgmt_ssig_init(), ZUVO_ERR_FAILURE);
}

}  // namespace
}  // namespace zarko::test
