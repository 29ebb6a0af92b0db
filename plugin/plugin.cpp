// The entry points and the plug-in's call table.
#include "plugin/plugin.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "config/cfg_mgr.h"
#include "mgmt/session/session_manager.h"
#include "mgmt/zarko.h"
#include "plugin/connection.h"
#include "plugin/context.h"
#include "plugin/display.h"
#include "plugin/host_thread.h"
#include "plugin/input.h"
#include "plugin/network_indicator.h"
#include "plugin/pointer.h"
#include "plugin/session_status.h"
#include "runtime/event_log.h"
#include "runtime/util/product_key.h"

namespace zarko::plugin {
namespace {

bool was_constructed = false;
std::atomic<uint32_t> host_counter = 0;

const char* text_or_empty(const char* text) { return text ? text : ""; }

void DASetFlags(sZUVO_RMQ_PLUGIN_CTXT*, uint8_t no_external_framebuffer, uint8_t) {
  context.no_external_framebuffer = no_external_framebuffer == 1;
}

void DAIncrementCounter(sZUVO_RMQ_PLUGIN_CTXT*) { ++host_counter; }

void DisableAudioForwarding(sZUVO_RMQ_PLUGIN_CTXT*, uint8_t disable) {
  ZUVO_LOG_INFO(CLIENT,
                "DisableAudioForwarding: GSN requested to disable/enable audio (disable=%d)",
                disable);
  call_manager(&manager_calls::disable_outgoing_audio, disable != 0);
}

void DARequestStandby(sZUVO_RMQ_PLUGIN_CTXT*, uint32_t flags) {
  if (context.running)
    zuvo_mgmt_sess_standby(session_pri, flags & (standby_display | standby_audio));
}

constinit sZUVO_RMQ_PLUGIN_API call_table{
    .version = ZUVO_RMQ_VERSION,
    .size = sizeof(sZUVO_RMQ_PLUGIN_API),
    .context = &context,
    .DAConnect = DAConnect,
    .DADisconnect = DADisconnect,
    .DASetFlags = DASetFlags,
    .DASendMouseEvent = DASendMouseEvent,
    .DASendKeyEvent = DASendKeyEvent,
    .DAIncrementCounter = DAIncrementCounter,
    .DASetDisplayTopology = DASetDisplayTopology,
    .DADisablePointerLocationUpdates = DADisablePointerLocationUpdates,
    .DAEnablePointerLocationUpdates = DAEnablePointerLocationUpdates,
    .DASetKeyboardLocale = DASetKeyboardLocale,
    .DASendLocaleList = DASendLocaleList,
    .DisableAudioForwarding = DisableAudioForwarding,
    .DASendKeyEvents = DASendKeyEvents,
    .DARequestStandby = DARequestStandby,
    .SendTouchEvents = SendTouchEvents,
    .DASetRelativeMouse = DASetRelativeMouse,
};

// Only whole slots are taken: a part of a pointer would be called as if it were one.
sZUVO_RMQ_HOST_API copy_of(const sZUVO_RMQ_HOST_API& table) {
  sZUVO_RMQ_HOST_API copy{};
  std::memcpy(&copy, &table,
              std::min<size_t>(table.size, sizeof copy) / sizeof(void*) * sizeof(void*));
  return copy;
}

void start_log(const char* folder) {
  zuvo_util_set_client_mode(true);
  zuvo_event_init_app_simple("zarko_client", folder, {.system_info = true, .folders = true});
}

}  // namespace

bool construct_plugin(const char* args, const sZUVO_RMQ_HOST_API* host,
                      sZUVO_RMQ_PLUGIN_API** plugin, const session_components& components,
                      const manager_calls& managers) {
  ZUVO_LOG_INFO(CLIENT, "client main: NebrixRMQPlugin_Construct called.");
  if (!host || !plugin || host->version != ZUVO_RMQ_VERSION) return false;
  const sZUVO_RMQ_HOST_API table = copy_of(*host);
  if (!table.post || std::exchange(was_constructed, true)) {
    ZUVO_LOG_CRITICAL(
        CLIENT, ZUVO_ERR_NOT_READY,
        "client main: NebrixRMQPlugin_Construct needs a host with post(), and succeeds once in a process.");
    return false;
  }
  context.host = table;
  context.managers = managers;
  *plugin = &call_table;

  if (managers.set_display_host)
    managers.set_display_host(
        {zuvo_zarko_client_allocate_external_fb, zuvo_zarko_client_update_display});
  if (managers.set_unicode_key_support)
    managers.set_unicode_key_support(zuvo_zarko_client_get_unicode_key_support());
  if (const eZUVO_ERR status =
          zuvo_zarko_init(zarko_role::client, text_or_empty(args), {}, components);
      status != ZUVO_SUCCESS) {
    ZUVO_LOG_CRITICAL(CLIENT, status, "client main: zuvo_zarko_init failed.");
    NebrixRMQPlugin_Exit();
    return false;
  }
  context.running = true;
  if (args) {
    ZUVO_LOG_INFO(CLIENT, "client main: NebrixRMQPlugin_Construct args=%s.", args);
  } else {
    ZUVO_LOG_INFO(CLIENT, "client main: NebrixRMQPlugin_Construct args is NULL.");
  }

  ZUVO_LOG_INFO(CLIENT, "client main:NebrixRMQPlugin_Construct: Set session callback.");
  zuvo_mgmt_sys_register_sess_cback(notify_session_status);
  if (managers.register_input_cbacks) {
    managers.register_input_cbacks({update_pointer_shape_cback, set_kbd_state_cback,
                                    set_ptr_visibility_cback, set_ptr_location_cback});
  }
  ZUVO_LOG_INFO(CLIENT, "client main: NebrixRMQPlugin_Construct complete.");
  return true;
}

}  // namespace zarko::plugin

using namespace zarko;
using namespace zarko::plugin;

void NebrixRMQPlugin_Init() {
  start_log("");
  ZUVO_LOG_INFO(CLIENT, "NebrixRMQPlugin_Init");
}

void NebrixRMQPlugin_Init_Customized(const char* log_folder, const char* config_file) {
  start_log(text_or_empty(log_folder));
  zuvo_mgmt_cfg_mgr_set_config_path(text_or_empty(config_file));
  ZUVO_LOG_INFO(CLIENT,
                "Finish NebrixRMQPlugin_Init customized log folder path %s, config file path %s.",
                text_or_empty(log_folder), text_or_empty(config_file));
}

uint32_t NebrixRMQPlugin_GetVersion() { return ZUVO_RMQ_VERSION; }

int32_t NebrixRMQPlugin_Exit() {
  ZUVO_LOG_INFO(CLIENT, "client main: NebrixRMQPlugin_Exit called.");
  if (context.running.exchange(false)) {
    zuvo_zarko_client_network_indicator_stop();
    close_host();
    zuvo_zarko_exit();
  }
  ZUVO_LOG_INFO(CLIENT, "client main: NebrixRMQPlugin_Exit complete.");
  zuvo_event_close();
  return ZUVO_SUCCESS;
}
