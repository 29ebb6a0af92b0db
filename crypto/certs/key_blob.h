// The form in which the platform exports an RSA private key, and the OpenSSL key made from it.
#pragma once

#include "crypto/interface/crypto_interface.h"

namespace zarko {

using rsa_ptr = openssl_ptr<RSA, RSA_free_fn>;

struct exported_rsa_key {
  rsa_ptr rsa;  // null when the blob is not a sound key
  uint32_t bits = 0;
};

// platform/certificate_store.h gives the layout.
exported_rsa_key private_key_blob_to_rsa(byte_view blob);

}  // namespace zarko
