// The secure channel as the managers name it; see scdat.h for each operation.
#pragma once

#include "signalling/tls/scdat.h"

namespace zarko {

inline constexpr auto& zuvo_mgmt_schan_init = scdat_init;
inline constexpr auto& zuvo_mgmt_schan_register_terminate_cback =
    scdat_register_session_terminate_cback;
inline constexpr auto& zuvo_mgmt_schan_client_open = scdat_client_open;
inline constexpr auto& zuvo_mgmt_schan_server_open = scdat_server_open;
inline constexpr auto& zuvo_mgmt_schan_initiate_restart = scdat_initiate_restart;
inline constexpr auto& zuvo_mgmt_schan_reset = scdat_reset;
inline constexpr auto& zuvo_mgmt_schan_send = scdat_send;
inline constexpr auto& zuvo_mgmt_schan_receive = scdat_receive;

}  // namespace zarko
