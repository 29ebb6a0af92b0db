// The virtual GMAC's life cycle and registers.
#include "transport/vgmac/vgmac.h"

#include "config/perf_mon.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "transport/vgmac/cblk.h"
#include "transport/vgmac/pth_filter.h"

namespace zarko {
namespace {

constexpr uint32_t perf_counter_pacing_rate = 6;  // bits per millisecond

template <typename Register>
eZUVO_ERR write_register(Register vgmac_cblk::*field, const Register& value) {
  vgmac_cblk& cb = vgmac();
  if (!cb.initialized) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{cb.mutex};
  cb.*field = value;
  return ZUVO_SUCCESS;
}

eZUVO_ERR log_cipher(gmac_cipher cipher) {
  switch (cipher) {
    case gmac_cipher::none:
      ZUVO_LOG_ERROR(VGMAC, ZUVO_SUCCESS, "Setting encryption to NONE (no encryption)!");
      return ZUVO_SUCCESS;
    case gmac_cipher::aes_128_gcm:
      ZUVO_LOG_INFO(VGMAC, "Setting encryption to AES-GCM-128.");
      return ZUVO_SUCCESS;
    case gmac_cipher::salsa20_12:
      ZUVO_LOG_INFO(VGMAC, "Setting encryption to SALSA_12_256.");
      return ZUVO_SUCCESS;
    case gmac_cipher::aes_256_gcm:
      ZUVO_LOG_INFO(VGMAC, "Setting encryption to AES-GCM-256.");
      return ZUVO_SUCCESS;
  }
  return ZUVO_ERR_NOT_SUPPORTED;
}

}  // namespace

// Made on first use: loading the library opens no descriptor.
vgmac_cblk& vgmac() {
  static immortal<vgmac_cblk> cb;
  return *cb;
}

void vgmac_statistics::clear() {
  tx_bytes = 0;
  rx_bytes = 0;
  for (auto& count : tx_protected_packets) count = 0;
  for (auto& count : rx_accepted_packets) count = 0;
  frame_baselines_taken = false;
}

eZUVO_ERR zuvo_gmac_init(gmac_transport transport) {
  vgmac_cblk& cb = vgmac();
  if (cb.initialized) return ZUVO_ERR_NOT_READY;
  cb.transport = transport;
  cb.initialized = true;
  vgmac_init_fsm(cb);
  pth_filter_load();
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_vgmac_open() {
  vgmac_cblk& cb = vgmac();
  const std::scoped_lock lock{cb.mutex};
  if (!cb.initialized || cb.open) return ZUVO_ERR_NOT_READY;
  cb.pacing = pacer{zuvo_rtos_clock_get_ms()};
  cb.spi_mismatch_reported = false;
  cb.open = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_vgmac_close() {
  return vgmac().open.exchange(false) ? ZUVO_SUCCESS : ZUVO_ERR_NOT_READY;
}

eZUVO_ERR zuvo_gmac_enable_tx(bool enable) {
  return vgmac().open ? write_register(&vgmac_cblk::tx_enabled, enable) : ZUVO_ERR_NOT_READY;
}

eZUVO_ERR zuvo_gmac_enable_rx(bool enable) {
  vgmac_cblk& cb = vgmac();
  if (!cb.open) return ZUVO_ERR_NOT_READY;
  const parked_reader parked{cb};
  cb.rx_enabled = enable;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_gmac_set_mac_address(const mac_address& address) {
  return write_register(&vgmac_cblk::mac, address);
}

eZUVO_ERR zuvo_gmac_get_mac_address(mac_address& address) {
  vgmac_cblk& cb = vgmac();
  if (!cb.initialized) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{cb.mutex};
  address = cb.mac;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_gmac_crypt_config(const sZUVO_ZARKO_DATA_CRYPT_CONFIG& config) {
  vgmac_cblk& cb = vgmac();
  if (!cb.initialized) return ZUVO_ERR_NOT_READY;
  const parked_reader parked{cb};
  const std::scoped_lock lock{cb.mutex};
  const eZUVO_ERR status = log_cipher(config.mode);
  ZUVO_LOG_DETAIL(
      VGMAC, "%s: checking rx_last_sn (%d) and rx_replay_attack_notifies (%s) before resetting.",
      __func__, cb.rx_sequence.highest(), cb.replay_reported ? "true" : "false");
  cb.crypt = config;
  cb.rx_sequence = {};
  cb.replay_reported = false;
  // No packet can be protected or opened by a cipher that is unknown or missing.
  const bool has_ciphers = config.tx_cipher && config.rx_cipher;
  cb.crypto_configured =
      status == ZUVO_SUCCESS && (config.mode == gmac_cipher::none || has_ciphers);
  return status;
}

void zuvo_vgmac_release_ciphers() {
  vgmac_cblk& cb = vgmac();
  const parked_reader parked{cb};
  const std::scoped_lock lock{cb.mutex};
  cb.crypto_configured = false;
}

eZUVO_ERR zuvo_gmac_set_transport_hdr(bool enable) {
  vgmac_cblk& cb = vgmac();
  if (!cb.initialized) return ZUVO_ERR_NOT_READY;
  cb.transport_hdr = enable;
  if (enable) {
    ZUVO_LOG_INFO(VGMAC, "Zarko Transport Header Enabled");
  } else {
    ZUVO_LOG_INFO(VGMAC, "Zarko Transport Header Disabled");
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_gmac_classifier_stage0_config(const gmac_classifier_stage0& stage) {
  return write_register(&vgmac_cblk::stage0, stage);
}

eZUVO_ERR zuvo_gmac_classifier_stage1_config(const gmac_classifier_stage1& stage) {
  return write_register(&vgmac_cblk::stage1, stage);
}

eZUVO_ERR zuvo_gmac_classifier_stage2_config(const gmac_classifier_stage2& stage) {
  return write_register(&vgmac_cblk::stage2, stage);
}

eZUVO_ERR zuvo_vgmac_register_rx_handler(vgmac_rx_handler handler) {
  vgmac_cblk& cb = vgmac();
  const parked_reader parked{cb};
  cb.rx_handler = handler;
  return ZUVO_SUCCESS;
}

void zuvo_vgmac_set_tx_rates(uint32_t burst_rate, uint32_t average_rate) {
  vgmac().rates = pacing_rates{burst_rate, average_rate};
  zuvo_rtos_event_set(vgmac().pacing_event, pacing_changed);
  zuvo_mgmt_perf_mon_value_set(ZUVO_PERF_MON_CATEGORY_NETWORK, perf_counter_pacing_rate,
                               uint64_t{average_rate} * 8);
}

}  // namespace zarko
