// What the secure channel's two layers, scnet and scdat, and their users all speak of.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/status.h"

namespace zarko {

using scnet_session_id = std::array<uint8_t, 8>;
using scnet_thumbprint = std::array<uint8_t, 32>;

// Whom the client connects to, and what it may recognise the server's certificate by.
struct schan_target {
  std::string server_name;   // for server-name indication
  std::string peer_address;  // an address or a host name
  uint16_t port = 0;
  scnet_session_id session_id{};
  scnet_thumbprint thumbprint_hash{};
  std::vector<uint8_t> broker_digest;  // SHA-1 or SHA-256 of the certificate, or empty
  uint16_t flags = 0;                  // of the session tag; 0 makes a legacy connection
  // The tag names the server by its thumbprint; the README's "Which servers it accepts" says what
  // that admits.
  bool tag_binds_server = false;
  std::string certificate_name;  // that a certificate from a trusted CA must carry
};

// The two ends of a connection that is up, as numeric addresses.
struct schan_endpoints {
  std::string peer_address;
  uint16_t port = 0;  // the peer's
  std::string local_address;
};

// The verdict on the peer's own certificate.
enum class cert_status : uint32_t {
  unknown = 0,  // also, on the host, a client that presented none
  legacy = 2,
  session_bound = 3,  // the thumbprint hash or the broker's digest matched
  trusted_ca = 4,
  invalid = 5,
};

// Why a connection could not be set up.
enum class terminate_cause : uint32_t {
  connection_failed = 0,
  tls_failed = 1,
  no_server_certificate = 3,
  legacy_refused = 4,
  certificate_too_weak = 5,
  host_not_resolvable = 6,
};

// Asks for the session to be reset. Runs on one of the secure channel's threads under the socket
// layer's readiness mutex, so it should only post a message.
using session_terminate_cback = eZUVO_ERR (*)(terminate_cause cause, void* argument);

}  // namespace zarko
