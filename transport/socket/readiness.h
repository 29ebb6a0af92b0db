// The readiness service: the "sock" thread waits on up to four registered sockets and calls their
// callbacks. The TLS channel lives in these callbacks; the media socket has its own thread.
//
// Callbacks run with the service's recursive mutex held. So a callback may register and unregister
// sockets, its own included; and once an unregistration on another thread has returned, the
// callback is not running, will not run again, and the socket may be closed. In return, do not
// register or unregister while holding a lock that a callback takes.
#pragma once

#include <cstdint>

#include "runtime/rtos.h"
#include "runtime/status.h"
#include "transport/socket/socket.h"

namespace zarko {

// Starts the socket layer: registers the "sock" thread. Later calls do nothing. Only the readiness
// service needs it; the calls of socket.h work without.
eZUVO_ERR zuvo_sock_init();

// The recursive mutex under which callbacks run. A component whose callbacks share state with its
// other threads guards that state with it, and so has no lock order to get wrong.
rtos_recursive_mutex& zuvo_sock_readiness_mutex();

// Called again and again, 5 ms apart, for as long as the event holds.
using socket_cback = void (*)(void* argument, socket_handle socket, eZUVO_SOCK_EVENT event);

// `events` is a mask of eZUVO_SOCK_EVENT. ZUVO_ERR_INVALID_PARAM for a bad mask or no callback,
// ZUVO_ERR_FAILURE when all four entries are in use.
eZUVO_ERR zuvo_sock_register_cback(socket_handle socket, uint32_t events, socket_cback callback,
                                   void* argument);

// A socket that is not registered is logged and counts as success.
eZUVO_ERR zuvo_sock_unregister_cback_by_event(socket_handle socket, uint32_t events);
eZUVO_ERR zuvo_sock_unregister_cback(socket_handle socket);

}  // namespace zarko
