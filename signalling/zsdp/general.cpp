// The general section: who the sender is, its ciphers' key-state blobs, and the options of the
// media transport.
#include <utility>

#include "pri/advertisement.h"
#include "signalling/zsdp/ciphers.h"
#include "signalling/zsdp/document.h"
#include "signalling/zsdp/packet_prefs.h"

namespace zarko::zsdp {
namespace {

constexpr uint32_t advertisement_item = fourcc("eadv");
constexpr uint32_t address_item = fourcc("cipa");
constexpr uint32_t mac_item = fourcc("cmac");
constexpr uint32_t pri_item = fourcc("cpri");
constexpr uint32_t port_item = fourcc("cprt");
constexpr uint32_t transport_encodings_item = fourcc("penc");

constexpr int item_depth = 3;
constexpr uint8_t default_session_priority = 2;

// ---- Writing

void write_address(sZUVO_BSTREAM& out, const description& what) {
  const std::string& external = what.record.zarko_data_interop_ctxt.external_udp_address;
  if (!external.empty()) {
    ZUVO_LOG_DETAIL(ZSDP, "Setting 'cipa' from external_udp_address, value = %s", external.c_str());
  }
  const std::string_view address = external.empty() ? what.connection.ip_address : external;
  zuvo_tlv_set_tlvraw(out, address_item, bytes_of(address.substr(0, max_address_length)));
}

void write_port(sZUVO_BSTREAM& out, const zarko_data_capabilities& data) {
  if (const auto [supported, port] = data.external_udp_port; supported) {
    ZUVO_LOG_DETAIL(ZSDP, "Setting 'cprt' from external_udp_port, value = %u", port);
    zuvo_tlv_set_tlv16(out, port_item, port);
  } else if (const auto [bound, own_port] = data.udp_port; bound) {
    if (own_port != 0)
      ZUVO_LOG_DETAIL(ZSDP, "Setting 'cprt' from internal_udp_port, value = %u", own_port);
    zuvo_tlv_set_tlv16(out, port_item, own_port);
  } else {
    ZUVO_LOG_DETAIL(ZSDP, "Not setting 'cprt' -- neither value is used.");
  }
}

void write_blobs(sZUVO_BSTREAM& out, zarko_data_capabilities& data) {
  for (const cipher& row : cipher_table(data)) {
    if (!row.has_blob) continue;
    ZUVO_LOG_ERROR(ZSDP, ZUVO_SUCCESS, "Writing a %s", row.blob_type);
    zuvo_tlv_set_tlvraw(out, fourcc(row.blob_type), row.blob);
  }
}

void write_transport_encodings(sZUVO_BSTREAM& out, zarko_data_capabilities& data, form document) {
  if (!data.encodings.supported) return;
  std::vector<uint8_t> ids;
  for (const encoding& row : transport_encodings(data)) {
    if (is_written(row, document)) ids.push_back(static_cast<uint8_t>(row.id));
  }
  zuvo_tlv_set_tlvraw(out, transport_encodings_item, ids);
}

// ---- Parsing

// An advertisement only informs the log, so one that is too long is no reason to fail.
void parse_advertisement(const sZUVO_TLV& item, description& into) {
  if (check_length(
          item.value.size() <= max_advertisement_size, item, max_advertisement_size,
          "zarko ea protobuf msg length(%d bytes) is bigger than the allowed size(%d bytes)")) {
    into.advertisement.emplace(item.value.begin(), item.value.end());
  }
}

bool read_text(const sZUVO_TLV& item, size_t max_length, std::string& text, const char* complaint) {
  if (!check_length(item.value.size() <= max_length, item, max_length + 1, complaint)) return false;
  text = text_before_nul(item.value);
  return true;
}

bool parse_port(const sZUVO_TLV& item, udp_port_cap& port) {
  if (!has_length(item, sizeof port.port_num, "Unexpected connection port Length: %d != %d"))
    return false;
  port = {true, load_be<uint16_t>(item.value.data())};
  return true;
}

bool parse_transport_encodings(const sZUVO_TLV& item, zarko_data_capabilities& data) {
  if (!check_length(item.value.size() <= max_list_length, item, max_list_length,
                    "Number of Zarko encodings: %d >= %d")) {
    return false;
  }
  const std::vector<encoding> rows = transport_encodings(data);
  for (const uint8_t id : item.value) {
    if (!accept_encoding(rows, id)) ZUVO_LOG_DETAIL(ZSDP, "[3]Unknown Zarko encoding: 0x%x", id);
  }
  return true;
}

bool parse_blob(const sZUVO_TLV& item, const cipher& row) {
  const std::string complaint = std::string{"Unexpected crypto "} + row.name + " Length: %d != %d";
  row.has_blob = read_bytes(item, row.blob, complaint.c_str());
  return row.has_blob;
}

bool parse_general_zsdp_tlv(const sZUVO_TLV& item, description& into) {
  zarko_data_capabilities& data = into.record.zarko_data_interop_ctxt;
  switch (item.type) {
    case advertisement_item: parse_advertisement(item, into); return true;
    case address_item:
      return read_text(item, max_address_length, into.connection.ip_address,
                       "Connection IP address length: %d >= %d");
    case mac_item:
      return read_bytes(item, into.connection.mac, "Connection MAC address length: %d != %d");
    case pri_item:
      return read_word(item, into.connection.pri,
                       "Unexpected connection PRI address Length: %d != %d");
    case tag_item:
      return read_text(item, max_session_tag_length, into.tag, "Connection tag length: %d >= %d");
    case port_item: return parse_port(item, data.udp_port);
    case transport_encodings_item: return parse_transport_encodings(item, data);
    case packet_prefs_item: return parse_packet_prefs(item, data.ext_caps.cap_packet_prefs);
  }
  for (const cipher& row : cipher_table(data)) {
    if (item.type == fourcc(row.blob_type)) return parse_blob(item, row);
  }
  return parse_capability(item, transport_capabilities(data), item_depth, "Zarko ");
}

// ---- Negotiation

// One encapsulation stays: the first of IP, UDP and TCP. The two extensions need UDP.
void choose_encapsulation(zarko_data_capabilities& data) {
  auto& [supported, ip, udp, tcp] = data.caps.cap_encapsulation;
  udp = udp && !ip;
  tcp = tcp && !ip && !udp;
  data.ext_caps.cap_transport_hdr.enabled &= udp;
  data.ext_caps.cap_selective_ack.enabled &= udp;
  ZUVO_LOG_INFO(ZSDP, "Zarko encapsulation chosen - IP header only: %d, UDP: %d, TCP: %d", ip, udp,
                tcp);
}

void negotiate_session_priority(const transport_hdr_cap& local, transport_hdr_cap& peer,
                                transport_hdr_cap& negotiated) {
  if (!std::exchange(peer.session_priority_supported, true))
    peer.session_priority = session_priority_no_preference;

  negotiated.session_priority_supported = local.session_priority_supported;
  if (local.session_priority != session_priority_no_preference) {
    negotiated.session_priority = local.session_priority;
  } else if (peer.session_priority != session_priority_no_preference) {
    negotiated.session_priority = peer.session_priority;
  } else {
    negotiated.session_priority = default_session_priority;
  }
  log_negotiation("Zarko session priority", local.session_priority, peer.session_priority,
                  negotiated.session_priority);
}

// The media transport keys a preferred cipher from the peer's blob, so that must have come too.
bool is_keyed(zarko_data_capabilities& answer, zsdp_cipher code) {
  for (const cipher& row : cipher_table(answer)) {
    if (row.code == code) return row.has_blob;
  }
  return true;
}

void limit_packet_prefs(zarko_data_capabilities& answer, const packet_prefs_cap& ours,
                        form document) {
  const preference_list offered =
      ours.supported && document == form::extended ? entries_of(ours) : preference_list{};
  std::vector<packet_preference> kept;
  for (const packet_preference& pair : entries_of(answer.ext_caps.cap_packet_prefs)) {
    if (std::ranges::count(offered, pair) > 0 && is_keyed(answer, pair.encryption)) {
      kept.push_back(pair);
    } else {
      ZUVO_LOG_ERROR(
          ZSDP, ZUVO_ERR_FAILURE,
          "Ignoring a packet preference of the answer: it was not offered or lacks its keys");
    }
  }
  answer.ext_caps.cap_packet_prefs = packet_prefs_of(kept);
}

}  // namespace

void create_general_zsdp(sZUVO_BSTREAM& out, description& what, form document) {
  zarko_data_capabilities& data = what.record.zarko_data_interop_ctxt;
  const packet_prefs_cap& prefs = data.ext_caps.cap_packet_prefs;
  const bool with_prefs = document == form::extended && prefs.supported;

  // The priority is written whenever the transport header is, whatever its own flag says.
  transport_hdr_cap& header = data.ext_caps.cap_transport_hdr;
  header.session_priority_supported = header.supported;

  zuvo_tlv_set_tlvraw(out, advertisement_item,
                      what.advertisement ? *what.advertisement : byte_view{});
  write_address(out, what);
  zuvo_tlv_set_tlvraw(out, mac_item, what.connection.mac);
  zuvo_tlv_set_tlv32(out, pri_item, what.connection.pri);
  zuvo_tlv_set_tlvraw(out, tag_item, bytes_of(what.tag));
  write_port(out, data);
  if (with_prefs) write_blobs(out, data);
  write_transport_encodings(out, data, document);
  write_capabilities(out, transport_capabilities(data), document);
  if (with_prefs) write_packet_prefs(out, prefs);
}

bool parse_general_zsdp(item_list items, description& into) {
  return parse_each(items, item_depth, "general.tlv",
                    [&](const sZUVO_TLV& item) { return parse_general_zsdp_tlv(item, into); });
}

void zsdp_zuvo_general_negotiate(negotiation& records) {
  zarko_data_capabilities& local = records.local.zarko_data_interop_ctxt;
  zarko_data_capabilities& peer = records.peer.zarko_data_interop_ctxt;
  zarko_data_capabilities& negotiated = records.negotiated.zarko_data_interop_ctxt;

  negotiate_encodings(
      {transport_encodings(local), transport_encodings(peer), transport_encodings(negotiated)},
      "Zarko");
  negotiate_capabilities({transport_capabilities(local), transport_capabilities(peer),
                          transport_capabilities(negotiated)},
                         "Zarko");
  choose_encapsulation(negotiated);
  negotiate_session_priority(local.ext_caps.cap_transport_hdr, peer.ext_caps.cap_transport_hdr,
                             negotiated.ext_caps.cap_transport_hdr);

  const packet_prefs_cap& ours = local.ext_caps.cap_packet_prefs;
  const packet_prefs_cap& theirs = peer.ext_caps.cap_packet_prefs;
  if (ours.supported && theirs.supported) {
    negotiated.ext_caps.cap_packet_prefs =
        negotiate_packet_preferences(ours, theirs, records.family);
  } else {
    ZUVO_LOG_INFO(ZSDP, "Zarko packet preferences - negotiation bypassed");
  }
}

void limit_general(interop_ctxt& answer, interop_ctxt& offer, form document) {
  zarko_data_capabilities& theirs = answer.zarko_data_interop_ctxt;
  zarko_data_capabilities& ours = offer.zarko_data_interop_ctxt;
  limit_encodings(transport_encodings(theirs), transport_encodings(ours), document);
  limit_capabilities(transport_capabilities(theirs), transport_capabilities(ours));
  limit_packet_prefs(theirs, ours.ext_caps.cap_packet_prefs, document);
}

}  // namespace zarko::zsdp
