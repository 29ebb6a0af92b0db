// The event-log texts of the disconnect causes.
#include "pri/disconnect_cause.h"

namespace zarko {
namespace {

struct cause_text {
  eZUVO_DISCONNECT_CAUSE cause;
  const char* text;
};

constexpr cause_text cause_texts[] = {
    {ZUVO_DISCONNECT_CAUSE_NONE, "none"},
    {ZUVO_DISCONNECT_CAUSE_HOST_BROKER_INTERNAL_SERVER_FAILURE,
     "host:broker: internal server failure"},
    {ZUVO_DISCONNECT_CAUSE_HOST_BROKER_GENERIC, "host:broker: generic"},
    {ZUVO_DISCONNECT_CAUSE_HOST_BROKER_SESSION_EXPIRY_TIMEOUT,
     "host:broker: session expiry timeout"},
    {ZUVO_DISCONNECT_CAUSE_HOST_BROKER_MANUAL_USER_LOGOUT, "host:broker: manual user logout"},
    {ZUVO_DISCONNECT_CAUSE_HOST_BROKER_MANUAL_ADMIN_DISCONNECT,
     "host:broker: manual admin disconnect"},
    {ZUVO_DISCONNECT_CAUSE_HOST_BROKER_RECONNECT, "host:broker: reconnect"},
    {ZUVO_DISCONNECT_CAUSE_HOST_DRIVER_MANUAL_USER_DISCONNECT,
     "host:driver: manual user disconnect"},
    {ZUVO_DISCONNECT_CAUSE_HOST_DRIVER_INCOMPATIBLE_DRIVER_VERSION,
     "host:driver: incompatible driver version"},
    {ZUVO_DISCONNECT_CAUSE_DEVICE_OSD_MANUAL_USER_DISCONNECT, "device:OSD: manual user disconnect"},
    {ZUVO_DISCONNECT_CAUSE_DEVICE_GPIO_MANUAL_USER_DISCONNECT,
     "device:GPIO: manual user disconnect"},
    {ZUVO_DISCONNECT_CAUSE_DEVICE_WEB_MANUAL_ADMIN_DISCONNECT,
     "device:web: manual admin disconnect"},
    {ZUVO_DISCONNECT_CAUSE_DEVICE_BROKER_DISCONNECT, "device:broker: disconnect"},
    {ZUVO_DISCONNECT_CAUSE_DEVICE_PWR_SLEEP_DISCONNECT, "device:pwr:sleep disconnect"},
    {ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_SSIG_KEEPALIVE_FAILURE,
     "device:internal: SSIG keepalive failure"},
    {ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_MEDIA_OPEN_TIMEOUT,
     "device:internal: media open timeout"},
    {ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_ZARKO_OPEN_TIMEOUT,
     "device:internal: Zarko open timeout"},
    {ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_ZARKO_LOST, "device:internal: Zarko lost"},
    {ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_INCOMPATIBLE_VIDEO_DRIVER_VERSION,
     "device:internal: incompatible video driver version"},
    {ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_ENCRYPTION_MISMATCH,
     "device:internal: Failed to find a Zarko encryption algorithm supported by both ends"},
    {ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_SSIG_NEGOTIATION_COMPLETE,
     "device:internal: SSIG negotiation complete - closing TLS connection"},
};

}  // namespace

const char* disconnect_cause_name(eZUVO_DISCONNECT_CAUSE cause) {
  for (const cause_text& row : cause_texts) {
    if (row.cause == cause) return row.text;
  }
  return "unknown";
}

}  // namespace zarko
