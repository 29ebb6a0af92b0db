/*
 * Starts OpenSSL and builds two contexts, main and legacy, with the same protocols and ciphers.
 * The order matters: the library starts first, FIPS mode is settled next, and the protocol options
 * depend on it. A failure to start, to set the FIPS mode or to build a context ends the set-up
 * with an error. set_verify() comes afterwards, since it uses both contexts.
 */
#include "signalling/tls/contexts.h"

#include "config/env.h"
#include "platform/ascii.h"
#include "runtime/event_log.h"

namespace zarko::scnet {
namespace {

constexpr char self[] = "scnet_init";

constexpr char default_ciphers[] =
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:AES256-SHA256:AES256-SHA:AES128-SHA256:AES128-SHA:@STRENGTH";
constexpr char ciphers_without_aes_128[] =
    "ECDHE-RSA-AES256-GCM-SHA384:AES256-SHA256:AES256-SHA:@STRENGTH";

eZUVO_ERR start_library() {
  if (const int result = SSL_library_init_fn(); result <= 0) {
    ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_FAILURE, "(%s): SSL_library_init - err=%d", self, result);
    return ZUVO_ERR_FAILURE;
  }
  SSL_load_error_strings_fn();
  ERR_load_ERR_strings_fn();
  ZUVO_LOG_INFO(SCNET, "OpenSSL version: %s", SSLeay_version_fn(OPENSSL_VERSION));
  return ZUVO_SUCCESS;
}

// Only the value 1 turns FIPS mode on. When the setting cannot be read, the value in the log line
// is the one used.
bool fips_is_wanted() {
  uint8_t setting = 0;
  if (const eZUVO_ERR status = zuvo_mgmt_env_get_uint8_by_name("zarko.enable_fips_mode", setting)) {
    ZUVO_LOG_ERROR(
        SCNET, status,
        "%s: Warning: Unable to determine enable_fips_mode value from MGMT_ENV. Assuming enable_fips_mode=%d.",
        self, setting);
  }
  return setting == 1;
}

eZUVO_ERR set_fips_mode(bool fips) {
  // Called for both values; a failure to switch FIPS mode off stops the set-up just as a failure
  // to switch it on does.
  const eZUVO_ERR status = zuvo_crypto_fips_mode_set_fn(fips);
  if (status != ZUVO_SUCCESS) {
    if (fips) ERR_print_errors_fp_fn(stderr);
    ZUVO_LOG_ERROR(SCNET, status, "(%s): Failed to %s the FIPS mode!", self,
                   fips ? "enable" : "disable");
  } else if (fips) {
    ZUVO_LOG_INFO(SCNET, "(%s): FIPS mode has been activated successfully.", self);
  }
  return status;
}

// Compares whole entries between colons, ignoring case: in "TLS1.1:tls1.2" the name TLS1.2 matches
// the second entry, while an entry "TLS1" matches neither TLS1.0 nor TLS1.2.
bool lists(std::string_view list, std::string_view name) {
  for (;;) {
    const size_t colon = list.find(':');
    if (platform::equal_ignoring_case(list.substr(0, colon), name)) return true;
    if (colon == list.npos) return false;
    list.remove_prefix(colon + 1);
  }
}

// FIPS mode speaks TLS 1.2 alone, whatever the setting says.
uint64_t protocol_options(bool fips) {
  static constexpr std::pair<const char*, uint64_t> protocols[] = {
      {"SSLv3", SSL_OP_NO_SSLv3},
      {"TLS1.0", SSL_OP_NO_TLSv1},
      {"TLS1.1", SSL_OP_NO_TLSv1_1},
      {"TLS1.2", SSL_OP_NO_TLSv1_2},
  };
  const std::string setting = env_string("zarko.ssl_protocol");
  ZUVO_LOG_INFO(SCNET, "(%s): ssl protocol: %s", self, setting.c_str());

  uint64_t options = SSL_OP_NO_SSLv2;
  for (const auto& [name, off] : protocols) {
    // The flags switch protocols off, so outside FIPS mode each one that is not named gets its
    // flag: "TLS1.1:TLS1.2" turns off SSLv3 and TLS 1.0, on top of SSLv2.
    if (fips ? off == SSL_OP_NO_TLSv1_2 : lists(setting, name)) continue;
    options |= off;
    if (off != SSL_OP_NO_SSLv3) ZUVO_LOG_INFO(SCNET, "(%s): disable %s protocol", self, name);
  }
  return options;
}

std::string cipher_list() {
  std::string list = env_string("zarko.ssl_cipher_list");
  // A configured list wins outright; zarko.ssl_disable_aes_128 counts only when there is none.
  if (list.empty()) {
    list = env_enabled("zarko.ssl_disable_aes_128") ? ciphers_without_aes_128 : default_ciphers;
  }
  ZUVO_LOG_INFO(SCNET, "(%s): ssl cipher list: %s", self, list.c_str());
  return list;
}

bool configure(SSL_CTX* context, uint64_t options, const std::string& ciphers) {
  SSL_CTX_set_options_fn(context, options);
  // The protocol setting names nothing later, and TLS 1.3 would ignore the cipher list.
  SSL_CTX_ctrl_fn(context, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  if (SSL_CTX_set_cipher_list_fn(context, ciphers.c_str()) == 1) return true;
  ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_FAILURE, "(%s): The cipher list names no usable cipher", self);
  return false;
}

}  // namespace

void tls_contexts::set_verify(SSL_verify_cb callback) const {
  for (SSL_CTX* context : {main.get(), legacy.get()}) {
    SSL_CTX_set_verify_fn(context, SSL_VERIFY_PEER, callback);
    SSL_CTX_set_verify_depth_fn(context, 1);
  }
}

eZUVO_ERR create_tls_contexts(tls_contexts& contexts) {
  if (const eZUVO_ERR status = start_library()) return status;
  const bool fips = fips_is_wanted();
  if (const eZUVO_ERR status = set_fips_mode(fips)) return status;

  const uint64_t options = protocol_options(fips);
  const std::string ciphers = cipher_list();
  for (ssl_ctx_ptr* context : {&contexts.main, &contexts.legacy}) {
    // Empties OpenSSL's error queue, so that what is printed on a failure belongs to this context.
    ERR_clear_error_fn();
    context->reset(SSL_CTX_new_fn(SSLv23_method_fn()));
    if (!*context) {
      ZUVO_LOG_ERROR(SCNET, ZUVO_ERR_FAILURE, "(%s): SSL_CTX_new %s%sfailed", self,
                     fips ? "(FIPS) " : "", context == &contexts.legacy ? "for legacy " : "");
    }
    // The null check comes first because configure() uses the context. If the legacy one fails,
    // main is already set although the caller gets ZUVO_ERR_FAILURE.
    if (!*context || !configure(context->get(), options, ciphers)) {
      ERR_print_errors_fp_fn(stderr);
      return ZUVO_ERR_FAILURE;
    }
  }
  return ZUVO_SUCCESS;
}

}  // namespace zarko::scnet
