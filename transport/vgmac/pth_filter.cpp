// Loads the packet filter and passes calls to and from it.
#include "transport/vgmac/pth_filter.h"

#include <atomic>
#include <cstdarg>
#include <utility>

#include "platform/shared_library.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "transport/vgmac/vgmac.h"

namespace zarko {
namespace {

constexpr int interface_version = 1;

using log_function = void(void* ignored, int level, int code, const char* format, ...);
using notify_function = int(void* owner, uint32_t spi);

struct filter_library {
  platform::shared_library library;
  int (*init)(int interface_version, int* version, void** context) = nullptr;
  void (*register_log_function)(log_function* log, void* context) = nullptr;
  int (*register_port)(void* owner, const char* address, uint16_t port, int reserved,
                       notify_function* notify, void* context) = nullptr;
  int (*unregister_port)(void* owner, void* context) = nullptr;
  void (*exit)(void* context) = nullptr;
  void* context = nullptr;

  template <typename Function>
  bool find(Function*& entry, const char* name) {
    entry = library.find<Function>(name);
    return entry != nullptr;
  }
};

immortal<filter_library> filter;  // written at start-up only
void* registered_owner = nullptr;
std::atomic<vgmac_pth_notify_cback> notify_target{nullptr};

[[gnu::format(printf, 4, 5)]] void log_for_filter(void*, int level, int code, const char* format,
                                                  ...) {
  const auto event_level = static_cast<eZUVO_EVENT_LEVEL>(level);
  if (!event_is_logged(ZUVO_EVENT_CAT_PTH_FILTER, event_level)) return;
  va_list arguments;
  va_start(arguments, format);
  zuvo_event_vlog(ZUVO_EVENT_CAT_PTH_FILTER, event_level, code, format, arguments);
  va_end(arguments);
}

int forward_notification(void* owner, uint32_t spi) {
  const vgmac_pth_notify_cback target = notify_target;
  return target ? target(owner, spi) : ZUVO_SUCCESS;
}

// Null on success, else what went wrong.
const char* start(filter_library& loaded) {
  if (!loaded.library) return "Could not load pth_filter.dll";
  if (!loaded.find(loaded.init, "pth_filter_init") ||
      !loaded.find(loaded.register_log_function, "pth_filter_register_log_function") ||
      !loaded.find(loaded.register_port, "pth_filter_register_port") ||
      !loaded.find(loaded.unregister_port, "pth_filter_unregister_port") ||
      !loaded.find(loaded.exit, "pth_filter_exit")) {
    return "Could not locate all functions from pth_filter.dll";
  }
  int version = -1;
  const bool initialized = loaded.init(interface_version, &version, &loaded.context) == 0;
  if (initialized && version >= interface_version) return nullptr;
  loaded.exit(loaded.context);
  return initialized ? "Wrong DLL version for pth_filter.dll"
                     : "Did not properly initialize pth_filter.dll";
}

}  // namespace

void pth_filter_load() {
  filter_library loaded{platform::shared_library{platform::shared_library_file_name("pth_filter")}};
  if (const char* const failure = start(loaded)) {
    ZUVO_LOG_ERROR(VGMAC, ZUVO_ERR_FAILURE, "%s", failure);
    return;
  }
  *filter = std::move(loaded);
  filter->register_log_function(log_for_filter, filter->context);
}

void pth_filter_register_port(void* owner, const std::string& address, uint16_t port) {
  if (!zuvo_vgmac_pth_filter_present()) return;
  registered_owner = owner;
  const int result =
      filter->register_port(owner, address.c_str(), port, 0, forward_notification, filter->context);
  ZUVO_LOG_INFO_RC(VGMAC, result, "zuvo_vgmac_open_zarko_sock: PTH register port return code");
}

void pth_filter_unregister_port() {
  if (void* const owner = std::exchange(registered_owner, nullptr)) {
    filter->unregister_port(owner, filter->context);
  }
}

bool zuvo_vgmac_pth_filter_present() { return static_cast<bool>(filter->library); }

void zuvo_vgmac_set_pth_notify_cback(vgmac_pth_notify_cback callback) { notify_target = callback; }

}  // namespace zarko
