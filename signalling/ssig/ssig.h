// Session signalling (SSIG): one channel for each session slot, over the secure channel. It proves
// the session's identity, exchanges the offer and the answer, keeps the session alive and ends it.
//
// The session manager calls these operations, from any thread; they only allocate a channel and
// post to the "mgmt_ssig" thread. Calling one before zuvo_mgmt_ssig_init(), with a null callback or
// with a PRI out of range is fatal.
#pragma once

#include <cstdint>

#include "pri/disconnect_cause.h"
#include "runtime/status.h"

namespace zarko {

// Every opening of a channel ends in exactly one event other than OPEN. By then the channel and its
// PRI are free again.
enum eZUVO_MGMT_SSIG_EVENT : uint32_t {
  ZUVO_MGMT_SSIG_EVENT_OPEN = 0x1,
  ZUVO_MGMT_SSIG_EVENT_OPEN_TIMEOUT = 0x2,
  ZUVO_MGMT_SSIG_EVENT_OPEN_INVALID = 0x4,  // with a cause
  ZUVO_MGMT_SSIG_EVENT_RESET = 0x8,
  ZUVO_MGMT_SSIG_EVENT_CLOSED = 0x10,  // with the peer's cause
  ZUVO_MGMT_SSIG_EVENT_LOST = 0x20,
};

// Runs on "mgmt_ssig" with no lock held, and must not block.
using ssig_cback = void (*)(uint32_t pri, void* argument, uint32_t events,
                            eZUVO_DISCONNECT_CAUSE cause);

// Once at start-up, after the socket layer. Also starts the secure channel, whose failure (a bad
// cipher list, no free port) is returned.
eZUVO_ERR zuvo_mgmt_ssig_init();

// Connects to the peer that the PRI's session context names. ZUVO_ERR_INVALID_PARAM when the PRI is
// in use, ZUVO_ERR_NO_ROOM when every channel is.
eZUVO_ERR zuvo_mgmt_ssig_client_open(uint32_t pri, ssig_cback callback, void* argument);

// Host role, once: listens for a client.
eZUVO_ERR zuvo_mgmt_ssig_server_open(ssig_cback callback, void* argument);

// Ends the PRI's channel; an open one says BYE with the cause. ZUVO_ERR_NOT_READY when there is
// none: its closing event has been delivered or is about to be.
eZUVO_ERR zuvo_mgmt_ssig_reset(uint32_t pri, eZUVO_DISCONNECT_CAUSE cause);

}  // namespace zarko
