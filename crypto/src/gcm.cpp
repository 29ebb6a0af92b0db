// The AES-GCM packet:
//
//   SPI, sequence number | IV | ciphertext | tag
//   additional data        nonce = big-endian salt, IV
#include "crypto/src/gcm.h"

#include "crypto/src/aes.h"

namespace zarko {
namespace {

constexpr size_t overhead = esp_header_size + esp_gcm_tag_size;

// Three views into one packet, with nothing copied. The packet must have at least `overhead`
// bytes, or the size of the data would wrap around, so callers check first. In a packet of 80
// bytes the additional data is bytes 0 to 7, the data 16 to 63 and the tag 64 to 79.
template <typename Span>
struct packet_fields {
  explicit packet_fields(Span packet)
      : aad(packet.first(esp_iv_offset)),
        data(packet.subspan(esp_header_size, packet.size() - overhead)),
        tag(packet.last(esp_gcm_tag_size)) {}

  Span aad;
  Span data;
  Span tag;
};

}  // namespace

// Four bytes of salt and eight of IV fill the twelve. The salt is not in the packet, so both ends
// must have set the same one.
gcm_nonce gcm_cipher::nonce_of(byte_view packet) const {
  gcm_nonce nonce;
  byte_writer out{nonce};
  out.u32_be(salt_);
  out.bytes(packet.subspan(esp_iv_offset, esp_iv_size));
  return nonce;
}

eZUVO_ERR gcm_cipher::check_protected(byte_view buffer, size_t length) {
  // A misaligned buffer, or a length that is too large or not a multiple of 16, is a bad
  // parameter. A well-formed length too short for header and tag, such as 16, is a failure
  // instead. A length of 32 passes, with no data.
  if (!holds(buffer, length) || length % aes_block_size != 0) return ZUVO_ERR_INVALID_PARAM;
  return length < overhead ? ZUVO_ERR_FAILURE : ZUVO_SUCCESS;
}

// The stricter entry: a multiple of 16 stays one when the tag is added, as check_protected
// demands. The padded form takes any multiple of 4 from the header size up.
eZUVO_ERR gcm_cipher::encrypt_esp_pkt(byte_span buffer, uint32_t& length) {
  if (length % aes_block_size != 0) return ZUVO_ERR_INVALID_PARAM;
  return encrypt_esp_pkt_padded(buffer, length);
}

eZUVO_ERR gcm_cipher::encrypt_esp_pkt_padded(byte_span buffer, uint32_t& length) {
  if (!holds(buffer, length, esp_gcm_tag_size) || length < esp_header_size ||
      length % sizeof(uint32_t) != 0) {
    return ZUVO_ERR_INVALID_PARAM;
  }
  // Grown before the split, so that the tag's view covers the new last 16 bytes. A rejected call
  // has returned by now with length unchanged.
  length += esp_gcm_tag_size;
  const packet_fields fields{buffer.first(length)};
  seal(nonce_of(buffer), fields.aad, fields.data, fields.tag);
  return ZUVO_SUCCESS;
}

eZUVO_ERR gcm_cipher::decrypt_esp_pkt(byte_span buffer, uint32_t& length) {
  if (const eZUVO_ERR status = check_protected(buffer, length)) return status;
  const packet_fields fields{buffer.first(length)};
  if (!open(nonce_of(buffer), fields.aad, fields.data, fields.tag)) return ZUVO_ERR_FAILURE;

  // OpenSSL refuses an output that partly overlaps its input, so the move is a step of its own.
  std::memmove(buffer.data(), fields.data.data(), fields.data.size());
  // The plaintext now begins at offset 0, over the old header, so 80 becomes 48. On every failure
  // above, length keeps its value.
  length -= overhead;
  return ZUVO_SUCCESS;
}

eZUVO_ERR gcm_cipher::authenticate_esp_pkt(byte_view packet) {
  if (const eZUVO_ERR status = check_protected(packet, packet.size())) return status;
  const packet_fields fields{packet};
  return verify(nonce_of(packet), fields.aad, fields.data, fields.tag) ? ZUVO_SUCCESS
                                                                       : ZUVO_ERR_FAILURE;
}

}  // namespace zarko
