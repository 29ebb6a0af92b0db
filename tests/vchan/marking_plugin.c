/* A plug-in that leaves a mark in the environment as soon as any of its code runs: when it is
 * loaded, and again when its init is called. A library that is refused must leave none. */
#include <stdlib.h>
#include <string.h>

#include "zarko/vchan.h"

#define MARK "ZARKO_MARKING_PLUGIN"

static void add_mark(const char* what) {
  const char* const before = getenv(MARK);
  char marks[64] = "";
  if (before != NULL) strncat(marks, before, sizeof marks - 16);
  strcat(marks, what);
  setenv(MARK, marks, 1);
}

__attribute__((constructor)) static void loaded(void) { add_mark("loaded "); }

ZARKO_VCHAN_EXPORT int32_t zarko_vchan_plugin_client_init(const sZUVO_VCHAN_PLUGIN_API* api,
                                                          const char* args, void** plugin) {
  (void)api;
  (void)args;
  (void)plugin;
  add_mark("init ");
  return 1;
}

ZARKO_VCHAN_EXPORT int32_t zarko_vchan_plugin_client_exit(void* plugin) {
  (void)plugin;
  return 1;
}
