// ZSDP's entry points: they find the session's context and bring in the settings and the media
// transport. The exchange itself is in exchange.cpp.
#include "signalling/zsdp/zsdp.h"

#include "config/env.h"
#include "pri/pri.h"
#include "runtime/event_log.h"
#include "signalling/zsdp/exchange.h"
#include "transport/media/zarko_data.h"
#include "transport/socket/address.h"

namespace zarko {
namespace {

// The media transport's setters take locks of their own, so they run without the "pri" lock.

void apply_spi_preference(uint32_t pri, const char* document) {
  const uint32_t spi = zuvo_pri_ctxt_get(pri)->spi_preference;
  if (spi == 0) return;
  ZUVO_LOG_CRITICAL(
      MGMT_ZARKO_DATA, ZUVO_SUCCESS,
      "zuvo_zsdp_create_%s: injecting spi_preference of %u from pri_ctxt into crypto before creating %s",
      document, spi, document);
  zuvo_mgmt_zarko_data_set_external_aes_spi(pri, spi);
}

void apply_external_address(uint32_t pri) {
  const std::string address = env_string("zarko.external_udp_address");
  if (address.empty()) return;

  if (zuvo_sock_get_addr_family(address) != ZUVO_AF_INET) {
    ZUVO_LOG_INFO(
        MGMT_ZARKO_DATA,
        "zuvo_zsdp_create_answer: found invalid external UDP address setting, %s, ignoring it",
        address.c_str());
    return;
  }
  ZUVO_LOG_INFO(
      MGMT_ZARKO_DATA,
      "zuvo_zsdp_create_answer: found external UDP address setting, %s, sending to client",
      address.c_str());
  zuvo_mgmt_zarko_data_set_external_udp_address(pri, address);
}

void apply_external_port(uint32_t pri) {
  const uint32_t port = env_uint32("zarko.external_udp_port");
  if (port == 0) {
    ZUVO_LOG_INFO(
        MGMT_ZARKO_DATA,
        "zuvo_zsdp_create_answer: didn't find external UDP port setting in local_interop_ctxt");
    return;
  }
  ZUVO_LOG_INFO(
      MGMT_ZARKO_DATA,
      "zuvo_zsdp_create_answer: found external UDP port setting, %u, in local_interop_ctxt", port);
  zuvo_mgmt_zarko_data_set_external_udp_port(pri, static_cast<uint16_t>(port));
}

eZUVO_ERR finish_parse(uint32_t pri, bool parsed) {
  if (!parsed) return ZUVO_ERR_FAILURE;
  zuvo_pri_dump_peer_endpoint_advertisement_info(pri);
  return ZUVO_SUCCESS;
}

}  // namespace

std::vector<uint8_t> zuvo_zsdp_create_offer(uint32_t pri, const zsdp_connection& connection) {
  apply_spi_preference(pri, "offer");
  return zsdp::make_offer(*zuvo_pri_ctxt_get(pri), connection);
}

std::vector<uint8_t> zuvo_zsdp_create_answer(uint32_t pri, const zsdp_connection& connection) {
  apply_external_address(pri);
  apply_external_port(pri);
  apply_spi_preference(pri, "answer");
  return zsdp::make_answer(*zuvo_pri_ctxt_get(pri), connection);
}

eZUVO_ERR zuvo_zsdp_parse_offer(uint32_t pri, std::span<const uint8_t> document) {
  return finish_parse(pri, zsdp::take_offer(*zuvo_pri_ctxt_get(pri), document));
}

eZUVO_ERR zuvo_zsdp_parse_answer(uint32_t pri, std::span<const uint8_t> document) {
  return finish_parse(pri, zsdp::take_answer(*zuvo_pri_ctxt_get(pri), document));
}

void zuvo_zsdp_negotiate(uint32_t pri) {
  const eZUVO_DEVICE_FAMILY family = zuvo_pri_get_device_family();
  zsdp::negotiate(*zuvo_pri_ctxt_get(pri), family);
}

}  // namespace zarko
