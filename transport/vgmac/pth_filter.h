// The optional packet filter: a local library, "pth_filter", that is told of the media port.
// Without it these calls do nothing. Private to the virtual GMAC, which loads it at start-up and
// makes the other two calls under "vgmac_reader".
//
// The library exports, as C functions:
//
//   int  pth_filter_init(int interface_version, int* version, void** context);
//   void pth_filter_register_log_function(log_function* log, void* context);
//   int  pth_filter_register_port(void* owner, const char* address, uint16_t port, int reserved,
//                                 notify_function* notify, void* context);
//   int  pth_filter_unregister_port(void* owner, void* context);
//   void pth_filter_exit(void* context);
//
// and may call, on any thread:
//
//   void log_function(void* ignored, int level, int code, const char* format, ...);
//   int  notify_function(void* owner, uint32_t spi);
#pragma once

#include <cstdint>
#include <string>

namespace zarko {

void pth_filter_load();
void pth_filter_register_port(void* owner, const std::string& address, uint16_t port);
void pth_filter_unregister_port();

}  // namespace zarko
