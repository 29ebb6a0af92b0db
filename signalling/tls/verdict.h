// What the peer's certificate is worth. Only the peer's own certificate is ever judged, and only
// after the handshake has shown that the peer holds its key: the rest of a chain proves nothing,
// since anyone can send any certificate along.
#pragma once

#include <optional>

#include "crypto/interface/crypto_interface.h"
#include "signalling/tls/types.h"

namespace zarko::scnet {

// SHA-256 of the certificate and the SHA-256 of the session ID: it binds the two.
scnet_thumbprint thumbprint_hash(byte_view der, const scnet_session_id& session_id);

// The form of a name that TLS carries.
std::string ascii_name(const std::string& server_name);

bool is_legacy_certificate(const X509* certificate);

// Client role. `certificate` may be null. Which certificate a tag accepts is stated in the README's
// "Which servers it accepts".
cert_status judge_server(X509* certificate, const schan_target& target);

// Host role; none when the client is refused. One that sent no server name is a legacy client,
// unless those are denied, and must prove it.
std::optional<cert_status> judge_client(SSL* connection, X509* certificate, bool is_legacy_client);

}  // namespace zarko::scnet
