// From the session context to a description and back: key masks, middle boxes, and the check of an
// answer against our offer.
#include "signalling/zsdp/exchange.h"

#include <utility>

#include "runtime/util/session_tag.h"
#include "signalling/zsdp/ciphers.h"
#include "signalling/zsdp/document.h"

namespace zarko {
namespace zsdp {
namespace {

enum class role { offer, answer };

form form_of(const sZUVO_PRI_CTXT& ctxt) {
  return ctxt.extended_encodings ? form::extended : form::base;
}

void apply_key_mask(interop_ctxt& record, const sZUVO_PRI_CTXT& ctxt, role document) {
  const key_scramble& masks = ctxt.local_interop_ctxt.udp_key_scramble;
  if (!masks.scramble_values_valid || !masks.scrambling_enabled) return;
  mask_keys(record.zarko_data_interop_ctxt,
            document == role::offer ? masks.offer_key_mask : masks.answer_key_mask);
}

// What describes a document's sender and is never negotiated: its keys, blobs, address and port.
void copy_sender_items(const interop_ctxt& source, interop_ctxt& target) {
  const zarko_data_capabilities& from = source.zarko_data_interop_ctxt;
  zarko_data_capabilities& to = target.zarko_data_interop_ctxt;
  to.caps.cap_encryption.aes_128_gcm.data = from.caps.cap_encryption.aes_128_gcm.data;
  to.caps.cap_encryption.aes_256_gcm.data = from.caps.cap_encryption.aes_256_gcm.data;
  to.caps.cap_encryption.salsa20_256_round12.data =
      from.caps.cap_encryption.salsa20_256_round12.data;
  to.crypto_aes_128_gcm = from.crypto_aes_128_gcm;
  to.crypto_aes_256_gcm = from.crypto_aes_256_gcm;
  to.crypto_salsa20_256_round12 = from.crypto_salsa20_256_round12;
  to.udp_port = from.udp_port;
  to.external_udp_address = from.external_udp_address;
  to.external_udp_port = from.external_udp_port;
}

// No session through a middle box uses Salsa20/12.
void rule_out_salsa(interop_ctxt& record) {
  record.zarko_data_interop_ctxt.caps.cap_encryption.salsa20_256_round12.supported = false;
}

std::vector<uint8_t> make_document(sZUVO_PRI_CTXT& ctxt, interop_ctxt& source,
                                   const zsdp_connection& connection, role document) {
  if (ctxt.mitm_present) rule_out_salsa(source);

  description what{ctxt.local_advertisement, connection, ctxt.connection_tag, source};
  copy_sender_items(ctxt.local_interop_ctxt, what.record);
  if (ctxt.mitm_present) {
    for (const cipher& row : cipher_table(what.record.zarko_data_interop_ctxt))
      row.has_blob = false;
  }
  apply_key_mask(what.record, ctxt, document);
  return write_document(std::move(what), form_of(ctxt));
}

// The peer's description with its keys unmasked. Its advertisement goes into the context.
std::optional<description> receive(sZUVO_PRI_CTXT& ctxt, byte_view bytes, role document) {
  ctxt.peer_interop_ctxt = {};
  ctxt.peer_advertisement.clear();

  std::optional<description> parsed;
  traced(1, document == role::offer ? "offer" : "answer",
         [&] { return (parsed = parse_document(bytes)).has_value(); });
  if (!parsed) return std::nullopt;

  apply_key_mask(parsed->record, ctxt, document);
  if (parsed->advertisement) {
    ctxt.peer_advertisement = std::move(*parsed->advertisement);
    ZUVO_LOG_INFO(ZSDP, "[3]Peer Endpoint Advertisement Info: %u bytes",
                  static_cast<unsigned>(ctxt.peer_advertisement.size()));
  }
  return parsed;
}

}  // namespace

std::vector<uint8_t> make_offer(sZUVO_PRI_CTXT& ctxt, const zsdp_connection& connection) {
  zuvo_zsdp_set_extended_encodings_flag(ctxt);
  return make_document(ctxt, ctxt.local_interop_ctxt, connection, role::offer);
}

std::vector<uint8_t> make_answer(sZUVO_PRI_CTXT& ctxt, const zsdp_connection& connection) {
  return make_document(ctxt, ctxt.negotiated_interop_ctxt, connection, role::answer);
}

bool take_offer(sZUVO_PRI_CTXT& ctxt, byte_view document) {
  const std::optional<description> parsed = receive(ctxt, document, role::offer);
  const description offer = parsed.value_or(description{});
  ctxt.peer_interop_ctxt = offer.record;
  ctxt.connection_tag = offer.tag;
  ctxt.peer_mac = offer.connection.mac;
  ctxt.peer_address = offer.connection.ip_address;
  ctxt.peer_pri = offer.connection.pri;
  return parsed.has_value();
}

bool take_answer(sZUVO_PRI_CTXT& ctxt, byte_view document) {
  ctxt.negotiated_interop_ctxt = {};
  std::optional<description> parsed = receive(ctxt, document, role::answer);
  if (!parsed) return false;

  interop_ctxt& answer = parsed->record;
  interop_ctxt& offer = ctxt.local_interop_ctxt;
  limit_general(answer, offer, form_of(ctxt));
  limit_encryption(answer, offer);
  limit_media(answer, offer, form_of(ctxt));

  copy_sender_items(answer, ctxt.peer_interop_ctxt);
  copy_sender_items({}, answer);
  ctxt.negotiated_interop_ctxt = std::move(answer);
  return true;
}

void negotiate(sZUVO_PRI_CTXT& ctxt, eZUVO_DEVICE_FAMILY family) {
  negotiation records{ctxt.local_interop_ctxt, ctxt.peer_interop_ctxt, {}, family};

  // Before the choice, or the answer could be left without a cipher that both ends have.
  if (ctxt.mitm_present) rule_out_salsa(records.local);

  zsdp_zuvo_general_negotiate(records);
  zsdp_zuvo_security_negotiate(records);
  zsdp_zuvo_media_negotiate(records);
  ctxt.peer_interop_ctxt = std::move(records.peer);
  ctxt.negotiated_interop_ctxt = std::move(records.negotiated);
}

}  // namespace zsdp

void zuvo_zsdp_set_extended_encodings_flag(sZUVO_PRI_CTXT& ctxt) {
  constexpr size_t mac_tag_length = sizeof "ssig:00-00-00-00-00-00" - 1;
  const std::string& tag = ctxt.session_tag;
  ctxt.extended_encodings = is_mirel_session_tag(tag) || tag.starts_with("pri0") ||
                            (tag.starts_with("ssig:") && tag.size() == mac_tag_length);
}

}  // namespace zarko
