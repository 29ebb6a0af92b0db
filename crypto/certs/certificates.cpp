// The registry of utility objects: making each from the configuration, and choosing among them.
#include "crypto/certs/certificates.h"

#include <array>

#include "config/env.h"
#include "crypto/certs/external.h"
#include "crypto/certs/legacy.h"
#include "crypto/certs/self_signed.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/util/punycode.h"

namespace zarko {
namespace {

using utility_ptr = std::unique_ptr<cZUVO_CERT_UTIL>;

constexpr std::array type_names{"legacy", "external", "self-signed", "none"};
constexpr std::array request_names{"default (external or self-signed)", "external", "self-signed",
                                   "legacy"};

constexpr uint32_t least_key_length = 1024;
constexpr uint32_t greatest_key_length = 4096;
constexpr uint32_t self_signed_validity_seconds = 3660;
constexpr size_t host_name_capacity = 256;

// By type. An object stays even when its set-up fails.
immortal<std::array<utility_ptr, type_names.size()>> utilities;

const char* name_in(std::span<const char* const> names, size_t value) {
  return value < names.size() ? names[value] : "max -- error!";
}

bool is_known(eZUVO_CERT_TYPE type) { return static_cast<size_t>(type) < type_names.size(); }
const char* name_of(eZUVO_CERT_TYPE type) { return name_in(type_names, type); }
const char* outcome_of(eZUVO_ERR status) { return status == ZUVO_SUCCESS ? "success" : "failed"; }

// ---- Making a utility object

eZUVO_ERR read_host_name(std::string& host_name) {
  std::string configured;
  if (const eZUVO_ERR status =
          zuvo_mgmt_env_get_string_by_name("zarko.default_target_sni", configured)) {
    ZUVO_LOG_ERROR(CERTIFICATE, status, "_install_cert_by_type: Failed to get FQDN from env mgr.");
    return status;
  }
  ZUVO_LOG_INFO(CERTIFICATE,
                "zuvo_certificate_utility_install_cert_by_type: using FQDN \"%s\" for certificate",
                configured.c_str());
  if (zuvo_utf8_to_punycode(configured, host_name_capacity, host_name) != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_FAILURE,
                   "_install_cert_by_type: Failed to encode FQDN in punycode format.");
    return ZUVO_ERR_FAILURE;
  }
  ZUVO_LOG_DETAIL(CERTIFICATE,
                  "zuvo_certificate_utility_install_cert_by_type: FQDN in punycode format: %s",
                  host_name.c_str());
  return ZUVO_SUCCESS;
}

eZUVO_ERR make_legacy(utility_ptr& utility) {
  utility = std::make_unique<cZUVO_CERT_UTIL_LEGACY>();
  if (const eZUVO_ERR status = utility->setup_certificate_and_keys()) {
    ZUVO_LOG_ERROR(CERTIFICATE, status,
                   "_install_cert_by_type: Failed to setup Legacy certificate & keys");
    return status;
  }
  ZUVO_LOG_DETAIL(CERTIFICATE,
                  "_install_cert_by_type: Succeeded in setting up Legacy certificate & keys");
  return ZUVO_SUCCESS;
}

eZUVO_ERR make_external(uint32_t key_length, utility_ptr& utility) {
  external_cert_params params{.min_key_length = key_length};
  if (const eZUVO_ERR status = read_host_name(params.host_name)) return status;
  const struct {
    const char* key;
    std::string& value;
    const char* failure;
  } settings[] = {
      {"zarko.cert_store_name", params.store_name,
       "_install_cert_by_type(): Failed to retrieve cert_store_name from env mgr."},
      {"zarko.ca_cert_store_name", params.ca_store_name,
       "_install_cert_by_type(): Failed to retrieve ca_cert_store_name from env mgr."},
      {"zarko.cert_subject_substring", params.subject_substring,
       "_install_cert_by_type(): Failed to retrieve cert_subject_substring from env mgr."},
      {"zarko.cert_friendly_name", params.friendly_name,
       "_install_cert_by_type(): Failed to retrieve cert_friendly_name from env mgr."},
  };
  for (const auto& setting : settings) {
    if (const eZUVO_ERR status = zuvo_mgmt_env_get_string_by_name(setting.key, setting.value)) {
      ZUVO_LOG_ERROR(CERTIFICATE, status, "%s", setting.failure);
      return status;
    }
  }
  utility = std::make_unique<cZUVO_CERT_UTIL_WIN>(std::move(params));
  return ZUVO_SUCCESS;
}

eZUVO_ERR make_self_signed(uint32_t key_length, utility_ptr& utility) {
  self_signed_params params{.key_length = key_length,
                            .validity_seconds = self_signed_validity_seconds,
                            .certificate_name = "Server"};
  if (const eZUVO_ERR status = read_host_name(params.host_name)) return status;
  zuvo_mgmt_env_get_uint8_by_name("zarko.ssl_cert_signature_alg", params.signature_selector);
  utility = std::make_unique<cZUVO_CERT_UTIL_SELF_SIGNED>(std::move(params));
  return ZUVO_SUCCESS;
}

eZUVO_ERR make_utility(eZUVO_CERT_TYPE type, utility_ptr& utility) {
  uint32_t key_length = 0;
  if (const eZUVO_ERR status =
          zuvo_mgmt_env_get_uint32_by_name("zarko.ssl_cert_min_key_length", key_length)) {
    ZUVO_LOG_ERROR(CERTIFICATE, status,
                   "_install_cert_by_type: getting key length from env mgr failed");
    return status;
  }
  key_length = std::clamp(key_length, least_key_length, greatest_key_length);
  switch (type) {
    case ZUVO_CERT_TYPE_LEGACY: return make_legacy(utility);
    case ZUVO_CERT_TYPE_EXTERNAL: return make_external(key_length, utility);
    default: return make_self_signed(key_length, utility);
  }
}

// ---- Setting it up

eZUVO_ERR set_up_as_server(eZUVO_CERT_TYPE type, cZUVO_CERT_UTIL& utility) {
  const eZUVO_ERR status = utility.setup_certificate_and_keys();
  if (status == ZUVO_SUCCESS) {
    ZUVO_LOG_INFO(CERTIFICATE, "_install_cert_by_type: Successfully set up %s certificate & keys.",
                  name_of(type));
  } else {
    ZUVO_LOG_INFO_RC(CERTIFICATE, status,
                     "_install_cert_by_type: Failed to set up %s certificate & keys.",
                     name_of(type));
  }
  return status;
}

eZUVO_ERR set_up_as_client(eZUVO_CERT_TYPE type, cZUVO_CERT_UTIL& utility) {
  const eZUVO_ERR status = utility.setup_client_certificate_and_keys();
  if (status == ZUVO_SUCCESS) {
    ZUVO_LOG_INFO(CERTIFICATE,
                  "_install_cert_by_type: Successfully setup_client_certificate_and_keys() %s",
                  name_of(type));
  } else {
    ZUVO_LOG_ERROR(CERTIFICATE, status,
                   "_install_cert_by_type: Failed to setup_client_certificate_and_keys() %s",
                   name_of(type));
  }
  return status;
}

// The legacy certificate serves both roles.
eZUVO_ERR set_up(eZUVO_CERT_TYPE type, cZUVO_CERT_UTIL& utility) {
  const bool legacy = type == ZUVO_CERT_TYPE_LEGACY;
  eZUVO_ERR status = ZUVO_SUCCESS;
  if (legacy || !zuvo_device_is_client) status = set_up_as_server(type, utility);
  if (legacy || zuvo_device_is_client) status = set_up_as_client(type, utility);
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_INFO_RC(CERTIFICATE, status,
                     "zuvo_certificate_utility_install_cert_by_type: failed for type=%s",
                     name_of(type));
  }
  return status;
}

// ---- The server's choice

struct server_candidate {
  eZUVO_CERT_TYPE type;
  eZUVO_SSL_CERT_TYPE_REQ request;  // that asks for this type alone
  const char* succeeded;
  const char* failed_by_default;
  const char* failed_as_requested;
};

// In the order in which the default request tries them.
constexpr server_candidate server_candidates[] = {
    {ZUVO_CERT_TYPE_EXTERNAL, ZUVO_SSL_CERT_TYPE_REQ_EXTERNAL,
     "zuvo_certificate_setup: successfully setup configured external certificate.",
     "zuvo_certificate_setup: Default processing - failed to setup configured external certificate, trying self-signed certificate.",
     "zuvo_certificate_setup: External certificate processing - failed to setup external certificate as configured - exiting."},
    {ZUVO_CERT_TYPE_SELF_SIGNED, ZUVO_SSL_CERT_TYPE_REQ_SELF_SIGNED,
     "zuvo_certificate_setup: successfully setup configured self-signed certificate.",
     "zuvo_certificate_setup: Default processing - failed to setup configured self-signed certificate.",
     "zuvo_certificate_setup: Self-signed processing - failed to setup configured self-signed certificate - exiting."},
};

// Succeeds with `loaded` untouched when the request leaves it to the legacy certificate.
eZUVO_ERR install_requested(eZUVO_SSL_CERT_TYPE_REQ requested, eZUVO_CERT_TYPE& loaded,
                            cert_and_key& installed) {
  const bool by_default = requested == ZUVO_SSL_CERT_TYPE_REQ_DEFAULT;
  for (const server_candidate& candidate : server_candidates) {
    if (!by_default && requested != candidate.request) continue;
    const eZUVO_ERR status =
        zuvo_certificate_utility_install_cert_by_type(candidate.type, &installed);
    if (status == ZUVO_SUCCESS) {
      loaded = candidate.type;
      ZUVO_LOG_INFO(CERTIFICATE, "%s", candidate.succeeded);
      break;
    }
    if (!by_default) {
      ZUVO_LOG_ERROR(CERTIFICATE, status, "%s", candidate.failed_as_requested);
      return status;
    }
    ZUVO_LOG_INFO_RC(CERTIFICATE, status, "%s", candidate.failed_by_default);
  }
  return ZUVO_SUCCESS;
}

}  // namespace

eZUVO_ERR zuvo_certificate_init() { return ZUVO_SUCCESS; }

const cZUVO_CERT_UTIL_LEGACY* installed_legacy_utility() {
  const cZUVO_CERT_UTIL* const utility = (*utilities)[ZUVO_CERT_TYPE_LEGACY].get();
  if (utility == nullptr || !utility->is_initialized()) return nullptr;
  return static_cast<const cZUVO_CERT_UTIL_LEGACY*>(utility);
}

bool zuvo_certificate_legacy_is_installed() { return installed_legacy_utility() != nullptr; }

eZUVO_ERR zuvo_certificate_utility_install_cert_by_type(eZUVO_CERT_TYPE type,
                                                        cert_and_key* installed) {
  if (!is_known(type)) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, ZUVO_ERR_INVALID_PARAM,
        "zuvo_certificate_utility_install_cert_by_type: Unknown certificate type %d [%s]", type,
        name_of(type));
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (type == ZUVO_CERT_TYPE_NONE) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, ZUVO_ERR_INVALID_PARAM,
        "zuvo_certificate_utility_install_cert_by_type: Invalid certificate type %d [%s]", type,
        name_of(type));
    return ZUVO_ERR_INVALID_PARAM;
  }
  utility_ptr& utility = (*utilities)[type];
  const bool is_new = utility == nullptr;
  if (is_new) {
    if (const eZUVO_ERR status = make_utility(type, utility)) return status;
    ZUVO_LOG_DETAIL(CERTIFICATE, "_install_cert_by_type: Installed certificate type %s",
                    name_of(type));
  }
  if (is_new || !utility->is_initialized()) {
    if (const eZUVO_ERR status = set_up(type, *utility)) return status;
  }
  if (installed != nullptr) *installed = utility->get_cert_and_key();
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_certificate_utility_get_cert_and_key_by_type(eZUVO_CERT_TYPE type,
                                                            cert_and_key& installed) {
  if (!is_known(type)) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_INVALID_PARAM,
                   "_get_cert_and_key_by_type: Unknown certificate type %d", type);
    return ZUVO_ERR_INVALID_PARAM;
  }
  ZUVO_LOG_DETAIL(CERTIFICATE, "_get_cert_and_key_by_type: Certificate type %s (%d) request",
                  name_of(type), type);
  const utility_ptr& utility = (*utilities)[type];
  if (!utility) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_FAILURE,
                   "_get_cert_and_key_by_type: ***Error: Certificate type %s (%d) not installed!",
                   name_of(type), type);
    return ZUVO_ERR_FAILURE;
  }
  installed = utility->get_cert_and_key();
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_certificate_utility_set_ctx_with_cert_and_key_by_type(eZUVO_CERT_TYPE type,
                                                                     SSL_CTX* context) {
  if (!is_known(type)) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_INVALID_PARAM,
                   "_set_ctx_with_cert_and_key_by_type: Unknown certificate type %d", type);
    return ZUVO_ERR_INVALID_PARAM;
  }
  const utility_ptr& utility = (*utilities)[type];
  if (!utility) {
    ZUVO_LOG_ERROR(CERTIFICATE, ZUVO_ERR_NOT_READY,
                   "%s: Certificate utility has not been created (cert type: %s)", __func__,
                   name_of(type));
    return ZUVO_ERR_NOT_READY;
  }

  eZUVO_ERR status = utility->use_cert_for_ctx(context);
  ZUVO_LOG_INFO_RC(CERTIFICATE, status, "%s: use_cert_for_ctx() %s", __func__, outcome_of(status));
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, status,
        "_set_ctx_with_cert_and_key_by_type: Failed to associate %s certificate with SSL context.",
        name_of(type));
    return status;
  }
  ZUVO_LOG_INFO(
      CERTIFICATE,
      "_set_ctx_with_cert_and_key_by_type: Successfully associated %s certificate with SSL context.",
      name_of(type));

  status = utility->cert_use_priv_key_for_ctx(context);
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(
        CERTIFICATE, status,
        "_set_ctx_with_cert_and_key_by_type: Failed to associate private key with SSL context.");
    return status;
  }
  ZUVO_LOG_INFO(
      CERTIFICATE,
      "_set_ctx_with_cert_and_key_by_type: Successfully associated private key with SSL context.");
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_certificate_setup_server_ssl_certificate_and_keys(eZUVO_SSL_CERT_TYPE_REQ& requested,
                                                                 eZUVO_CERT_TYPE& loaded,
                                                                 cert_and_key& installed) {
  uint8_t configured = 0;
  ZUVO_ASSERT(zuvo_mgmt_env_get_uint8_by_name("zarko.ssl_cert_type", configured) == ZUVO_SUCCESS);
  ZUVO_LOG_CRITICAL(SCNET, ZUVO_SUCCESS, "%s: cert request is %s [%d]", __func__,
                    name_in(request_names, configured), configured);
  requested = static_cast<eZUVO_SSL_CERT_TYPE_REQ>(configured);
  loaded = ZUVO_CERT_TYPE_NONE;
  if (const eZUVO_ERR status = install_requested(requested, loaded, installed)) return status;

  cert_and_key legacy;
  const eZUVO_ERR status =
      zuvo_certificate_utility_install_cert_by_type(ZUVO_CERT_TYPE_LEGACY, &legacy);
  ZUVO_LOG_ERROR(
      CERTIFICATE, status,
      "zuvo_certificate_setup: Legacy certificate processing - loading Legacy certificate: %s",
      outcome_of(status));
  if (loaded != ZUVO_CERT_TYPE_NONE) return ZUVO_SUCCESS;
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_CRITICAL(CERTIFICATE, status,
                      "zuvo_certificate_setup: Unable to load any certificate");
    return status;
  }
  loaded = ZUVO_CERT_TYPE_LEGACY;
  installed = legacy;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_certificate_setup_client_ssl_certificate_and_keys(SSL_CTX* context) {
  if (const eZUVO_ERR status =
          zuvo_certificate_utility_install_cert_by_type(ZUVO_CERT_TYPE_LEGACY)) {
    return status;
  }
  return zuvo_certificate_utility_set_ctx_with_cert_and_key_by_type(ZUVO_CERT_TYPE_LEGACY, context);
}

}  // namespace zarko
