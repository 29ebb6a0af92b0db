// The Salsa20/12 packet:
//
//   SPI, sequence number | IV    | ciphertext of the payload and the marker
//   not protected          nonce   keystream from block 0
#include "crypto/src/salsa.h"
#include "crypto/src/secret.h"
#include "runtime/cpu.h"

namespace zarko {
namespace {

// Every packet goes through apply_keystream, which rewrites only the nonce and counter words of
// state_. The constants and the key that set_key wrote stay in place, so one key serves many
// packets and must be set before the first. Sealing and opening are the same XOR; they differ in
// how they handle the marker.
class crypto_salsa_12_256 final : public packet_cipher {
 public:
  explicit crypto_salsa_12_256(uint32_t capabilities) : process_(process_for(capabilities)) {}

  const char* maker() const override { return "Zarko"; }

  void set_key(byte_view key) override { salsa_set_key(state_, key.first<salsa_key_size>()); }

  // The salt only seeds the sender's IV register.
  void set_salt(uint32_t) override {}

  eZUVO_ERR encrypt_esp_pkt(byte_span buffer, uint32_t& length) override {
    // Room for the marker is checked before anything is written. A packet that is only a header is
    // accepted and carries the marker alone.
    if (!holds(buffer, length, esp_salsa_trailer_size) || length < esp_header_size) {
      return ZUVO_ERR_INVALID_PARAM;
    }
    std::ranges::copy(salsa_trailer_marker, buffer.begin() + length);
    length += esp_salsa_trailer_size;
    // The marker must be in place and counted in length by now, since it is enciphered along with
    // the payload.
    apply_keystream(buffer.first(length), &buffer[esp_header_size]);
    return ZUVO_SUCCESS;
  }

  eZUVO_ERR encrypt_esp_pkt_padded(byte_span buffer, uint32_t& length) override {
    return encrypt_esp_pkt(buffer, length);
  }

  eZUVO_ERR decrypt_esp_pkt(byte_span buffer, uint32_t& length) override {
    if (!holds(buffer, length)) return ZUVO_ERR_INVALID_PARAM;
    // The plaintext lands 16 bytes before its ciphertext, over the header. That works because the
    // IV is read first and the XOR runs from the front.
    if (const eZUVO_ERR status = open(buffer.first(length), buffer)) return status;
    length -= overhead;
    return ZUVO_SUCCESS;
  }

  eZUVO_ERR authenticate_esp_pkt(byte_view packet) override {
    // The packet is read-only, so the plaintext goes to scratch_. The header is not copied there,
    // which makes the limit 16 + 1600 = 1616 bytes.
    if (!holds(packet, packet.size()) || packet.size() > esp_header_size + scratch_.size()) {
      return ZUVO_ERR_INVALID_PARAM;
    }
    return open(packet, scratch_);
  }

 private:
  static constexpr size_t overhead = esp_header_size + esp_salsa_trailer_size;
  static constexpr size_t scratch_size = 1600;

  using keystream_function = void (*)(salsa_state&, byte_view, uint8_t*);

  static keystream_function process_for(uint32_t capabilities) {
    if (capabilities & ZUVO_CPU_CAPABILITY_AVX2) return crypto_salsa_12_256_process_avx2;
    if (capabilities & ZUVO_CPU_CAPABILITY_SSE2) return crypto_salsa_12_256_process_sse2;
    return crypto_salsa_12_256_process;
  }

  void apply_keystream(byte_view packet, uint8_t* out) {
    // The counter restarts at 0 for each packet, so under one key only the IV sets its keystream
    // apart.
    salsa_set_position(state_, packet.subspan<esp_iv_offset, esp_iv_size>(), 0);
    process_(state_, packet.subspan(esp_header_size), out);
  }

  eZUVO_ERR open(byte_view packet, byte_span out) {
    if (packet.size() < esp_header_size) return ZUVO_ERR_INVALID_PARAM;
    if (packet.size() < overhead) return ZUVO_ERR_FAILURE;
    apply_keystream(packet, out.data());
    // A 120-byte packet gives 104 bytes of output: the payload in bytes 0 to 99, and the marker
    // from 120 - 20 = 100.
    const byte_view trailer = out.subspan(packet.size() - overhead, esp_salsa_trailer_size);
    return std::ranges::equal(trailer, salsa_trailer_marker) ? ZUVO_SUCCESS : ZUVO_ERR_FAILURE;
  }

  secret<salsa_state> state_{};
  secret_bytes<scratch_size> scratch_{};
  const keystream_function process_;
};

}  // namespace

std::unique_ptr<packet_cipher> crypto_salsa_12_256_create(uint32_t capabilities) {
  return std::make_unique<crypto_salsa_12_256>(capabilities);
}

}  // namespace zarko
