/*
 * Prepares the running host for one client and returns the target to connect to. broker_session
 * has a certificate chosen, issues a tag of the wanted kind, reserves the slot under it and joins
 * address, port and tag. A failing step throws through require, so the later ones do not run.
 */
#include "testbed/server/broker.h"

#include <stdexcept>

#include "config/env.h"
#include "pri/pri.h"
#include "runtime/util/session_tag.h"
#include "signalling/tls/scnet.h"

namespace zarko::testbed {
namespace {

constexpr uint16_t mirel_flags = 1;

std::string fresh_tag() {
  const auto tag = zuvo_util_create_mirel_session_tag();
  require(tag ? ZUVO_SUCCESS : ZUVO_ERR_FAILURE, "creating a session tag");
  return *tag;
}

std::string tag_bound_to_certificate() {
  std::string tag = fresh_tag();
  uint64_t id_number = 0;
  // The hash takes the session ID as little-endian bytes, so the number is first read back out of
  // the new tag.
  require(parse_mirel_session_tag(tag, &id_number, nullptr, nullptr), "reading the session ID");
  scnet_session_id session_id;
  store_le<uint64_t>(session_id.data(), id_number);

  scnet_thumbprint thumbprint;
  require(scnet_generate_thumbprint_hash(session_id, thumbprint), "hashing the certificate");
  require(zuvo_util_overlay_mirel_session_tag(tag, thumbprint, mirel_flags), "overlaying the tag");
  return tag;
}

// One random tag in 1,024 carries the magic by chance.
std::string tag_without_magic() {
  for (;;) {
    std::string tag = fresh_tag();
    uint16_t flags = 0;
    if (parse_mirel_session_tag(tag, nullptr, nullptr, &flags) != ZUVO_SUCCESS) return tag;
  }
}

std::string issue_tag(tag_kind kind) {
  if (kind == tag_kind::plain) return "pri0";
  return kind == tag_kind::session ? tag_bound_to_certificate() : tag_without_magic();
}

}  // namespace

void require(eZUVO_ERR status, const std::string& step) {
  if (status == ZUVO_SUCCESS) return;
  throw std::runtime_error{step + " failed with status " + std::to_string(status)};
}

std::string broker_session(const std::string& address, tag_kind kind) {
  // This comes before the tag is issued, since a session tag is overlaid with the certificate's
  // hash.
  require(scnet_setup_server_certificates(), "choosing the server's certificate");
  const std::string tag = issue_tag(kind);
  require(zuvo_pri_server_reserve(session_pri, tag), "reserving the session");

  // A colon marks IPv6, whose brackets keep the port apart: ::1 becomes [::1]:port;tag.
  const bool is_ipv6 = address.find(':') != address.npos;
  return (is_ipv6 ? '[' + address + ']' : address) + ':' +
         std::to_string(env_uint32("zarko.tcp_port")) + ';' + tag;
}

}  // namespace zarko::testbed
