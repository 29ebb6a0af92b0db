// Making, offering and choosing the packet ciphers of a connection.
#include "transport/media/session_keys.h"

#include <algorithm>
#include <vector>

#include "config/env.h"
#include "crypto/interface/crypto_interface.h"
#include "runtime/cpu.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"

namespace zarko {
namespace {

using enum zsdp_cipher;

// A cipher in the numbering of each layer.
struct cipher_kind {
  zsdp_cipher cipher;
  eZUVO_CRYPTO_CIPHER_ID library_id;
  gmac_cipher gmac_mode;
};

// In the order in which a record without packet preferences is searched.
constexpr cipher_kind cipher_kinds[]{
    {aes_128_gcm, ZUVO_CRYPTO_CIPHER_AES_GCM_128, gmac_cipher::aes_128_gcm},
    {salsa20_256_round12, ZUVO_CRYPTO_CIPHER_SALSA20_12_256, gmac_cipher::salsa20_12},
    {aes_256_gcm, ZUVO_CRYPTO_CIPHER_AES_GCM_256, gmac_cipher::aes_256_gcm},
};

// Calls visit(item, blob) with the two places that a record has for a cipher; their types differ
// in the size of the key.
template <typename Record, typename Visitor>
auto visit_cipher(Record& record, zsdp_cipher cipher, Visitor visit) {
  // Whatever is not one of the two AES ciphers ends up at the Salsa fields, so callers must deal
  // with none and with unknown values first.
  auto& items = record.caps.cap_encryption;
  if (cipher == aes_128_gcm) return visit(items.aes_128_gcm, record.crypto_aes_128_gcm);
  if (cipher == aes_256_gcm) return visit(items.aes_256_gcm, record.crypto_aes_256_gcm);
  return visit(items.salsa20_256_round12, record.crypto_salsa20_256_round12);
}

bool supports(const zarko_data_capabilities& record, zsdp_cipher cipher) {
  // The null cipher has no key and no blob, hence no pair of places for visit_cipher to hand out.
  if (cipher == none) return record.caps.cap_encryption.null.supported;
  return visit_cipher(record, cipher, [](const auto& item, const auto&) { return item.supported; });
}

bool has_aes_256_gcm(const char* caller) {
  bool supported = false;
  if (const eZUVO_ERR status = zuvo_crypto_interface_get_aes256gcm_supported(supported)) {
    ZUVO_LOG_INFO_RC(MGMT_ZARKO_DATA, status,
                     "%s: zuvo_crypto_interface_get_aes256gcm_supported() failed", caller);
    // A failed query counts as no support, so the connection goes on with the other ciphers.
    return false;
  }
  return supported;
}

sZUVO_CRYPTO_CIPHER* create_cipher(eZUVO_CRYPTO_CIPHER_ID id) {
  sZUVO_CRYPTO_CIPHER* cipher = nullptr;
  ZUVO_ASSERT(zuvo_crypto_cipher_create_fn(id, cipher) == ZUVO_SUCCESS);
  // The caller owns the result and must put it in a holder that ends in delete_cipher.
  return cipher;
}

// ---- The offer

// The ciphers that the configuration enables, best first.
std::vector<zsdp_cipher> enabled_ciphers(bool has_salsa) {
  const bool fips = env_enabled("zarko.enable_fips_mode");
  const bool salsa = has_salsa && !fips && env_enabled("zarko.enable_salsa20_256_round12");
  const bool aes_256 =
      has_aes_256_gcm("init_interop_ctxt") && env_enabled("zarko.enable_aes_256_gcm");
  // FIPS mode rules Salsa out, so AES-128 is forced on when AES-256 is absent. That way a FIPS
  // configuration always has at least one cipher to offer, even with both AES settings off.
  const bool aes_128 = env_enabled("zarko.enable_aes_128_gcm") || (fips && !aes_256);

  std::vector<zsdp_cipher> ciphers;
  if (salsa) ciphers.push_back(salsa20_256_round12);
  if (aes_128) ciphers.push_back(aes_128_gcm);
  if (aes_256) {
    ciphers.push_back(aes_256_gcm);
  } else if (cpu_capabilities & ZUVO_CPU_CAPABILITY_AES_NI) {
    // With AES instructions and no AES-256, the list salsa20_256_round12, aes_128_gcm turns into
    // aes_128_gcm, salsa20_256_round12. The order matters because offer copies it into the
    // preference list, of which preferred_cipher reads the front.
    std::ranges::reverse(ciphers);
  }
  return ciphers;
}

// Their assertions name the lambda, but their lines tell them apart.
// NOLINTBEGIN(bugprone-lambda-function-name)
void offer_keys(zarko_data_capabilities& local, zsdp_cipher cipher,
                const sZUVO_CRYPTO_CIPHER& sending) {
  visit_cipher(local, cipher, [&](auto& item, auto& blob) {
    const byte_view key = zuvo_crypto_cipher_legacy_key_get_fn(sending);
    // The copy below has no bound of its own, so the key must have exactly the size of the field.
    ZUVO_ASSERT(key.size() == item.data.key.size());
    item.supported = true;
    std::ranges::copy(key, item.data.key.begin());
    item.data.salt = zuvo_crypto_cipher_legacy_salt_get_fn(sending);
    item.data.spi = zuvo_crypto_cipher_legacy_spi_get_fn(sending);
    // A client fills in only the separate key, salt and SPI; the blob is added by a server alone,
    // as are the packet preferences in offer.
    if (zuvo_device_is_client) return;

    auto length = static_cast<uint32_t>(blob.crypto_data.size());
    blob.supported = true;
    ZUVO_ASSERT(zuvo_crypto_cipher_csps_get_fn(sending, blob.crypto_data, length) == ZUVO_SUCCESS);
    ZUVO_ASSERT(length == blob.crypto_data.size());
  });
}

// ---- The choice

std::optional<zsdp_cipher> preferred_cipher(const packet_prefs_cap& preferences) {
  ZUVO_LOG_CRITICAL(MGMT_ZARKO_DATA, 0,
                    "zarko_data_open: !!! Who is using the CSPS encryption package!!?");
  const zsdp_cipher cipher = preferences.pref_list.front().encryption;
  // Larger values must stop here, since visit_cipher would treat them as Salsa.
  if (cipher <= salsa20_256_round12) return cipher;
  ZUVO_LOG_ERROR(
      MGMT_ZARKO_DATA, ZUVO_ERR_INVALID_PARAM,
      "zarko_data_open: Failed to negotiate a Zarko encryption algorithm! Encryption preference %d not supported!",
      static_cast<int>(cipher));
  return std::nullopt;
}

std::optional<zsdp_cipher> first_supported_cipher(const zarko_data_capabilities& negotiated) {
  for (const cipher_kind& kind : cipher_kinds) {
    // The order of the table decides, not the peer: a record with both AES-256 and AES-128 yields
    // AES-128. Sending unencrypted is considered only after every row has failed.
    if (supports(negotiated, kind.cipher)) return kind.cipher;
  }
  if (supports(negotiated, none)) return none;
  ZUVO_LOG_ERROR(
      MGMT_ZARKO_DATA, ZUVO_ERR_ABORT,
      "zarko_data_open: Failed to negotiate a Zarko encryption algorithms! Enable AES-GCM-128 or SALSA.");
  return std::nullopt;
}

// Gives the SPI that the peer's packets will carry.
std::optional<uint32_t> load_peer_keys(sZUVO_CRYPTO_CIPHER& receiving, zsdp_cipher cipher,
                                       const zarko_data_capabilities& peer, bool legacy) {
  // Both forms load the keys that the peer sends with into our receiving cipher. The blob carries
  // everything at once, so the SPI is read back from the cipher; the legacy form sets SPI, salt
  // and key one by one. Only a refused legacy SPI is returned as a failure, which select reports.
  return visit_cipher(
      peer, cipher, [&](const auto& item, const auto& blob) -> std::optional<uint32_t> {
        if (!legacy) {
          ZUVO_ASSERT(zuvo_crypto_cipher_csps_set_fn(receiving, blob.crypto_data) == ZUVO_SUCCESS);
          return zuvo_crypto_cipher_spi_get_fn(receiving);
        }
        if (zuvo_crypto_cipher_legacy_spi_set_fn(receiving, item.data.spi) != ZUVO_SUCCESS)
          return std::nullopt;
        ZUVO_ASSERT(zuvo_crypto_cipher_legacy_salt_set_fn(receiving, item.data.salt) ==
                    ZUVO_SUCCESS);
        ZUVO_ASSERT(zuvo_crypto_cipher_legacy_key_set_fn(receiving, item.data.key) == ZUVO_SUCCESS);
        return item.data.spi;
      });
}
// NOLINTEND(bugprone-lambda-function-name)

}  // namespace

void delete_cipher::operator()(sZUVO_CRYPTO_CIPHER* cipher) const {
  ZUVO_ASSERT(zuvo_crypto_cipher_delete_fn(cipher) == ZUVO_SUCCESS);
}

void session_keys::init_crypto_cipher() {
  const bool has_aes_256 = has_aes_256_gcm("init_crypto_cipher");
  if (has_aes_256) {
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA,
                  "init_crypto_cipher: zarko crypto library supports AES-256-GCM encryption");
  } else {
    ZUVO_LOG_INFO(
        MGMT_ZARKO_DATA,
        "init_crypto_cipher: zarko crypto library does not support AES-256-GCM encryption");
  }
  const bool has_salsa = zuvo_crypto_fips_mode_get_fn() != ZUVO_CRYPTO_FIPS_MODE_ENABLED;

  const std::scoped_lock lock{mutex_};
  // This deletes the ciphers of an earlier round, so pointers that select gave out before are dead
  // from here on. A cipher skipped in the loop keeps an empty pair, which offer, select and the
  // SPI methods test for.
  pairs_ = {};
  for (const cipher_kind& kind : cipher_kinds) {
    if (kind.cipher == aes_256_gcm && !has_aes_256) continue;
    if (kind.cipher == salsa20_256_round12 && !has_salsa) continue;
    // Each direction has its own cipher: the sending one supplies the keys we offer, the receiving
    // one later takes the peer's.
    pair_of(kind.cipher).sending.reset(create_cipher(kind.library_id));
    pair_of(kind.cipher).receiving.reset(create_cipher(kind.library_id));
  }
}

void session_keys::offer(zarko_data_capabilities& local) const {
  const std::scoped_lock lock{mutex_};
  // Assigning a fresh value also clears keys left in the record by an earlier offer.
  local.caps.cap_encryption = {.supported = true};
  const auto ciphers = enabled_ciphers(pair_of(salsa20_256_round12).sending != nullptr);
  // The pointer is not tested here, so init_crypto_cipher must have run first and have found the
  // same AES-256 support as enabled_ciphers does.
  for (const zsdp_cipher cipher : ciphers) offer_keys(local, cipher, *pair_of(cipher).sending);
  if (zuvo_device_is_client) return;

  packet_prefs_cap& preferences = local.ext_caps.cap_packet_prefs;
  // With no cipher enabled the preferences are marked unsupported; select takes a negotiated
  // record marked so as the legacy form.
  preferences = {.supported = !ciphers.empty()};
  for (const zsdp_cipher cipher : ciphers) {
    preferences.pref_list[preferences.num_entries++] = {zsdp_encapsulation::udp, cipher};
  }
}

std::optional<sZUVO_ZARKO_DATA_CRYPT_CONFIG> session_keys::select(
    const zarko_data_capabilities& local, const zarko_data_capabilities& peer,
    const zarko_data_capabilities& negotiated) {
  const packet_prefs_cap& preferences = negotiated.ext_caps.cap_packet_prefs;
  const bool legacy = !preferences.supported;
  const auto cipher = legacy ? first_supported_cipher(negotiated) : preferred_cipher(preferences);
  if (!cipher) return std::nullopt;

  const std::scoped_lock lock{mutex_};
  cipher_pair& pair = pair_of(*cipher);
  // A client's negotiated record is whatever the server answered.
  if (!supports(local, *cipher) || (*cipher != none && !pair.sending)) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_ABORT,
                   "zarko_data_open: Encryption %d was negotiated but not offered!",
                   static_cast<int>(*cipher));
    return std::nullopt;
  }
  for (cipher_pair& other : pairs_) {
    // Only the chosen pair survives, and it does so even if loading the peer's keys fails next.
    // Choosing a different cipher later needs init_crypto_cipher and a new offer.
    if (&other != &pair) other = {};
  }
  // No keys are loaded for an unencrypted connection; the cipher pointers in the result stay at
  // their defaults.
  if (*cipher == none) return sZUVO_ZARKO_DATA_CRYPT_CONFIG{.legacy = legacy};

  const auto rx_spi = load_peer_keys(*pair.receiving, *cipher, peer, legacy);
  if (!rx_spi) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_ABORT,
                   "zarko_data_open: The peer's SPI is a reserved one!");
    return std::nullopt;
  }
  // Both directions must be switched to the form that was negotiated, or the two ends would treat
  // packets differently.
  ZUVO_ASSERT(zuvo_crypto_cipher_csps_use_legacy_fn(*pair.sending, legacy) == ZUVO_SUCCESS);
  ZUVO_ASSERT(zuvo_crypto_cipher_csps_use_legacy_fn(*pair.receiving, legacy) == ZUVO_SUCCESS);
  // The search cannot miss: none has returned above, and a pair has a sending cipher only if it
  // was made from a row of this table.
  const auto kind = std::ranges::find(cipher_kinds, *cipher, &cipher_kind::cipher);
  // The configuration borrows both ciphers. They stay owned by the pair and last until
  // init_crypto_cipher runs again, another cipher is selected or this object goes away.
  return sZUVO_ZARKO_DATA_CRYPT_CONFIG{legacy, kind->gmac_mode, pair.sending.get(),
                                       pair.receiving.get(), *rx_spi};
}

bool session_keys::set_sending_aes_spi(uint32_t spi) {
  const std::scoped_lock lock{mutex_};
  // An absent cipher counts as success, so the result is true even when neither AES cipher exists.
  // The first refusal ends the loop, which can leave AES-128 changed and AES-256 not. Call this
  // before offer, which copies the SPI into the local record; a later change does not reach that
  // copy.
  return std::ranges::all_of(std::array{aes_128_gcm, aes_256_gcm}, [&](zsdp_cipher cipher) {
    const auto& sending = pair_of(cipher).sending;
    return !sending || zuvo_crypto_cipher_legacy_spi_set_fn(*sending, spi) == ZUVO_SUCCESS;
  });
}

std::optional<uint32_t> session_keys::sending_aes_256_spi() const {
  const std::scoped_lock lock{mutex_};
  const auto& sending = pair_of(aes_256_gcm).sending;
  // Empty if AES-256 is unsupported or if select has settled on another cipher.
  if (!sending) return std::nullopt;
  return zuvo_crypto_cipher_spi_get_fn(*sending);
}

}  // namespace zarko
