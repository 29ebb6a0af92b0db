// Everything that a session is made of, as the system and session managers reach it: signalling,
// the media transport, and one table with a row for each media manager.
//
// components.cpp fills these in with the real things. A test of the state machines passes its own
// to zuvo_zarko_init and plays their parts.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "pri/media_manager.h"
#include "runtime/status.h"
#include "signalling/ssig/ssig.h"
#include "transport/media/zarko_data.h"

namespace zarko {

// In the order in which a session opens, activates and resets them.
enum class media_manager : uint8_t { usb, kmp, img, hda, ddc, vchan };

// pri/media_manager.h says what a manager owes in return. A manager takes part in a session when
// its part of the negotiated record is supported and enabled.
struct media_manager_row {
  media_manager id;

  // At start-up: among the drivers (optional), and in the managers' own order.
  eZUVO_ERR (*init_driver)() = nullptr;
  eZUVO_ERR (*init)(std::string_view args);

  eZUVO_ERR (*open)(uint32_t pri, session_cback cback);
  eZUVO_ERR (*activate)(uint32_t pri);
  eZUVO_ERR (*reset)(uint32_t pri);

  eZUVO_ERR (*request_standby)(standby_request request) = nullptr;  // imaging and audio
  eZUVO_ERR (*exit)() = nullptr;                                    // optional
};

struct signalling_calls {
  decltype(&zuvo_mgmt_ssig_client_open) client_open;
  decltype(&zuvo_mgmt_ssig_server_open) server_open;
  decltype(&zuvo_mgmt_ssig_reset) reset;
};

struct transport_calls {
  eZUVO_ERR (*open_gmac)();
  decltype(&zuvo_mgmt_zarko_data_prep_connection) prep_connection;
  decltype(&zuvo_mgmt_zarko_data_open) open;
  decltype(&zuvo_mgmt_zarko_data_activate) activate;
  decltype(&zuvo_mgmt_zarko_data_notify_peer) notify_peer;
  decltype(&zuvo_mgmt_zarko_data_reset) reset;
  decltype(&zuvo_mgmt_zarko_data_release_connection) release_connection;
  void (*log_session_stats)(uint32_t duration_ms);
  void (*log_frame_stats)();
};

struct session_components {
  // Starts the socket layer, signalling, the media transport and the control channels.
  eZUVO_ERR (*init_network)(std::string_view address);

  signalling_calls signalling;
  transport_calls transport;
  std::span<const media_manager_row> managers;  // in any order
};

const session_components& builtin_components();

}  // namespace zarko
