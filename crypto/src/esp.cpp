// Packet protection in the manner of IPsec ESP: the header, and the way to an object's
// implementation. The transmit and receive threads each call with an object of their own.
#include "crypto/src/library.h"

namespace zarko {
namespace {

// Only the Salsa20 id is refused, and only while the state is ENABLED. With the mode unset,
// disabled or failed, every id passes.
bool barred_by_fips(const sZUVO_CRYPTO_CIPHER& cipher) {
  return cipher.id == ZUVO_CRYPTO_CIPHER_SALSA20_12_256 &&
         crypto_library->fips_state == ZUVO_CRYPTO_FIPS_MODE_ENABLED;
}

// The number and the IV are spent here, before the implementation looks at the packet. A packet
// that it then rejects leaves a gap in the sequence, and its values are not handed out again.
sZUVO_CRYPTO_ESP_HDR take_header(sZUVO_CRYPTO_CIPHER& cipher) {
  const sZUVO_CRYPTO_ESP_HDR header{cipher.live_set().spi, cipher.sequence_number++,
                                    cipher.iv.word_a(), cipher.iv.word_b()};
  // The step follows the reads, so the first packet after a seed carries the seeded state itself.
  cipher.iv.step();
  return header;
}

void write_header(const sZUVO_CRYPTO_ESP_HDR& header, byte_span buffer) {
  byte_writer out{buffer};
  out.u32_be(header.spi);
  out.u32_be(header.sequence_number);
  out.u32_be(header.iv_a);
  out.u32_be(header.iv_b);
}

}  // namespace

eZUVO_ERR zuvo_crypto_esp_packet_encrypt(sZUVO_CRYPTO_CIPHER& cipher, byte_span buffer,
                                         uint32_t& length) {
  // The check comes before take_header, so a refused call spends no sequence number and no IV.
  if (barred_by_fips(cipher)) return ZUVO_ERR_NOT_READY;
  write_header(take_header(cipher), buffer);
  return cipher.implementation->encrypt_esp_pkt(buffer, length);
}

eZUVO_ERR zuvo_crypto_esp_pkt_encrypt_algo_test(sZUVO_CRYPTO_CIPHER& cipher, byte_span buffer,
                                                uint32_t& length) {
  if (barred_by_fips(cipher)) return ZUVO_ERR_NOT_READY;
  // The header is dropped on purpose: the first bytes of the caller's buffer serve as the header,
  // while the counters still advance as for a normal packet.
  take_header(cipher);
  return cipher.implementation->encrypt_esp_pkt_padded(buffer, length);
}

eZUVO_ERR zuvo_crypto_esp_packet_decrypt(sZUVO_CRYPTO_CIPHER& cipher, byte_span buffer,
                                         uint32_t& length) {
  if (barred_by_fips(cipher)) return ZUVO_ERR_NOT_READY;
  return cipher.implementation->decrypt_esp_pkt(buffer, length);
}

eZUVO_ERR zuvo_crypto_esp_packet_authenticate(sZUVO_CRYPTO_CIPHER& cipher, byte_view packet) {
  if (barred_by_fips(cipher)) return ZUVO_ERR_NOT_READY;
  return cipher.implementation->authenticate_esp_pkt(packet);
}

eZUVO_ERR zuvo_crypto_esp_packet_handle_get(byte_view packet, sZUVO_CRYPTO_CIPHER*& cipher) {
  cipher = nullptr;
  byte_reader in{packet};
  const uint32_t spi = in.u32_be();
  // The reader is asked only after the read. A packet too short to hold an SPI ends here, with the
  // cipher still null.
  if (in.overran()) return ZUVO_ERR_INVALID_PARAM;
  // live_set() follows use_legacy, so an object is found only by the SPI of the set it uses now.
  // If two objects share an SPI, the one nearer the front of the list, the newer, wins.
  for (sZUVO_CRYPTO_CIPHER& candidate : crypto_library->ciphers) {
    if (candidate.live_set().spi == spi) {
      cipher = &candidate;
      return ZUVO_SUCCESS;
    }
  }
  return ZUVO_ERR_NOT_FOUND;
}

}  // namespace zarko
