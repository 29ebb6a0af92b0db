/* A plug-in whose init fails after it has registered a connect callback: the library must forget
 * that registration, so the callback may never run. */
#include <stdlib.h>

#include "zarko/vchan.h"

static int32_t must_not_run(void* context, uint32_t registration, eZUVO_VCHAN_CONNECT_EVENT event,
                            sZUVO_VCHAN_CONNECT_INFO* info) {
  (void)context;
  (void)registration;
  (void)event;
  (void)info;
  abort();
}

ZARKO_VCHAN_EXPORT int32_t zarko_vchan_plugin_client_init(const sZUVO_VCHAN_PLUGIN_API* api,
                                                          const char* args, void** plugin) {
  uint32_t registration = 0;
  (void)args;
  (void)plugin;
  api->register_connect_cback(NULL, must_not_run, NULL, &registration);
  return 0;
}

ZARKO_VCHAN_EXPORT int32_t zarko_vchan_plugin_client_exit(void* plugin) {
  (void)plugin;
  abort();
}
