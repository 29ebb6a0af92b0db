// The real parts of a session.
#include "mgmt/components.h"

#include <array>

#include "audio/hda.h"
#include "imaging/imaging.h"
#include "input/ddc/ddc.h"
#include "input/kmp/kmp.h"
#include "mgmt/session/session_manager.h"
#include "mgmt/startup_step.h"
#include "signalling/tls/scdat.h"
#include "transport/control/control_channels.h"
#include "transport/socket/readiness.h"
#include "transport/vgmac/vgmac.h"
#include "usb/usb.h"
#include "vchan/manager.h"

namespace zarko {
namespace {

// One row for each media manager.
constexpr std::initializer_list<media_manager_row> media_managers = {
    {.id = media_manager::ddc,
     .init = [](std::string_view) { return zuvo_mgmt_ddc_init(); },
     .open = zuvo_mgmt_ddc_open,
     .activate = zuvo_mgmt_ddc_activate,
     .reset = zuvo_mgmt_ddc_reset},
    {.id = media_manager::kmp,
     .init =
         [](std::string_view) {
           zuvo_mgmt_kmp_set_teardown_query(zuvo_mgmt_sess_in_teardown);
           return zuvo_mgmt_kmp_init();
         },
     .open = zuvo_mgmt_kmp_open,
     .activate = zuvo_mgmt_kmp_activate,
     .reset = zuvo_mgmt_kmp_reset},
    {.id = media_manager::img,
     .init =
         [](std::string_view) {
           zuvo_mgmt_img_set_teardown_query(zuvo_mgmt_sess_in_teardown);
           return zuvo_mgmt_img_init();
         },
     .open = zuvo_mgmt_img_open,
     .activate = zuvo_mgmt_img_activate,
     .reset = zuvo_mgmt_img_reset,
     .request_standby = zuvo_mgmt_img_request_standby},
    {.id = media_manager::hda,
     .init_driver = zuvo_mgmt_hda_init_driver,
     .init = [](std::string_view) { return zuvo_mgmt_hda_init(); },
     .open = zuvo_mgmt_hda_open,
     .activate = zuvo_mgmt_hda_activate,
     .reset = zuvo_mgmt_hda_reset,
     .request_standby = zuvo_mgmt_hda_process_standby_req,
     .exit = zuvo_mgmt_hda_exit},
    {.id = media_manager::usb,
     .init = [](std::string_view) { return zuvo_mgmt_usb_init(); },
     .open = zuvo_mgmt_usb_open,
     .activate = zuvo_mgmt_usb_activate,
     .reset = zuvo_mgmt_usb_reset},
    {.id = media_manager::vchan,
     .init = zuvo_mgmt_vchan_init,
     .open = zuvo_mgmt_vchan_open,
     .activate = zuvo_mgmt_vchan_activate,
     .reset = zuvo_mgmt_vchan_reset,
     .exit = zuvo_mgmt_vchan_exit},
};

// Sockets, signalling, control channels and the media transport, which the media managers need
// first. It is the first half of the session manager's init_managers, whose name its lines carry.
eZUVO_ERR init_network(std::string_view address) {
  constexpr const char* step_name = "init_managers";
  ZUVO_NAMED_STARTUP_STEP(step_name, MGMT_NET, zuvo_sock_init(),
                          "%s[%d]: zuvo_sock_init() failed - exiting!");
  ZUVO_NAMED_STARTUP_STEP(
      step_name, MGMT_SSIG, zuvo_mgmt_ssig_init(),
      "%s[%d]: zuvo_mgmt_ssig_init() failed to initialize! Closing down connection!");
  ZUVO_NAMED_STARTUP_STEP(
      step_name, MGMT_SCHAN,
      scdat_register_session_terminate_cback(schan_terminate_session, nullptr),
      "%s[%d]: zuvo_mgmt_schan_register_session_terminate_cback() failed - exiting!");
  zuvo_mgmt_zarko_data_set_teardown_cback(zuvo_mgmt_sess_teardown);
  ZUVO_NAMED_STARTUP_STEP(step_name, MGMT_ZARKO_DATA, zuvo_mgmt_zarko_data_init(address),
                          "%s[%d]: zuvo_mgmt_zarko_data_init() failed - exiting!");
  ZUVO_NAMED_STARTUP_STEP(step_name, MGMT_SESS, zuvo_mgmt_fcc_init(),
                          "%s[%d]: zuvo_mgmt_fcc_init() failed - exiting!");
  ZUVO_NAMED_STARTUP_STEP(step_name, MGMT_SESS, zuvo_mgmt_ufcc_init(),
                          "%s[%d]: zuvo_mgmt_ufcc_init() failed - exiting!");
  ZUVO_NAMED_STARTUP_STEP(step_name, MGMT_SESS, zuvo_mgmt_hdc_init(),
                          "%s[%d]: zuvo_mgmt_hdc_init() failed - exiting!");
  return ZUVO_SUCCESS;
}

constexpr session_components components{
    .init_network = init_network,
    .signalling = {.client_open = zuvo_mgmt_ssig_client_open,
                   .server_open = zuvo_mgmt_ssig_server_open,
                   .reset = zuvo_mgmt_ssig_reset},
    .transport = {.open_gmac = zuvo_vgmac_open,
                  .prep_connection = zuvo_mgmt_zarko_data_prep_connection,
                  .open = zuvo_mgmt_zarko_data_open,
                  .activate = zuvo_mgmt_zarko_data_activate,
                  .notify_peer = zuvo_mgmt_zarko_data_notify_peer,
                  .reset = zuvo_mgmt_zarko_data_reset,
                  .release_connection = zuvo_mgmt_zarko_data_release_connection,
                  .log_session_stats = zuvo_vgmac_log_session_stats,
                  .log_frame_stats = zuvo_vgmac_log_frame_stats},
    .managers = media_managers,
};

}  // namespace

const session_components& builtin_components() { return components; }

}  // namespace zarko
