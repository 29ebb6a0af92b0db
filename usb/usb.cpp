// The USB manager's front end: start-up, the session manager's three calls, the local capability
// and, in the host role, the soft-USB host's protocol and MTU.
#include "usb/usb.h"

#include <array>
#include <utility>

#include "config/env.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "transport/media/zarko_data.h"
#include "usb/manager.h"
#include "usb/soft_usb.h"

namespace zarko {
namespace {

using namespace usb;

immortal<sZUVO_MGMT_USB_CBLK> manager;

constexpr std::array<const char*, 3> user_messages{
    "USB over-current condition is detected",
    "USB over-current condition is resolved",
    "USB is restarted (poor network condition)",
};

eZUVO_ERR mgmt_usb_register_user_msg_lut() {
  for (uint32_t language = 0; language < event_language_count; ++language) {
    if (const eZUVO_ERR status =
            zuvo_event_register_user_msg_lut(ZUVO_EVENT_CAT_MGMT_USB, language, user_messages)) {
      ZUVO_LOG_CRITICAL(MGMT_USB, status, "Failed zuvo_event_register_user_msg_lut call!");
      return status;
    }
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR mgmt_usb_blade_init_soft_usb() {
  const uint32_t mtu = env_uint32("zarko.mtu_size", 1200);
  if (zuvo_soft_usb_init(mtu) != 0) {
    ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_FAILURE,
                   "mgmt_usb_blade_init_soft_usb: zuvo_soft_usb_init() failed");
    return ZUVO_ERR_FAILURE;
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR mgmt_usb_blade_init_drivers() { return mgmt_usb_blade_init_soft_usb(); }

// The client offers nothing; the host offers URB request blocks on one channel.
void init_interop_ctxt(uint32_t pri) {
  const auto ctxt = zuvo_pri_ctxt_get(pri);
  usb_capabilities& usb = ctxt->local_interop_ctxt.usb_interop_ctxt;
  if (zuvo_device_is_client) {
    usb.supported = false;
    usb.enable = false;
    return;
  }
  usb.supported = true;
  usb.enable = true;
  usb.encodings.supported = true;
  usb.encodings.zarko_usb_ohci.supported = false;
  usb_urb_encoding& urb = usb.encodings.zarko_usb_urb_1;
  urb.supported = true;
  urb.caps.cap_num_chans = {true, 1};
  urb.ext_caps.cap_plugin_version = {true, 3};
  urb.ext_caps.cap_client_parameter_version = {true, 2};
  usb.ext_encodings.supported = false;
  usb.ext_encodings.zarko_usb_ehci.supported = false;
}

void init_cblks(sZUVO_MGMT_USB_CBLK& cblk) {
  cblk.is_client = zuvo_device_is_client;
  cblk.num_pris = max_pris;
  for (uint32_t pri = 0; pri < max_pris; ++pri) {
    sZUVO_MGMT_USB_CHAN& chan = cblk.chans[pri];
    chan.manager = &cblk;
    chan.pri = pri;
    mgmt_usb_reset_chan_state(chan);
  }
}

void zarko_data_mtu_cback(uint32_t pri, uint32_t mtu) {
  ZUVO_LOG_DETAIL(MGMT_USB, "Zarko data manager cback: New MTU size (%u), pri_num: %u", mtu, pri);
  if (zuvo_device_is_client) return;
  const int32_t status = zuvo_soft_usbh_config(mtu);
  if (status != 0 && status != ZUVO_ERR_NOT_READY) {
    ZUVO_LOG_ERROR(
        MGMT_USB, status,
        "zarko_data_mtu_cback: zuvo_soft_usbh_config() failed with New MTU size (%u), pri_num: %u",
        mtu, pri);
  }
}

eZUVO_ERR mgmt_usb_register_zarko_data_event_mtu_cback() {
  ZUVO_ASSERT(zuvo_mgmt_zarko_data_register_event_mtu_cback(zarko_data_mtu_cback) == ZUVO_SUCCESS);
  return ZUVO_SUCCESS;
}

// `complaint` is the whole line, so that each call's text can be found as it stands.
bool check_initialized(const char* complaint) {
  if (!manager->initialized) {
    ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_NOT_READY, "%s", complaint);
    return false;
  }
  return true;
}

void post(eZUVO_MGMT_USB_MSG_EVENT event, uint32_t pri) {
  msg_queue_post(manager->queue, {event, pri});
}

}  // namespace

sZUVO_MGMT_USB_CBLK& usb::mgmt_usb_get_cblk() { return *manager; }

eZUVO_ERR zuvo_mgmt_usb_init() {
  if (manager->initialized) {
    ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_NOT_READY, "ERROR: USB manager is already initialized!");
    return ZUVO_ERR_NOT_READY;
  }
  if (!zuvo_device_is_client) ZUVO_ASSERT(mgmt_usb_blade_init_drivers() == ZUVO_SUCCESS);
  ZUVO_ASSERT(mgmt_usb_register_user_msg_lut() == ZUVO_SUCCESS);
  manager->magic = usb_magic;
  init_cblks(*manager);
  for (uint32_t pri = 0; pri < max_pris; ++pri) init_interop_ctxt(pri);
  mgmt_usb_master_fsm_init(*manager);
  for (uint32_t pri = 0; pri < max_pris; ++pri) {
    ZUVO_ASSERT(mgmt_usb_chan_fsm_init(pri, manager->chans[pri]) == ZUVO_SUCCESS);
  }
  if (!zuvo_device_is_client) mgmt_usb_register_zarko_data_event_mtu_cback();
  manager->initialized = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_usb_open(uint32_t pri, session_cback cback) {
  if (!check_initialized("zuvo_mgmt_usb_open called before zuvo_mgmt_usb_init!"))
    return ZUVO_ERR_NOT_READY;
  if (pri >= max_pris) {
    ZUVO_LOG_DETAIL_RC(MGMT_USB, ZUVO_ERR_INVALID_PARAM,
                       "zuvo_mgmt_usb_open: PRI %d exceeds max allowed PRI. %d", pri, max_pris);
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (!cback) {
    ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_NULL_POINTER,
                   "zuvo_mgmt_usb_open: Callback function is NULL.");
    return ZUVO_ERR_NULL_POINTER;
  }
  manager->session.set(std::move(cback));
  // Without a software USB host no protocol can be set. That is logged, and the session goes on
  // without USB data, as it would anyway.
  if (!zuvo_device_is_client) mgmt_usb_blade_set_soft_usb_protocol(*manager, pri);
  post(EVENT_USB_OPEN, pri);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_usb_reset(uint32_t pri) {
  if (!check_initialized("zuvo_mgmt_usb_reset called before zuvo_mgmt_usb_init!"))
    return ZUVO_ERR_NOT_READY;
  if (pri >= max_pris) {
    ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_INVALID_PARAM,
                   "zuvo_mgmt_usb_reset: PRI %d exceeds max allowed PRI %d", pri, max_pris);
    return ZUVO_ERR_INVALID_PARAM;
  }
  init_interop_ctxt(pri);
  post(EVENT_USB_RESET, pri);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_usb_activate(uint32_t pri) {
  if (!check_initialized("zuvo_mgmt_usb_activate called before zuvo_mgmt_usb_init!"))
    return ZUVO_ERR_NOT_READY;
  if (pri >= max_pris) {
    ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_INVALID_PARAM,
                   "zuvo_mgmt_usb_activate: PRI %d exceeds max allowed PRI %d", pri, max_pris);
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (const eZUVO_MGMT_USB_STATE state = manager->chans[pri].state;
      state == eZUVO_MGMT_USB_STATE::active) {
    ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_NOT_READY, "ERROR: Cannot activate for chan %d in %d state!",
                   pri, static_cast<int>(state));
    return ZUVO_ERR_NOT_READY;
  }
  post(EVENT_USB_ACTIVATE, pri);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_usb_get_mass_storage_status(uint32_t pri, uint32_t* status) {
  if (!manager->initialized) {
    ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_NOT_READY, "ERROR: USB manager is not initialized!");
    return ZUVO_ERR_NOT_READY;
  }
  if (pri >= max_pris) {
    ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_INVALID_PARAM, "ERROR: PRI %d exceeds max allowed PRI %d",
                   pri, max_pris);
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (!status) {
    ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_NULL_POINTER, "ERROR: Invalid pointer!");
    return ZUVO_ERR_NULL_POINTER;
  }
  if (zuvo_device_is_client) {
    ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_INVALID_PARAM,
                   "ERROR: get_mass_storage_status should only be called on a blade!");
    return ZUVO_ERR_INVALID_PARAM;
  }
  *status = 0;
  return ZUVO_SUCCESS;
}

// ---- The soft-USB host's protocol

eZUVO_ERR usb::mgmt_usb_blade_set_soft_usb_protocol(sZUVO_MGMT_USB_CBLK& cblk, uint32_t pri) {
  const usb_capabilities usb = negotiated_capabilities(pri).usb_interop_ctxt;
  const auto& ohci = usb.encodings;
  const auto& urb = usb.encodings.zarko_usb_urb_1;
  const bool on = usb.enabled();
  sZUVO_MGMT_USB_CHAN& chan = cblk.chans[pri];
  chan.ohci_capable = on && ohci.supported && ohci.zarko_usb_ohci.supported;
  chan.ehci_capable =
      on && usb.ext_encodings.supported && usb.ext_encodings.zarko_usb_ehci.supported;
  chan.urb_capable = on && ohci.supported && urb.supported && urb.caps.cap_num_chans.supported &&
                     urb.caps.cap_num_chans.num_chans >= 1;

  soft_usb_protocol protocol;
  if (chan.urb_capable) {
    protocol = soft_usb_protocol::urb;
    ZUVO_LOG_INFO(MGMT_USB, "mgmt_usb_blade_set_soft_usb_protocol: Setting protocol to URBoIP URB");
  } else if (!chan.ohci_capable && !chan.ehci_capable) {
    ZUVO_LOG_ERROR(
        MGMT_USB, ZUVO_SUCCESS,
        "mgmt_usb_blade_set_soft_usb_protocol: No compatible usb protocol is detected. Capabitiy is not set");
    return ZUVO_SUCCESS;
  } else if (chan.ohci_capable && chan.ehci_capable) {
    protocol = soft_usb_protocol::ohci_and_ehci;
    ZUVO_LOG_INFO(MGMT_USB,
                  "mgmt_usb_blade_set_soft_usb_protocol: Setting protocol to USBoIP BOTH");
  } else if (chan.ohci_capable) {
    protocol = soft_usb_protocol::ohci;
    ZUVO_LOG_INFO(MGMT_USB,
                  "mgmt_usb_blade_set_soft_usb_protocol: Setting protocol to USBoIP OHCI");
  } else {
    protocol = soft_usb_protocol::ehci;
    ZUVO_LOG_INFO(MGMT_USB,
                  "mgmt_usb_blade_set_soft_usb_protocol: Setting protocol to USBoIP EHCI");
  }
  if (const int32_t status = zuvo_soft_usbh_set_protocol(protocol); status != 0) {
    ZUVO_LOG_ERROR(
        MGMT_USB, status,
        "mgmt_usb_blade_set_soft_usb_protocol: zuvo_soft_usbh_set_protocol() for capability(%d) failed",
        static_cast<int>(protocol));
    return static_cast<eZUVO_ERR>(status);
  }
  return ZUVO_SUCCESS;
}

}  // namespace zarko
