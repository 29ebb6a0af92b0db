/* A packet filter that reports its calls in the log, and notifies once for each port. */
#include <stdint.h>

/* Keeps the log function it is handed and writes a line through it when logging is registered,
   when a port is registered and when the port is let go. The log function has to be registered
   before a port is, because log_line is null until then. */
#define EXPORT __attribute__((visibility("default")))

typedef void log_function(void* ignored, int level, int code, const char* format, ...);
typedef int notify_function(void* owner, uint32_t spi);

static log_function* log_line;

EXPORT int pth_filter_init(int interface_version, int* version, void** context) {
  *version = interface_version;
  *context = "test filter";
  return 0;
}

EXPORT void pth_filter_register_log_function(log_function* log, void* context) {
  log_line = log;
  log_line(0, 2, 0, "%s is logging", context);
}

EXPORT int pth_filter_register_port(void* owner, const char* address, uint16_t port, int reserved,
                                    notify_function* notify, void* context) {
  log_line(0, 2, reserved, "%s watches %s:%d", context, address, port);
  /* The caller's answer to the notification is the result of the registration. */
  return notify(owner, 0x1234);
}

EXPORT int pth_filter_unregister_port(void* owner, void* context) {
  log_line(owner, 2, 0, "%s lets go", context);
  return 0;
}

EXPORT void pth_filter_exit(void* context) { (void)context; }
