// The secure channel's connection layer: whole messages over TLS connections named by handles.
//
// Any thread may call; each request becomes a message for "scdat_fsm_thread", which drives the TLS
// channel and calls the owner back. A call with the handle of a connection that is gone gives
// ZUVO_ERR_NOT_READY, as does every call before scdat_init().
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/bytes.h"
#include "signalling/tls/types.h"

namespace zarko {

// Names one opening of one connection; never 0, and never used again.
using scdat_handle = uint32_t;

// The owner sees OPEN, any number of RX_DATA, and then LOST or CLOSED.
enum eZUVO_SCDAT_EVENT : uint32_t {
  SCDAT_EVENT_OPEN = 0x1,
  SCDAT_EVENT_LOST = 0x2,         // comes once the owner has read all that arrived before the loss
  SCDAT_EVENT_CLOSED = 0x4,       // after scdat_reset
  SCDAT_EVENT_RX_DATA = 0x8,      // one more message waits for scdat_receive
  SCDAT_EVENT_RESTARTING = 0x10,  // OPEN follows when the connection is up again
};

struct sZUVO_SCDAT_EVENT {
  scdat_handle handle = 0;
  schan_endpoints endpoints;
  cert_status cert_type = cert_status::unknown;  // with OPEN
};

// Runs on "scdat_fsm_thread" with no lock held, and must not block.
using scdat_cback = void (*)(void* argument, uint32_t events, const sZUVO_SCDAT_EVENT& record);

struct scdat_received {
  size_t length = 0;
  size_t left = 0;    // bytes of this APDU that did not fit, and that the next call hands out
  bool more = false;  // another message waits
};

eZUVO_ERR scdat_init();

// Only while no connection is open or listened for.
eZUVO_ERR scdat_register_session_terminate_cback(session_terminate_cback callback, void* argument);

// A connection that cannot be set up is reported to the termination callback, and keeps its handle
// until it is reset. ZUVO_ERR_NO_ROOM when the tables are full.
eZUVO_ERR scdat_client_open(const schan_target& target, scdat_cback callback, void* argument,
                            scdat_handle& handle);

// Each accepted connection arrives as OPEN with a new handle. ZUVO_ERR_INVALID_PARAM for a port
// that is listened on already.
eZUVO_ERR scdat_server_open(uint16_t port, scdat_cback callback, void* argument);

// An SSIG APDU or an HTTP message. ZUVO_ERR_NOT_SUPPORTED above 4,096 bytes, ZUVO_ERR_NO_ROOM when
// no block is free.
eZUVO_ERR scdat_send(scdat_handle handle, byte_view message);

// The oldest message. An HTTP message is followed by a NUL, and is dropped (ZUVO_ERR_FAILURE) when
// that does not fit. ZUVO_ERR_NO_BUFFER when none waits.
eZUVO_ERR scdat_receive(scdat_handle handle, byte_span buffer, scdat_received& received);

eZUVO_ERR scdat_initiate_restart(scdat_handle handle);
eZUVO_ERR scdat_reset(scdat_handle handle);

}  // namespace zarko
