// AES-GCM through OpenSSL's EVP interface. The two contexts are keyed once; a packet sets only its
// IV, whose 12 bytes are EVP's default length.
#include <openssl/evp.h>

#include <vector>

#include "crypto/src/gcm.h"
#include "crypto/src/library.h"

namespace zarko {
namespace {

// Failed EVP calls are asserted, since they mean a broken set-up. Only a tag that does not match
// comes back to the caller, as false.
class openssl_evp_gcm_common final : public gcm_cipher {
 public:
  explicit openssl_evp_gcm_common(const EVP_CIPHER* cipher) {
    CRYPTO_ASSERT(encrypting_ && decrypting_);
    // Fixes the algorithm without a key or IV. Later calls pass a null cipher, which keeps this
    // choice.
    CRYPTO_ASSERT(EVP_EncryptInit_ex(encrypting_.get(), cipher, nullptr, nullptr, nullptr) == 1);
    CRYPTO_ASSERT(EVP_DecryptInit_ex(decrypting_.get(), cipher, nullptr, nullptr, nullptr) == 1);
  }

  const char* maker() const override { return "OpenSSL"; }

  void set_key(byte_view key) override {
    // EVP takes a bare pointer and reads as many bytes as the cipher's key length, 16 or 32 here,
    // so key must be that long.
    CRYPTO_ASSERT(EVP_EncryptInit_ex(encrypting_.get(), nullptr, nullptr, key.data(), nullptr) ==
                  1);
    CRYPTO_ASSERT(EVP_DecryptInit_ex(decrypting_.get(), nullptr, nullptr, key.data(), nullptr) ==
                  1);
  }

  void seal(const gcm_nonce& nonce, byte_view aad, byte_span data, byte_span tag) override {
    EVP_CIPHER_CTX* const context = encrypting_.get();
    // With cipher and key null, the key already in the context stays, and the new IV starts a
    // fresh message. It has to come before any data.
    CRYPTO_ASSERT(EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data()) == 1);
    update(context, aad, data);
    int produced = 0;
    // GCM holds back no bytes, so the final call writes nothing and the tag's memory merely serves
    // as a valid pointer. The tag can be fetched only after this call.
    CRYPTO_ASSERT(EVP_EncryptFinal_ex(context, tag.data(), &produced) == 1 && produced == 0);
    CRYPTO_ASSERT(
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, esp_gcm_tag_size, tag.data()) == 1);
  }

  // The data is deciphered in place before the tag is checked, so after a false result it no
  // longer holds the ciphertext and must not be used.
  bool open(const gcm_nonce& nonce, byte_view aad, byte_span data, byte_view tag) override {
    EVP_CIPHER_CTX* const context = decrypting_.get();
    CRYPTO_ASSERT(EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data()) == 1);
    update(context, aad, data);
    std::array<uint8_t, esp_gcm_tag_size> expected;  // EVP takes no constant tag
    std::ranges::copy(tag.first<esp_gcm_tag_size>(), expected.begin());
    CRYPTO_ASSERT(
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, esp_gcm_tag_size, expected.data()) == 1);
    int produced = 0;
    // The final call is where EVP compares the tag set above. A mismatch is an ordinary result for
    // a bad packet, so it is returned and not asserted.
    return EVP_DecryptFinal_ex(context, expected.data(), &produced) == 1;
  }

  // EVP cannot check without deciphering.
  bool verify(const gcm_nonce& nonce, byte_view aad, byte_view data, byte_view tag) override {
    // open() overwrites its data, so it works on a copy and the caller's packet stays as it is.
    std::vector<uint8_t> copy(data.begin(), data.end());
    return open(nonce, aad, copy, tag);
  }

 private:
  using context_ptr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

  static void update(EVP_CIPHER_CTX* context, byte_view aad, byte_span data) {
    const int aad_size = static_cast<int>(aad.size());
    const int size = static_cast<int>(data.size());
    int produced = 0;
    // A null output marks the input as additional data, which must go in before the first byte of
    // the message.
    CRYPTO_ASSERT(EVP_CipherUpdate(context, nullptr, &produced, aad.data(), aad_size) == 1);
    // Input and output are the same address, an exact overlap, which EVP allows.
    CRYPTO_ASSERT(EVP_CipherUpdate(context, data.data(), &produced, data.data(), size) == 1);
    CRYPTO_ASSERT(produced == size);
  }

  const context_ptr encrypting_{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
  const context_ptr decrypting_{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
};

}  // namespace

std::unique_ptr<gcm_cipher> openssl_evp_gcm_128_create() {
  return std::make_unique<openssl_evp_gcm_common>(EVP_aes_128_gcm());
}

std::unique_ptr<gcm_cipher> openssl_evp_gcm_256_create() {
  return std::make_unique<openssl_evp_gcm_common>(EVP_aes_256_gcm());
}

}  // namespace zarko
