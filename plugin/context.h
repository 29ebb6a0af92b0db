// The plug-in context. There is one, and it outlives Exit, because the protocol threads and
// functions that are still posted do.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "plugin/manager_calls.h"
#include "zarko/rmq_plugin.h"

struct sZUVO_RMQ_PLUGIN_CTXT {
  // The header, which is all that a host may look at.
  uint32_t version = ZUVO_RMQ_VERSION;
  uint32_t size = 392;
  sZUVO_RMQ_PLUGIN_CTXT* self = this;

  // Written once, before the stack starts.
  sZUVO_RMQ_HOST_API host{};
  zarko::manager_calls managers{};

  std::atomic<bool> running = false;  // from a successful construction until Exit
  std::atomic<bool> no_external_framebuffer = false;
  std::atomic<bool> pointer_location_updates = false;

  std::atomic<bool> relative_mouse_negotiated = false;
  std::atomic<bool> relative_mouse_configured = false;
  std::atomic<bool> relative_mouse_requested = false;  // by the host
  std::atomic<bool> relative_mode = false;
};

namespace zarko::plugin {

inline constinit sZUVO_RMQ_PLUGIN_CTXT context;
static_assert(std::is_trivially_destructible_v<sZUVO_RMQ_PLUGIN_CTXT>);

// A short table may lack any operation, even one that a host ought to have.
template <typename... Parameters, typename... Args>
void call_host(void (*operation)(Parameters...), Args&&... args) {
  if (operation) operation(std::forward<Args>(args)...);
}

template <typename Call, typename... Args>
eZUVO_ERR call_manager(Call manager_calls::*slot, Args&&... args) {
  const Call call = context.managers.*slot;
  return context.running && call ? call(std::forward<Args>(args)...) : ZUVO_ERR_NOT_READY;
}

}  // namespace zarko::plugin
