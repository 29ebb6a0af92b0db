// The encryption section: for each cipher that the sender accepts, 'psec' with the cipher's code
// and then the sender's key, salt and SPI. The client offers all it allows; the host answers with
// one.
#include <bitset>

#include "signalling/zsdp/ciphers.h"
#include "signalling/zsdp/document.h"

namespace zarko::zsdp {
namespace {

using enum zsdp_cipher;

constexpr int item_depth = 3;

// Which of a cipher's three items a section has held.
using key_set_parts = std::bitset<3>;
enum key_set_part { key_part, salt_part, spi_part };

// One of the four things that 'psec' can name.
struct choice {
  const char* name;
  bool& supported;
};

choice choice_of(zarko_data_capabilities& data, zsdp_cipher code) {
  for (const cipher& row : cipher_table(data)) {
    if (row.code == code) return {row.name, row.supported};
  }
  return {"NULL", data.caps.cap_encryption.null.supported};
}

void update_supported(encryption_cap& all) {
  all.supported = all.null.supported || all.aes_128_gcm.supported || all.aes_256_gcm.supported ||
                  all.salsa20_256_round12.supported;
}

bool parse_cipher_code(const sZUVO_TLV& item, zarko_data_capabilities& data) {
  uint32_t code = 0;
  if (!read_word(item, code, "Unexpected security type Length: %d != %d")) return false;
  if (code > static_cast<uint32_t>(salsa20_256_round12)) {
    ZUVO_LOG_DETAIL(ZSDP, "[3]Unknown encryption: 0x%x", code);
    return true;
  }
  const choice named = choice_of(data, static_cast<zsdp_cipher>(code));
  named.supported = true;
  ZUVO_LOG_DETAIL(ZSDP, "[3]Encryption: %s", named.name);
  return true;
}

bool parse_encryption_zsdp_tlv(const sZUVO_TLV& item, zarko_data_capabilities& data,
                               std::span<key_set_parts> seen) {
  if (item.type == cipher_item) return parse_cipher_code(item, data);

  const auto ciphers = cipher_table(data);
  for (size_t i = 0; i < cipher_count; ++i) {
    const cipher& row = ciphers[i];
    const std::string name = row.short_name;
    if (item.type == row.key_type) {
      seen[i].set(key_part);
      return read_bytes(item, row.key, (name + " key length: %d != %d").c_str());
    }
    if (item.type == row.salt_type) {
      seen[i].set(salt_part);
      return read_word(item, row.salt, ("Unexpected " + name + " salt Length: %d != %d").c_str());
    }
    if (item.type == row.spi_type) {
      seen[i].set(spi_part);
      if (!read_word(item, row.spi, ("Unexpected " + name + " spi Length: %d != %d").c_str()))
        return false;
      if (row.code != salsa20_256_round12)
        ZUVO_LOG_DETAIL(ZSDP, "[3]Found Type (value = %u)", row.spi);
      return true;
    }
  }
  log_unknown_item(item_depth, item);
  return true;
}

// A cipher without its whole key set would run on zeros.
void drop_keyless_ciphers(zarko_data_capabilities& data, std::span<const key_set_parts> seen) {
  const auto ciphers = cipher_table(data);
  for (size_t i = 0; i < cipher_count; ++i) {
    if (!ciphers[i].supported || seen[i].all()) continue;
    ZUVO_LOG_ERROR(ZSDP, ZUVO_ERR_FAILURE, "Ignoring cipher %s: it lacks its key, salt or SPI",
                   ciphers[i].name);
    ciphers[i].supported = false;
  }
}

// Salsa20/12 comes first when either end is software; the third video encoding marks such a peer.
std::array<zsdp_cipher, 4> preference_order(const negotiation& records) {
  if (records.family == ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST ||
      records.peer.video_interop_ctxt.encodings.zarko_video_3.supported) {
    return {salsa20_256_round12, aes_128_gcm, aes_256_gcm, none};
  }
  return {aes_128_gcm, salsa20_256_round12, aes_256_gcm, none};
}

template <size_t KeySize, size_t BlobSize>
cipher cipher_row(zsdp_cipher code, const char* name, const char* short_name,
                  const char (&blob_type)[5], std::array<uint32_t, 3> types,
                  cipher_cap<KeySize>& keys, key_state_blob<BlobSize>& state) {
  return {code,
          name,
          short_name,
          blob_type,
          types[key_part],
          types[salt_part],
          types[spi_part],
          keys.supported,
          keys.data.key,
          keys.data.salt,
          keys.data.spi,
          state.supported,
          state.crypto_data};
}

}  // namespace

std::array<cipher, cipher_count> cipher_table(zarko_data_capabilities& data) {
  encryption_cap& all = data.caps.cap_encryption;
  return {
      cipher_row(aes_128_gcm, "AES-128-GCM", "AES 128", "pca1",
                 {fourcc("1key"), fourcc("1slt"), fourcc("1spi")}, all.aes_128_gcm,
                 data.crypto_aes_128_gcm),
      cipher_row(aes_256_gcm, "AES-256-GCM", "AES 256", "pca2",
                 {fourcc("2key"), fourcc("2slt"), fourcc("2spi")}, all.aes_256_gcm,
                 data.crypto_aes_256_gcm),
      cipher_row(salsa20_256_round12, "Salsa20-256-round12", "Salsa20-256-round12", "pcs2",
                 {fourcc("s12k"), fourcc("s12s"), fourcc("s12t")}, all.salsa20_256_round12,
                 data.crypto_salsa20_256_round12),
  };
}

void zsdp_xor_mask(byte_span bytes, byte_view mask) {
  for (size_t i = 0; i < std::min(bytes.size(), mask.size()); ++i) bytes[i] ^= mask[i];
}

void mask_keys(zarko_data_capabilities& data, byte_view mask) {
  for (const cipher& row : cipher_table(data)) {
    if (row.supported) zsdp_xor_mask(row.key, mask);
    if (row.has_blob) zsdp_xor_mask(row.blob, mask);
  }
}

void create_encryption_zsdp(sZUVO_BSTREAM& out, interop_ctxt& record) {
  zarko_data_capabilities& data = record.zarko_data_interop_ctxt;
  if (!data.caps.cap_encryption.supported) return;
  if (data.caps.cap_encryption.null.supported)
    zuvo_tlv_set_tlv32(out, cipher_item, static_cast<uint32_t>(none));

  const auto ciphers = cipher_table(data);
  for (auto row = ciphers.rbegin(); row != ciphers.rend(); ++row) {
    if (!row->supported) continue;
    zuvo_tlv_set_tlv32(out, cipher_item, static_cast<uint32_t>(row->code));
    zuvo_tlv_set_tlvraw(out, row->key_type, row->key);
    zuvo_tlv_set_tlv32(out, row->salt_type, row->salt);
    zuvo_tlv_set_tlv32(out, row->spi_type, row->spi);
  }
}

bool parse_encryption_zsdp(item_list items, interop_ctxt& record) {
  zarko_data_capabilities& data = record.zarko_data_interop_ctxt;
  std::array<key_set_parts, cipher_count> seen{};
  const auto parse = [&](const sZUVO_TLV& item) {
    return parse_encryption_zsdp_tlv(item, data, seen);
  };
  if (!parse_each(items, item_depth, "encryption.tlv", parse)) return false;

  drop_keyless_ciphers(data, seen);
  update_supported(data.caps.cap_encryption);
  return true;
}

void zsdp_zuvo_security_negotiate(negotiation& records) {
  zarko_data_capabilities& local = records.local.zarko_data_interop_ctxt;
  zarko_data_capabilities& peer = records.peer.zarko_data_interop_ctxt;
  zarko_data_capabilities& negotiated = records.negotiated.zarko_data_interop_ctxt;

  ZUVO_LOG_INFO(ZSDP, "Zarko security types supported (0=unsupported) - local: %d",
                local.caps.cap_encryption.supported);
  ZUVO_LOG_INFO(ZSDP, "Zarko security types supported (0=unsupported) - peer: %d",
                peer.caps.cap_encryption.supported);
  if (!local.caps.cap_encryption.supported || !peer.caps.cap_encryption.supported) {
    ZUVO_LOG_INFO(ZSDP, "Zarko security - negotiation bypassed");
    return;
  }

  constexpr size_t label_width = 62;
  bool& chosen = negotiated.caps.cap_encryption.supported;
  for (const zsdp_cipher code : preference_order(records)) {
    const choice ours = choice_of(local, code);
    const choice theirs = choice_of(peer, code);
    const choice result = choice_of(negotiated, code);
    result.supported = !chosen && ours.supported && theirs.supported;
    chosen |= result.supported;

    std::string label = std::string{"Zarko security "} + ours.name + " supported (0=unsupported)";
    label.resize(label_width, ' ');
    log_negotiation(label, ours.supported, theirs.supported, result.supported);
  }
}

void limit_encryption(interop_ctxt& answer, interop_ctxt& offer) {
  zarko_data_capabilities& ours = offer.zarko_data_interop_ctxt;
  for (const zsdp_cipher code : {none, aes_128_gcm, aes_256_gcm, salsa20_256_round12}) {
    const choice answered = choice_of(answer.zarko_data_interop_ctxt, code);
    const bool offered = ours.caps.cap_encryption.supported && choice_of(ours, code).supported;
    if (!answered.supported || offered) continue;
    ZUVO_LOG_ERROR(ZSDP, ZUVO_ERR_FAILURE, "Ignoring cipher %s of the answer: it was not offered",
                   answered.name);
    answered.supported = false;
  }
  update_supported(answer.zarko_data_interop_ctxt.caps.cap_encryption);
}

}  // namespace zarko::zsdp
