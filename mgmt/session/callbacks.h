// The callbacks that the session manager gives to what it opens. They run on those components'
// threads, often under their locks, so they only queue messages and never wait.
#pragma once

#include "mgmt/components.h"
#include "mgmt/session/message.h"

namespace zarko::sess {

void mgmt_sess_zuvo_ssig_cback(uint32_t pri, void* argument, uint32_t events,
                               eZUVO_DISCONNECT_CAUSE cause);
void mgmt_sess_zuvo_zarko_data_cback(uint32_t pri, void* argument, eZUVO_ZARKO_DATA_EVENT events,
                                     std::optional<eZUVO_DISCONNECT_CAUSE> cause);
session_cback manager_cback(media_manager id);

// Puts a message on the queue "mgmt_sess".
void queue_message(const sZUVO_MGMT_SESS_MSG& message);

}  // namespace zarko::sess
