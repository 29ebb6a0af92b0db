/* An echo plug-in: the smallest useful virtual-channel plug-in, and the example for authors.
 *
 * It accepts every channel that the peer opens and sends back every datagram that it reads, the
 * unreliable ones too. When a session connects it opens a channel of its own, "echo_first", and
 * echoes there as well. It declines, by its reject flag, any name that starts with "decline" and,
 * by zarko_vchan_open_reject with the reason 0x600D, any that starts with "refuse" (where the
 * library holds the request for it, as a server does). The same library is a client and a server
 * plug-in.
 *
 * Its callbacks run on the library's threads, a channel's events one at a time, and hold no lock
 * of the library: so they may call any function, and may wait. */
#include <stdint.h>
#include <string.h>

#include "zarko/vchan.h"

#define ECHO_FLAGS (ZUVO_VCHAN_OPEN_PRIO_1 | ZUVO_VCHAN_OPEN_RECV_RDY_CBACK)
#define ECHO_UCHAN_FLAGS (ZUVO_VCHAN_OPEN_UCHAN_PRIO_1 | ZUVO_VCHAN_OPEN_UCHAN_RECV_RDY_CBACK)
#define WAIT_FOREVER 0xFFFFFFFFu
#define REFUSE_REASON 0x600Du

static const sZUVO_VCHAN_PLUGIN_API* api;

static void echo_chan(void* context, uint32_t handle, eZUVO_VCHAN_EVENT event, uint32_t* data) {
  uint8_t buffer[ZUVO_VCHAN_MAX_DGRAM_SIZE];
  uint32_t length = 0;
  uint32_t uchan = 0;
  (void)context;
  switch (event) {
    case ZUVO_VCHAN_EVENT_RECV_RDY:
      /* Waiting for room is what makes a slow reader over there slow this end down. */
      while (api->recv_dgram(handle, buffer, sizeof buffer, &length, 0) == 0) {
        if (api->send_dgram(handle, buffer, length, WAIT_FOREVER) != 0) return;
      }
      break;
    case ZUVO_VCHAN_EVENT_UCHAN_RECV_RDY:
      if (api->get_uchan_handle(handle, &uchan) != 0) return;
      while (api->recv_udgram(uchan, buffer, sizeof buffer, &length, 0) == 0) {
        api->send_udgram(uchan, buffer, length, 0);
      }
      break;
    case ZUVO_VCHAN_EVENT_CLOSE_PENDING: api->close(handle, CLOSE_GRACEFUL, data[1]); break;
    default: break;
  }
}

static int32_t on_connect(void* context, uint32_t registration, eZUVO_VCHAN_CONNECT_EVENT event,
                          sZUVO_VCHAN_CONNECT_INFO* info) {
  uint32_t handle = 0;
  (void)context;
  (void)registration;
  if (event == ZUVO_VCHAN_CONNECT_EVENT_CONN) {
    if (info->u.state == ZUVO_VCHAN_CONNECT_STATE_CONNECTED) {
      api->open("echo_first", ZUVO_VCHAN_API_VERSION, ECHO_FLAGS | ECHO_UCHAN_FLAGS, 0, echo_chan,
                NULL, &handle);
    }
    return 0;
  }
  if (strncmp(info->u.name, "decline", 7) == 0) {
    info->reject = 1;
  } else if (strncmp(info->u.name, "refuse", 6) == 0) {
    api->open_reject(info->u.name, REFUSE_REASON);
  } else {
    api->open(info->u.name, ZUVO_VCHAN_API_VERSION,
              info->flags ? ECHO_FLAGS | ECHO_UCHAN_FLAGS : ECHO_FLAGS, info->cap, echo_chan, NULL,
              &handle);
  }
  return 0;
}

static int32_t echo_init(const sZUVO_VCHAN_PLUGIN_API* table, const char* args, void** plugin) {
  uint32_t registration = 0;
  (void)args;
  if (table->version < ZUVO_VCHAN_API_VERSION) return 0;
  api = table;
  *plugin = &api;
  return api->register_connect_cback(NULL, on_connect, NULL, &registration) == 0;
}

static int32_t echo_exit(void* plugin) {
  (void)plugin;
  return 1;
}

ZARKO_VCHAN_EXPORT int32_t zarko_vchan_plugin_client_init(const sZUVO_VCHAN_PLUGIN_API* table,
                                                          const char* args, void** plugin) {
  return echo_init(table, args, plugin);
}
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_plugin_client_exit(void* plugin) {
  return echo_exit(plugin);
}
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_plugin_server_init(const sZUVO_VCHAN_PLUGIN_API* table,
                                                          const char* args, void** plugin) {
  return echo_init(table, args, plugin);
}
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_plugin_server_exit(void* plugin) {
  return echo_exit(plugin);
}
