// Starts OpenSSL and makes the channel's two TLS contexts from the configuration.
#pragma once

#include "crypto/interface/crypto_interface.h"

namespace zarko::scnet {

using ssl_ctx_ptr = openssl_ptr<SSL_CTX, SSL_CTX_free_fn>;

struct tls_contexts {
  ssl_ctx_ptr main;
  ssl_ctx_ptr legacy;  // presents the legacy certificate

  // Asks for the peer's certificate on both.
  void set_verify(SSL_verify_cb callback) const;
};

// Also switches FIPS mode on or off, which can be done once.
eZUVO_ERR create_tls_contexts(tls_contexts& contexts);

}  // namespace zarko::scnet
