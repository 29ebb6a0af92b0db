// The table of packet ciphers: their items in the encryption section and their key-state blobs in
// the general one. Like the capability table, its rows point into one record.
#pragma once

#include <array>
#include <cstdint>

#include "pri/interop_ctxt.h"
#include "runtime/bytes.h"

namespace zarko::zsdp {

struct cipher {
  zsdp_cipher code;
  const char* name;
  const char* short_name;  // in the complaints about its key, salt and SPI
  const char (&blob_type)[5];
  uint32_t key_type;
  uint32_t salt_type;
  uint32_t spi_type;

  bool& supported;
  byte_span key;
  uint32_t& salt;
  uint32_t& spi;
  bool& has_blob;
  byte_span blob;
};

inline constexpr size_t cipher_count = 3;

// In the order of their codes.
std::array<cipher, cipher_count> cipher_table(zarko_data_capabilities& data);

// XORs as many leading bytes as the mask has.
void zsdp_xor_mask(byte_span bytes, byte_view mask);

// Masks, or unmasks, every key and blob that is in use in the record.
void mask_keys(zarko_data_capabilities& data, byte_view mask);

}  // namespace zarko::zsdp
