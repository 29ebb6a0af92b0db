// The modules that a log line can come from. Ids are positions in this list, so it only grows.
#pragma once

#include <cstdint>

// X(enumerator, printed name)
#define ZUVO_EVENT_CATS(X)                  \
  X(UNKNOWN, "UNKNOWN")                     \
  X(RTOS, "RTOS")                           \
  X(MEM_UTIL, "MEM_UTIL")                   \
  X(SOCK_UTIL, "SOCK_UTIL")                 \
  X(PKT_UTIL, "PKT_UTIL")                   \
  X(ASSERT, "ASSERT")                       \
  X(RINGBUF, "RINGBUF")                     \
  X(USB, "USB")                             \
  X(USBR, "USBR")                           \
  X(USBA, "USBA")                           \
  X(PEG, "PEG")                             \
  X(TRECK, "TRECK")                         \
  X(GSOAP, "GSOAP")                         \
  X(TRECK_TIMER, "TRECK_TIMER")             \
  X(TIMER, "TIMER")                         \
  X(WDT, "WDT")                             \
  X(ICTL, "ICTL")                           \
  X(INTC, "INTC")                           \
  X(GPIO, "GPIO")                           \
  X(UART, "UART")                           \
  X(DMAC, "DMAC")                           \
  X(DESC, "DESC")                           \
  X(RDMA, "RDMA")                           \
  X(WDMA, "WDMA")                           \
  X(GMAC, "GMAC")                           \
  X(I2C, "I2C")                             \
  X(DDC, "DDC")                             \
  X(ETHER_PHY, "ETHER_PHY")                 \
  X(USBOIP, "USBOIP")                       \
  X(HDAOIP, "HDAOIP")                       \
  X(IMG_ENCODER, "IMG_ENCODER")             \
  X(IMG_DECODER, "IMG_DECODER")             \
  X(IMG_COMMON, "IMG_COMMON")               \
  X(IMG_FRONTEND, "IMG_FRONTEND")           \
  X(IPC, "IPC")                             \
  X(IXMM, "IXMM")                           \
  X(VIC, "VIC")                             \
  X(IFEP, "IFEP")                           \
  X(IPOD, "IPOD")                           \
  X(ITSQ, "ITSQ")                           \
  X(IECPM, "IECPM")                         \
  X(IDC, "IDC")                             \
  X(PCI, "PCI")                             \
  X(FLASH, "FLASH")                         \
  X(PFLASH, "PFLASH")                       \
  X(PROMMER, "PROMMER")                     \
  X(BMC_I2C, "BMC_I2C")                     \
  X(DSI, "DSI")                             \
  X(VTIMER, "VTIMER")                       \
  X(TEST_UTIL, "TEST_UTIL")                 \
  X(HEARTBEAT, "HEARTBEAT")                 \
  X(MGMT_SYS, "MGMT_SYS")                   \
  X(MGMT_CMI, "MGMT_CMI")                   \
  X(MGMT_SESS, "MGMT_SESS")                 \
  X(MGMT_MEDIA_X, "MGMT_MEDIA_X")           \
  X(MGMT_UI, "MGMT_UI")                     \
  X(MGMT_NET, "MGMT_NET")                   \
  X(MGMT_ENV, "MGMT_ENV")                   \
  X(MGMT_ZARKO_DATA, "MGMT_ZARKO_DATA")     \
  X(MGMT_PCI, "MGMT_PCI")                   \
  X(MGMT_USB, "MGMT_USB")                   \
  X(MGMT_HDA, "MGMT_HDA")                   \
  X(MGMT_IMG, "MGMT_IMG")                   \
  X(MGMT_UFCC, "MGMT_UFCC")                 \
  X(MGMT_SEC_CHAN, "MGMT_SEC_CHAN")         \
  X(MGMT_ENC_KEY, "MGMT_ENC_KEY")           \
  X(MGMT_SNMP, "MGMT_SNMP")                 \
  X(MGMT_DISC, "MGMT_DISC")                 \
  X(MGMT_DDC, "MGMT_DDC")                   \
  X(MGMT_HEALTH, "MGMT_HEALTH")             \
  X(MGMT_FW_PROV, "MGMT_FW_PROV")           \
  X(MGMT_BMC, "MGMT_BMC")                   \
  X(MGMT_RDP, "MGMT_RDP")                   \
  X(MGMT_PWR, "MGMT_PWR")                   \
  X(MGMT_TOD, "MGMT_TOD")                   \
  X(MGMT_SYS_STRESS, "MGMT_SYS_STRESS")     \
  X(RSI, "RSI")                             \
  X(RWDMA_LB, "RWDMA_LB")                   \
  X(CERTIFICATE, "CERTIFICATE")             \
  X(AUDIO_CMPRS, "AUDIO_CMPRS")             \
  X(PLOG, "PLOG")                           \
  X(DEBUG_UTIL, "DEBUG_UTIL")               \
  X(PROTOTYPING, "PROTOTYPING")             \
  X(STRESS, "STRESS")                       \
  X(MGMT_SDC, "MGMT_SDC")                   \
  X(VRDMA, "VRDMA")                         \
  X(VWDMA, "VWDMA")                         \
  X(MGMT_SCHAN, "MGMT_SCHAN")               \
  X(MGMT_SSIG, "MGMT_SSIG")                 \
  X(MGMT_FCC, "MGMT_FCC")                   \
  X(CRYPT_RAND, "CRYPT_RAND")               \
  X(MGMT_DISC_DNS, "MGMT_DISC_DNS")         \
  X(MGMT_MFG_TEST, "MGMT_MFG_TEST")         \
  X(GFUN, "GFUN")                           \
  X(VGFUN, "VGFUN")                         \
  X(VGMAC, "VGMAC")                         \
  X(MGMT_PCC, "MGMT_PCC")                   \
  X(MGMT_HMI, "MGMT_HMI")                   \
  X(SAR, "SAR")                             \
  X(COMMON, "COMMON")                       \
  X(MGMT_VCHAN, "MGMT_VCHAN")               \
  X(MGMT_KMP, "MGMT_KMP")                   \
  X(VCHAN_PLUGIN, "VCHAN_PLUGIN")           \
  X(PLUGIN_TST_OC, "PLUGIN_TST_OC")         \
  X(PLUGIN_TST_STRM, "PLUGIN_TST_STRM")     \
  X(SCP, "SCP")                             \
  X(MGMT_HDC, "MGMT_HDC")                   \
  X(AGENT, "AGENT")                         \
  X(SERVER, "SERVER")                       \
  X(CLIENT, "CLIENT")                       \
  X(SCNET, "SCNET")                         \
  X(SOFT_USB, "SOFT_USB")                   \
  X(PERF_PROVIDER_DLL, "PERF_PROVIDER_DLL") \
  X(ZSDP, "ZSDP")                           \
  X(TLV, "TLV")                             \
  X(PRI, "PRI")                             \
  X(MAILBOX, "MAILBOX")                     \
  X(CRYPTO, "CRYPTO")                       \
  X(EXTERN, "EXTERN")                       \
  X(MODEL, "MODEL")                         \
  X(NETWORK, "NETWORK")                     \
  X(TESTIO, "TESTIO")                       \
  X(IPC_2, "IPC")                           \
  X(IPOD_2, "IPOD")                         \
  X(RISC, "RISC")                           \
  X(VERIF, "VERIF")                         \
  X(MGMT_PERF_MON, "MGMT_PERF_MON")         \
  X(IMAGE_CACHE, "IMAGE_CACHE")             \
  X(URBOIP, "URBOIP")                       \
  X(MGMT_DSP, "MGMT_DSP")                   \
  X(USB_LINUX, "USB_LINUX")                 \
  X(L2MEMCACHE, "L2MEMCACHE")               \
  X(ICCRM, "ICCRM")                         \
  X(MGMT_QZT, "MGMT_QZT")                   \
  X(BROKER, "BROKER")                       \
  X(PTH_FILTER, "PTH_FILTER")

namespace zarko {

enum eZUVO_EVENT_CAT : uint32_t {
#define ZUVO_EVENT_CAT_ENUMERATOR(id, name) ZUVO_EVENT_CAT_##id,
  ZUVO_EVENT_CATS(ZUVO_EVENT_CAT_ENUMERATOR)
#undef ZUVO_EVENT_CAT_ENUMERATOR
};

inline constexpr uint32_t event_cat_count = ZUVO_EVENT_CAT_PTH_FILTER + 1;

static_assert(ZUVO_EVENT_CAT_MGMT_DDC == 68 && event_cat_count == 136);

}  // namespace zarko
