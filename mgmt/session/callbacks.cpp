#include "mgmt/session/callbacks.h"

#include "mgmt/session/managers.h"
#include "runtime/event_log.h"

namespace zarko::sess {
namespace {

// A component's event bit and the message that it becomes. Rows are in the order of queuing.
struct route {
  uint32_t bit;
  eZUVO_MGMT_SESS_EVENT event;
  bool has_cause = false;
  const char* logged_as = event_name(event);
};

constexpr bool with_cause = true;

constexpr route ssig_routes[] = {
    {ZUVO_MGMT_SSIG_EVENT_OPEN, EVENT_SSIG_OPEN},
    {ZUVO_MGMT_SSIG_EVENT_OPEN_TIMEOUT, EVENT_SSIG_OPEN_TIMEOUT},
    {ZUVO_MGMT_SSIG_EVENT_OPEN_INVALID, EVENT_SSIG_OPEN_INVALID, with_cause},
    {ZUVO_MGMT_SSIG_EVENT_RESET, EVENT_SSIG_RESET},
    {ZUVO_MGMT_SSIG_EVENT_CLOSED, EVENT_SSIG_CLOSED, with_cause},
    {ZUVO_MGMT_SSIG_EVENT_LOST, EVENT_SSIG_LOST},
};

constexpr route zarko_data_routes[] = {
    {ZUVO_ZARKO_DATA_EVENT_RESET, EVENT_ZARKO_DATA_RESET, with_cause},
    {ZUVO_ZARKO_DATA_EVENT_OPEN, EVENT_ZARKO_DATA_OPEN},
    {ZUVO_ZARKO_DATA_EVENT_OPEN_TIMEOUT, EVENT_ZARKO_DATA_OPEN_TIMEOUT},
    {ZUVO_ZARKO_DATA_EVENT_LOST, EVENT_ZARKO_DATA_LOST, with_cause},
    {ZUVO_ZARKO_DATA_EVENT_CLOSED, EVENT_ZARKO_DATA_CLOSED, with_cause},
    {ZUVO_ZARKO_DATA_EVENT_ACTIVE, EVENT_ZARKO_DATA_ACTIVE},
};

constexpr route usb_routes[] = {
    {ZUVO_MGMT_USB_EVENT_RESET, EVENT_USB_RESET},
    {ZUVO_MGMT_USB_EVENT_OPEN, EVENT_USB_OPEN},
    {ZUVO_MGMT_USB_EVENT_OPEN_TIMEOUT, EVENT_USB_OPEN_TIMEOUT},
    {ZUVO_MGMT_USB_EVENT_ACTIVE, EVENT_USB_ACTIVE},
};

constexpr route kmp_routes[] = {
    {ZUVO_MGMT_KMP_EVENT_RESET, EVENT_KMP_RESET},
    {ZUVO_MGMT_KMP_EVENT_OPEN, EVENT_KMP_OPEN},
    {ZUVO_MGMT_KMP_EVENT_OPEN_TIMEOUT, EVENT_KMP_OPEN_TIMEOUT},
    {ZUVO_MGMT_KMP_EVENT_ACTIVE, EVENT_KMP_ACTIVE},
};

constexpr route img_routes[] = {
    {ZUVO_MGMT_IMG_EVENT_RESET, EVENT_IMG_RESET},
    {ZUVO_MGMT_IMG_EVENT_FATAL_ERROR, EVENT_RESET, with_cause, "ZUVO_MGMT_IMG_EVENT_FATAL_ERROR"},
    {ZUVO_MGMT_IMG_EVENT_OPEN, EVENT_IMG_OPEN},
    {ZUVO_MGMT_IMG_EVENT_OPEN_TIMEOUT, EVENT_IMG_OPEN_TIMEOUT},
    {ZUVO_MGMT_IMG_EVENT_ACTIVE, EVENT_IMG_ACTIVE},
    {ZUVO_MGMT_IMG_EVENT_STANDBY_ON, EVENT_IMG_STANDBY_ON},
    {ZUVO_MGMT_IMG_EVENT_STANDBY_OFF, EVENT_IMG_STANDBY_OFF},
};

constexpr route hda_routes[] = {
    {ZUVO_MGMT_HDA_CBACK_RESET, EVENT_HDA_RESET},
    {ZUVO_MGMT_HDA_CBACK_OPEN, EVENT_HDA_OPEN},
    {ZUVO_MGMT_HDA_CBACK_OPEN_TIMEOUT, EVENT_HDA_OPEN_TIMEOUT},
    {ZUVO_MGMT_HDA_CBACK_ACTIVE, EVENT_HDA_ACTIVE},
    {ZUVO_MGMT_HDA_CBACK_STANDBY_ON, EVENT_HDA_STANDBY_ON},
    {ZUVO_MGMT_HDA_CBACK_STANDBY_OFF, EVENT_HDA_STANDBY_OFF},
};

constexpr route ddc_routes[] = {
    {ZUVO_MGMT_DDC_EVENT_RESET, EVENT_DDC_RESET},
    {ZUVO_MGMT_DDC_EVENT_OPEN, EVENT_DDC_OPEN},
    {ZUVO_MGMT_DDC_EVENT_OPEN_TIMEOUT, EVENT_DDC_OPEN_TIMEOUT},
    {ZUVO_MGMT_DDC_EVENT_ACTIVE, EVENT_DDC_ACTIVE},
};

constexpr route vchan_routes[] = {
    {ZUVO_MGMT_VCHAN_EVENT_RESET, EVENT_VCHAN_RESET},
    {ZUVO_MGMT_VCHAN_EVENT_OPEN, EVENT_VCHAN_OPEN},
    {ZUVO_MGMT_VCHAN_EVENT_OPEN_TIMEOUT, EVENT_VCHAN_OPEN_TIMEOUT},
    {ZUVO_MGMT_VCHAN_EVENT_ACTIVE, EVENT_VCHAN_ACTIVE},
};

// Indexed by media_manager.
constexpr std::span<const route> manager_routes[] = {usb_routes, kmp_routes, img_routes,
                                                     hda_routes, ddc_routes, vchan_routes};

void queue_events(const char* name, std::span<const route> routes, uint32_t pri, uint32_t events,
                  eZUVO_DISCONNECT_CAUSE cause) {
  sZUVO_MGMT_SESS_MSG message{.pri = pri};
  for (const route& row : routes) {
    if (!(events & row.bit)) continue;
    ZUVO_LOG_DETAIL(MGMT_SESS, "(%s_cback): queuing %s", name, row.logged_as);
    message.event = row.event;
    if (row.has_cause) message.cause = cause;  // and it stays for the bits that follow
    queue_message(message);
  }
}

}  // namespace

void mgmt_sess_zuvo_ssig_cback(uint32_t pri, void*, uint32_t events, eZUVO_DISCONNECT_CAUSE cause) {
  ZUVO_LOG_DETAIL(MGMT_SESS, "(ssig_cback): event: 0x%x, PRI: %d, cause: 0x%x", events, pri, cause);
  queue_events("ssig", ssig_routes, pri, events, cause);
}

void mgmt_sess_zuvo_zarko_data_cback(uint32_t pri, void*, eZUVO_ZARKO_DATA_EVENT events,
                                     std::optional<eZUVO_DISCONNECT_CAUSE> cause) {
  ZUVO_LOG_DETAIL(MGMT_SESS, "(zarko_data_cback): event: 0x%x, PRI: %d", events, pri);
  queue_events("zarko_data", zarko_data_routes, pri, events,
               cause.value_or(ZUVO_DISCONNECT_CAUSE_NONE));
}

session_cback manager_cback(media_manager id) {
  return [index = index_of(id)](uint32_t pri, uint32_t events, eZUVO_DISCONNECT_CAUSE cause) {
    const char* name = all_managers[index].name;
    ZUVO_LOG_DETAIL(MGMT_SESS, "(%s_cback): event: 0x%x, PRI: %d", name, events, pri);
    queue_events(name, manager_routes[index], pri, events, cause);
  };
}

}  // namespace zarko::sess
