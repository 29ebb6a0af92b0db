// The Mirel negotiation, in both roles. Before any APDU the client proves which session it joins:
//
//   client: HELLO ->     <- host: VERSION or FAIL
//
// A client that does not trust the server's certificate sends REJECT instead, and a middle box that
// answers REJECTED gets another try. A peer that answers with an APDU is a legacy peer. Every
// failure reaches the user as OPEN_INVALID; its code and reason appear only in the log.
#include <ranges>

#include "config/env.h"
#include "pri/pri.h"
#include "signalling/ssig/channel.h"

// All that is received is logged under the name of the one receiver.
#define RX_XML "(mgmt_ssig_handle_rx_xml): "

namespace zarko::ssig {
namespace {

constexpr uint32_t failure_unexpected_stanza = 0x408;
constexpr uint32_t failure_reject_to_server = 0x409;
constexpr uint32_t failure_invalid_hello = 0x40A;
constexpr uint32_t failure_invalid_version = 0x40B;
constexpr uint32_t failure_fail_received = 0x40C;
constexpr uint32_t failure_too_many_rejected = 0x40D;

constexpr char deny_legacy_key[] = "zarko.ssl_cert_deny_legacy_connections";

std::string session_tag(const channel& chan) { return zuvo_pri_ctxt_get(chan.pri)->session_tag; }

void give_up(channel& chan) {
  chan.outcome.events = ZUVO_MGMT_SSIG_EVENT_OPEN_INVALID;
  close_and_tear_down(chan);
}

// Logs and sends what a stanza writer has made. False when nothing went out.
bool send_stanza(channel& chan, const char* sender, xml_stanza stanza, xml_status written,
                 const std::string& text) {
  const char* title = xml_stanza_description(stanza);
  if (written != xml_status::ok) {
    ZUVO_LOG_ERROR(MGMT_SSIG, static_cast<int>(written), "(%s): Failed to write %s!", sender,
                   title);
    give_up(chan);
    return false;
  }
  const std::string_view name = std::string_view{title}.substr(sizeof "ZARKO");
  const std::string prefix =
      std::string{"("} + sender + "): Sending xml stanza " + name.data() + ":";
  chan.xml_log.mgmt_ssig_log_xml(prefix.c_str(), text);
  chan.last_stanza_sent = stanza;
  return send_message(chan, bytes_of(text), sender);
}

// The middle box nearest to this end has the say about the SPI; `mitms` comes nearest first.
void store_path(const channel& chan, const char* stanza, const auto& mitms, uint32_t peer_spi) {
  const auto first = std::ranges::find_if(mitms, &mitm_info::spi_preference);
  const uint32_t spi = first == mitms.end() ? peer_spi : first->spi_preference;
  {
    const auto ctxt = zuvo_pri_ctxt_get(chan.pri);
    ctxt->spi_preference = spi;
    ctxt->mitm_present = !mitms.empty();
  }
  ZUVO_LOG_CRITICAL(MGMT_SSIG, 0, RX_XML "parsed spi_preference of %u from %s", spi, stanza);
  if (mitms.empty()) {
    ZUVO_LOG_DETAIL(
        MGMT_SSIG,
        RX_XML "%s has no MITM devices present (subject to other settings, salsa may be enabled)",
        stanza);
  } else {
    ZUVO_LOG_INFO(MGMT_SSIG, RX_XML "%s has MITM devices present:%zu (salsa will be disabled)",
                  stanza, mitms.size());
  }
}

// ---- Client

void fail_negotiation(channel& chan, const fail_info& failure, uint32_t disconnect_code) {
  chan.xml_log.close();
  ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE,
                 RX_XML "Failure reason code = %d, Failure reason = %s, mitms = %zu",
                 failure.failure_code, failure.failure_reason.c_str(), failure.mitms.size());
  ZUVO_LOG_DETAIL(MGMT_SSIG,
                  RX_XML "Disconnecting because received ZARKO_FAIL or an unacceptable stanza, %d",
                  disconnect_code);
  give_up(chan);
}

void fail_negotiation(channel& chan, const fail_info& failure) {
  fail_negotiation(chan, failure, failure.failure_code);
}

void receive_fail(channel& chan, std::string_view body) {
  ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE, RX_XML "Received ZARKO_FAIL stanza.");
  xml_stanza seen;
  fail_info failure;
  zuvo_xml_parse_fail(body, seen, failure);
  ZUVO_LOG_ERROR(MGMT_SSIG, static_cast<int32_t>(failure.failure_code),
                 "(mgmt_ssig_handle_rx_xml) -- received ZARKO FAIL code=%d, reason=\"%s\"",
                 failure.failure_code, failure.failure_reason.c_str());
  fail_negotiation(chan, failure, failure_fail_received);
}

void receive_rejected(channel& chan) {
  if (chan.last_stanza_sent != xml_stanza::reject) {
    const int sent = static_cast<int>(chan.last_stanza_sent);
    ZUVO_LOG_DETAIL(
        MGMT_SSIG,
        "(mgmt_ssig_handle_rx_xml) -- received REJECTED but not in reply to REJECT (last stanza sent = %d)",
        sent);
    fail_negotiation(chan, {failure_unexpected_stanza,
                            "Received REJECTED stanza but not in reply to REJECT (sent " +
                                std::to_string(sent) + ")."});
  } else if (--chan.retries_left < 0) {
    ZUVO_LOG_DETAIL(MGMT_SSIG,
                    RX_XML "Sent REJECT / received REJECTED more than %d times. Giving up.",
                    max_retries);
    fail_negotiation(chan,
                     {failure_too_many_rejected, "Too many rejectable MITMs to next server."});
  } else {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE,
                   RX_XML "Sent REJECT / received REJECTED. (retries left: %d)", chan.retries_left);
    ZUVO_LOG_DETAIL(MGMT_SSIG, RX_XML "Disconnecting and retrying enabled");
    chan.retrying = true;
    give_up(chan);
  }
}

void receive_other(channel& chan, xml_stanza seen) {
  fail_info failure;
  if (static_cast<int>(seen) < 0) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE, RX_XML "Received invalid data stanza (type = %d).",
                   static_cast<int>(seen));
    failure = {failure_unexpected_stanza,
               std::string{"Unrecognized REPLY arrived at client with type, "} +
                   xml_stanza_description(seen) + "."};
  }
  fail_negotiation(chan, failure, 0);
}

void receive_version(channel& chan, const version_info& version) {
  if (chan.last_stanza_sent != xml_stanza::hello) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE, RX_XML "Received unexpected ZARKO_VERSION stanza.");
    return fail_negotiation(
        chan, {failure_unexpected_stanza, "Client received VERSION after sending REJECT."});
  }
  if (zuvo_xml_validate_version(version, session_tag(chan)) != xml_status::ok) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE, RX_XML "Received invalid ZARKO_VERSION stanza.");
    return fail_negotiation(
        chan, {failure_invalid_version, "Client received invalid ZARKO_VERSION from host.",
               version.mitms});
  }

  ZUVO_LOG_DETAIL(MGMT_SSIG, RX_XML "Received valid ZARKO_VERSION from peer");
  zuvo_pri_disable_udp_key_scrambling(chan.pri);
  store_path(chan, "ZARKO_VERSION", version.mitms, version.spi_preference);
  for (int index = 0; const mitm_info& mitm : version.mitms) {
    ZUVO_LOG_INFO(MGMT_SSIG,
                  RX_XML "MITM[%d] in message, name=\"%s\", version=%s, spi=%u (0 is unspecified)",
                  index, mitm.name.c_str(), mitm.version.c_str(), mitm.spi_preference);
    ++index;
  }
  mgmt_ssig_format_send_apdu_invite(chan);
  chan.state = INVITE;
}

void client_receive(channel& chan, std::string_view body) {
  xml_stanza seen;
  version_info version;
  if (zuvo_xml_parse_version(body, seen, version) == xml_status::ok) {
    receive_version(chan, version);
  } else if (seen == xml_stanza::fail) {
    receive_fail(chan, body);
  } else if (seen == xml_stanza::rejected) {
    receive_rejected(chan);
  } else {
    receive_other(chan, seen);
  }
}

// ---- Host

// The state stays: the client closes, or the invite timer ends it.
void send_fail(channel& chan, const fail_info& failure) {
  std::string text;
  const xml_status written = zuvo_xml_create_fail(failure, true, message_buffer_size, text);
  send_stanza(chan, "mgmt_ssig_handle_rx_xml", xml_stanza::fail, written, text);
  ZUVO_LOG_ERROR(MGMT_SSIG, static_cast<int32_t>(failure.failure_code),
                 "(mgmt_ssig_handle_rx_xml) -- sent ZARKO FAIL code=%d, reason=\"%s\", mitms = %zu",
                 failure.failure_code, failure.failure_reason.c_str(), failure.mitms.size());
  for (int index = 0; const mitm_info& mitm : failure.mitms) {
    ZUVO_LOG_ERROR(MGMT_SSIG, ZUVO_ERR_FAILURE,
                   "(MITM[%d] in message, name=\"%s\", version=%s, spi=%d)", index,
                   mitm.name.c_str(), mitm.version.c_str(), mitm.spi_preference);
    ++index;
  }
}

void send_version(channel& chan, const hello_info& hello) {
  ZUVO_LOG_DETAIL(MGMT_SSIG, RX_XML "Received valid ZARKO_HELLO from peer");
  store_path(chan, "ZARKO_HELLO", std::views::reverse(hello.mitms), hello.spi_preference);

  version_info version{.requested_version = xml_protocol_version, .mitms = hello.mitms};
  std::string text;
  const xml_status written =
      zuvo_xml_create_version(version, session_tag(chan), message_buffer_size, text);
  const bool sent =
      send_stanza(chan, "mgmt_ssig_handle_rx_xml", xml_stanza::version, written, text);
  chan.xml_log.close();
  if (!sent) return;
  ZUVO_LOG_DETAIL(MGMT_SSIG, RX_XML "Sent ZARKO_VERSION to peer");
  zuvo_pri_disable_udp_key_scrambling(chan.pri);
  chan.state = INVITE;
}

void host_receive(channel& chan, std::string_view body) {
  xml_stanza seen;
  hello_info hello;
  const xml_status parsed = zuvo_xml_parse_hello(body, seen, hello);
  if (seen == xml_stanza::reject) {
    send_fail(chan, {failure_reject_to_server,
                     "ZARKO_REJECT sent to server. Server cannot be REJECTed.", hello.mitms});
  } else if (parsed != xml_status::ok) {
    send_fail(chan, {failure_unexpected_stanza,
                     std::string{"Unrecognized POST arrived at host with type, "} +
                         xml_stanza_description(seen) + ".",
                     hello.mitms});
  } else if (zuvo_xml_validate_hello(hello, session_tag(chan)) != xml_status::ok) {
    send_fail(chan, {failure_invalid_hello, "Server received invalid ZARKO_HELLO from client.",
                     hello.mitms});
  } else {
    send_version(chan, hello);
  }
}

// ---- Both

void fall_back_to_legacy(channel& chan, byte_view bytes) {
  // After REJECT the peer is a server that we do not trust, whatever it speaks.
  if (chan.mode == channel_mode::client && chan.last_stanza_sent != xml_stanza::hello) {
    return receive_other(chan, xml_stanza::unparseable);
  }
  chan.peer_cert_type = cert_status::legacy;
  chan.state = INVITE;
  const auto apdu = mgmt_ssig_zuvo_apdu_get_type(bytes);

  // A server that its tag names speaks the XML exchange: one that does not is another server.
  const bool named_by_tag =
      chan.mode == channel_mode::client && zuvo_pri_ctxt_get(chan.pri)->tag_binds_server;
  const uint8_t deny = env_uint8(deny_legacy_key);
  if (named_by_tag) {
    ZUVO_LOG_INFO_RC(
        MGMT_SSIG, ZUVO_ERR_FAILURE,
        RX_XML
        "Error: Did not find ZARKO_HELLO XML. But the session tag names a Mirel server so will not revert to legacy negotiation. Failing connection.");
  } else if (deny) {
    ZUVO_LOG_INFO_RC(
        MGMT_SSIG, ZUVO_ERR_FAILURE,
        RX_XML
        "Error: Did not find ZARKO_HELLO XML. But GPO %s=%d so will not revert to legacy negotiation. Failing connection.",
        deny_legacy_key, deny);
  }
  if (named_by_tag || deny) {
    chan.outcome.events = ZUVO_MGMT_SSIG_EVENT_OPEN_INVALID;
    chan.outcome.cause = ZUVO_DISCONNECT_CAUSE_DEVICE_CERTIFICATE_REJECTED_LEGACY;
    mgmt_ssig_format_send_apdu(chan, ZUVO_SSIG_APDU_NOT_ACCEPTABLE);
    chan.state = DECLINE;
    return;
  }
  ZUVO_LOG_INFO(MGMT_SSIG,
                RX_XML
                "Did not find ZARKO_HELLO XML. (apdu_type=%d) Reverting to Non-Mirel negotiation.",
                apdu ? static_cast<int>(apdu->type) : -1);
  if (apdu) handle_invite_apdu(chan, *apdu);
}

hello_info hello_for(const channel& chan) {
  const auto ctxt = zuvo_pri_ctxt_get(chan.pri);
  hello_info hello{.thumbprint_hash = ctxt->expected_thumbprint,
                   .server_name = ctxt->server_name.substr(0, xml_max_text_length)};
  // A server that only a CA vouches for need not be this session's: it does not learn the ID.
  hello.use_session_id_hash = chan.peer_cert_type == cert_status::trusted_ca;
  if (hello.use_session_id_hash) {
    hello.session_id_hash = xml_session_id_hash(ctxt->session_id);
  } else {
    hello.session_id = ctxt->session_id;
  }
  return hello;
}

}  // namespace

void mgmt_ssig_format_send_zarko_hello(channel& chan) {
  chan.state = MIREL_NEGOTIATE;
  chan.xml_log.open_if_wanted();
  SSIG_DETAIL("XML tracing might have opened: setting wanted=%s; opened=%s",
              chan.xml_log.is_wanted() ? "true" : "false",
              chan.xml_log.is_open() ? "true" : "false");

  hello_info hello = hello_for(chan);
  std::string text;
  const xml_status written =
      zuvo_xml_create_hello(hello, session_tag(chan), message_buffer_size, text);
  if (send_stanza(chan, __func__, xml_stanza::hello, written, text)) {
    SSIG_DETAIL("Sent ZARKO_HELLO to peer");
  }
}

void mgmt_ssig_format_send_zarko_reject(channel& chan) {
  chan.state = MIREL_NEGOTIATE;
  std::string text;
  const xml_status written = zuvo_xml_create_reject(message_buffer_size, text);
  if (send_stanza(chan, __func__, xml_stanza::reject, written, text)) {
    ZUVO_LOG_DETAIL(MGMT_SSIG, "(mgmt_ssig_format_send_zarko_hello): Sent ZARKO_REJECT to peer");
  }
}

void mgmt_ssig_handle_rx_xml(channel& chan) {
  byte_view bytes;
  const eZUVO_ERR status = receive_message(chan, bytes);
  if (status == ZUVO_ERR_NOT_READY) {
    ZUVO_LOG_DETAIL(
        MGMT_SSIG,
        "(mgmt_ssig_receive_xml) zuvo_mgmt_schan_receive - invalid secure channel state");
  }
  if (status != ZUVO_SUCCESS) return;

  chan.xml_log.open_if_wanted();
  chan.xml_log.mgmt_ssig_log_xml(RX_XML "Received xml stanza:", text_of(bytes));
  const auto body = xml_classify_stanza(text_of(bytes)).body;
  if (!body) return fall_back_to_legacy(chan, bytes);

  const bool is_client = chan.mode == channel_mode::client;
  SSIG_INFO("Received %s xml starting \"%.49s\"", is_client ? "server" : "client",
            xml_mask_secrets(*body).c_str());
  if (is_client) {
    client_receive(chan, *body);
  } else {
    host_receive(chan, *body);
  }
}

}  // namespace zarko::ssig
