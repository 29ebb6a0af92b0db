#include "crypto/certs/key_blob.h"

#include <vector>

#include "runtime/event_log.h"

namespace zarko {
namespace {

using number = openssl_ptr<BIGNUM, BN_clear_free_fn>;

constexpr size_t blob_header_size = 8;
constexpr size_t magic_size = 4;
constexpr size_t exponent_size = 4;

number from_little_endian(byte_view bytes, const char* failure) {
  std::vector<uint8_t> big_endian(bytes.rbegin(), bytes.rend());
  number value{BN_bin2bn_fn(big_endian.data(), static_cast<int>(big_endian.size()), nullptr)};
  OPENSSL_cleanse_fn(big_endian.data(), big_endian.size());
  if (!value) {
    ZUVO_LOG_DETAIL_RC(CERTIFICATE, ZUVO_ERR_FAILURE, "%s", failure);
  }
  return value;
}

// d mod (prime - 1)
number crt_exponent(const number& d, const number& prime, BN_CTX* scratch) {
  const number order{BN_new_fn()};
  number remainder{BN_new_fn()};
  const bool done = order && remainder && BN_copy_fn(order.get(), prime.get()) &&
                    BN_sub_word_fn(order.get(), 1) &&
                    BN_div_fn(nullptr, remainder.get(), d.get(), order.get(), scratch);
  return done ? std::move(remainder) : nullptr;
}

// The values for the Chinese remainder theorem are computed, not taken from the blob.
rsa_ptr make_key(number n, number e, number p, number q, number d) {
  const openssl_ptr<BN_CTX, BN_CTX_free_fn> scratch{BN_CTX_new_fn()};
  rsa_ptr rsa{RSA_new_fn()};
  if (!scratch || !rsa || !n || !e || !p || !q || !d) return nullptr;
  number dmp1 = crt_exponent(d, p, scratch.get());
  number dmq1 = crt_exponent(d, q, scratch.get());
  number iqmp{BN_mod_inverse_fn(nullptr, q.get(), p.get(), scratch.get())};
  if (!dmp1 || !dmq1 || !iqmp) return nullptr;

  // These fail only for a null number.
  RSA_set0_key_fn(rsa.get(), n.release(), e.release(), d.release());
  RSA_set0_factors_fn(rsa.get(), p.release(), q.release());
  RSA_set0_crt_params_fn(rsa.get(), dmp1.release(), dmq1.release(), iqmp.release());
  return rsa;
}

}  // namespace

exported_rsa_key private_key_blob_to_rsa(byte_view blob) {
  byte_reader in{blob};
  in.skip(blob_header_size + magic_size);
  const uint32_t bits = in.u32_le();
  const size_t whole = (size_t{bits} + 7) / 8;
  const size_t half = (size_t{bits} + 15) / 16;
  number e =
      from_little_endian(in.bytes(exponent_size), "private_key_blob_to_rsa: BN_bin2bn_fn for e");
  number n = from_little_endian(in.bytes(whole), "private_key_blob_to_rsa: BN_bin2bn_fn for n");
  number p = from_little_endian(in.bytes(half), "private_key_blob_to_rsa: BN_bin2bn_fn for p");
  number q = from_little_endian(in.bytes(half), "private_key_blob_to_rsa: BN_bin2bn_fn for q");
  in.skip(3 * half);
  number d = from_little_endian(in.bytes(whole), "private_key_blob_to_rsa: BN_bin2bn_fn for d");

  rsa_ptr rsa = make_key(std::move(n), std::move(e), std::move(p), std::move(q), std::move(d));
  if (in.overran() || !rsa || RSA_check_key_fn(rsa.get()) != 1) {
    ZUVO_LOG_DETAIL_RC(CERTIFICATE, ZUVO_ERR_FAILURE,
                       "private_key_blob_to_rsa: rsa key failed check");
    ERR_clear_error_fn();
    return {};
  }
  ZUVO_LOG_DETAIL(CERTIFICATE, "private_key_blob_to_rsa success");
  return {std::move(rsa), bits};
}

}  // namespace zarko
