// The network indicator: polls the quality of the connection, and hands the figures to the host
// application or, if it does not take them, shows them as an icon in the corner of the desktop.
#pragma once

#include <cstdint>

#include "plugin/overlay.h"
#include "transport/media/zarko_data.h"

namespace zarko {

// Host thread. Starting does nothing unless "zarko.enable_network_indicator" is set.
void zuvo_zarko_client_network_indicator_start();
void zuvo_zarko_client_network_indicator_stop();

namespace plugin {

// Turns one session's running totals into the figures of each poll.
class quality_meter {
 public:
  sZUVO_RMQ_NETWORK_QUALITY measure(uint32_t connection_quality,
                                    const sZUVO_ZARKO_DATA_STATS& totals);

 private:
  sZUVO_ZARKO_DATA_STATS previous_;
};

// The icon for each poll. It disappears while all is well.
class icon_chooser {
 public:
  const overlay_icon& choose(uint32_t quality);

 private:
  uint32_t good_polls_ = 0;
};

}  // namespace plugin
}  // namespace zarko
