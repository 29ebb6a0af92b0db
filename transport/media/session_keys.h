// The packet ciphers of one connection. Preparation makes a sending and a receiving object of every
// cipher and offers the senders' keys; open gives the peer's keys to the receiver of the one that
// was agreed, and deletes the rest.
//
// Any thread may call. The datapath borrows the agreed pair, and must have let go of it before
// init_crypto_cipher or the next select.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "pri/interop_ctxt.h"
#include "runtime/rtos.h"
#include "transport/vgmac/vgmac.h"

namespace zarko {

struct delete_cipher {
  void operator()(sZUVO_CRYPTO_CIPHER* cipher) const;
};

struct cipher_pair {
  std::unique_ptr<sZUVO_CRYPTO_CIPHER, delete_cipher> sending;
  std::unique_ptr<sZUVO_CRYPTO_CIPHER, delete_cipher> receiving;
};

class session_keys {
 public:
  void init_crypto_cipher();

  // Writes the ciphers that the configuration enables, with their keys.
  void offer(zarko_data_capabilities& local) const;

  // None, after a log line, when the records agree on nothing that this end offered or the peer's
  // keys are refused.
  std::optional<sZUVO_ZARKO_DATA_CRYPT_CONFIG> select(const zarko_data_capabilities& local,
                                                      const zarko_data_capabilities& peer,
                                                      const zarko_data_capabilities& negotiated);

  // False when the ciphers refuse the SPI.
  bool set_sending_aes_spi(uint32_t spi);
  std::optional<uint32_t> sending_aes_256_spi() const;

 private:
  cipher_pair& pair_of(zsdp_cipher cipher) { return pairs_[static_cast<size_t>(cipher)]; }
  const cipher_pair& pair_of(zsdp_cipher cipher) const {
    return pairs_[static_cast<size_t>(cipher)];
  }

  mutable sZUVO_RTOS_MUTEX mutex_;
  std::array<cipher_pair, 4> pairs_;  // by zsdp_cipher; the one for "none" stays empty
};

}  // namespace zarko
