// The displays that the host application wants, and whether the server has yet to hear of them.
// Written on the host application's thread and read on "mgmt_img", under "client_topology".
#pragma once

#include <optional>
#include <span>

#include "imaging/control/apdu.h"
#include "input/ddc/display_topology.h"
#include "runtime/rtos.h"

namespace zarko::img {

class client_topology {
 public:
  // A hardware peer can show only what the monitors can, so for one the layout is first fitted to
  // them and the DDC manager told which are in use.
  void set(std::span<const sZUVO_DISPLAY_TOPOLOGY> displays, bool hardware_peer);

  display_entries current() const;

  // The layout to send, if one is due. `shown` is what the server last laid out.
  std::optional<display_entries> take_change(bool hardware_peer, const display_entries& shown);

 private:
  bool differs_from_previous() const;

  mutable sZUVO_RTOS_MUTEX mutex_ = zuvo_rtos_mutex_create("client_topology");
  display_entries current_{};
  display_entries previous_{};
  bool changed_ = false;
  bool ever_set_ = false;
};

}  // namespace zarko::img
