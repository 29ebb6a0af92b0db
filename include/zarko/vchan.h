/* Virtual channels: named, two-way pipes between a plug-in in the client and its counterpart in the
 * server, carried inside a Zarko session.
 *
 * A plug-in is a shared library listed in the registry (docs/configuration.md). The library loads
 * it at start-up and calls its init function with the table of the 26 functions below; the same
 * functions are also exported by the library itself. testbed/vchan_echo/echo.c is a whole plug-in
 * to start from. A plug-in exports
 *
 *   int32_t zarko_vchan_plugin_client_init(const sZUVO_VCHAN_PLUGIN_API* api, const char* args,
 *                                          void** plugin);     (non-zero for success)
 *   int32_t zarko_vchan_plugin_client_exit(void* plugin);
 *
 * (in a server, zarko_vchan_plugin_server_init and zarko_vchan_plugin_server_exit), and then:
 *
 *   1. registers a connect callback, usually with a name filter;
 *   2. hears CONN with CONNECTED when a session's virtual channels become usable;
 *   3. opens a channel by name, or hears OPEN when the peer asks for one, and accepts it by opening
 *      the same name (in the callback or later), or declines it by setting `reject` or by calling
 *      zarko_vchan_open_reject;
 *   4. sends and receives once the channel callback reports OPENED;
 *   5. closes it; the channel callback reports CLOSED.
 * When the session ends every connect callback hears CONN with DISCONNECTED and every channel is
 * dropped without a channel event. After the plug-in's exit function nothing calls it again.
 *
 * Any thread of a plug-in may call any function. Every function returns a status: 0 for success,
 * else one of -500 failure, -501 invalid argument or handle, -502 null pointer, -503 not ready (no
 * session, or the channel is in the wrong state), -504 time-out, -505 no room, -506 nothing to
 * receive, -507 buffer too small, -510 not found, -511 not supported, -514 aborted by a close,
 * -515 not authorised. Time-outs are in milliseconds: 0 does not wait, 0xFFFFFFFF waits for ever.
 *
 * Callbacks never run with a lock of the library held, so they may call any function. Connect
 * callbacks and most channel events run on the library's own threads; RECV_RDY and the other data
 * events run on a thread of the channel's own, one at a time and in order.
 *
 * Named receive events. With ZUVO_VCHAN_OPEN_RX_EVENT (or ..._UCHAN_RX_EVENT) the library keeps an
 * event set exactly while data waits to be read. The plug-in creates it before the open, under the
 * name that zarko_vchan_get_rx_event_name (..._get_uchan_rx_event_name) gives. On Linux an event is
 * a FIFO:
 *   folder  "Zentrivo/events/" in the temporary folder: "$ZARKO_ROOT/tmp/" when ZARKO_ROOT is set,
 *           else "$TMPDIR/", else "/tmp/"; made with mode 0700
 *   file    the event's name with every backslash written as a dot, made with mkfifo(path, 0600)
 * The plug-in keeps it open (O_RDWR | O_NONBLOCK, so that it never reads as hung up) as long as the
 * channel is open, and waits for it with poll(): it is readable (POLLIN) exactly while the event is
 * set. The library only writes and drains it. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZARKO_VCHAN_EXPORT __attribute__((visibility("default")))

/* Of sZUVO_VCHAN_PLUGIN_API, and the highest that zarko_vchan_open takes. */
#define ZUVO_VCHAN_API_VERSION 2

#define ZUVO_VCHAN_MAX_CONNECT_CBACKS 32
#define ZUVO_VCHAN_NAME_SIZE 32 /* a channel name has at most 31 characters */
#define ZUVO_VCHAN_EVENT_NAME_SIZE 100
#define ZUVO_VCHAN_MAX_DGRAM_SIZE 3992

/* The handle of a channel's unreliable part is its handle with this bit set. */
#define ZUVO_VCHAN_UCHAN_FLAG 0x80000000u

/* Exactly one of the three reliable weights; the weight is the number of datagrams that a channel
 * sends in one round while others are waiting too. The unreliable part is asked for with one of
 * its weights. */
typedef enum eZUVO_VCHAN_OPEN_FLAGS {
  ZUVO_VCHAN_OPEN_PRIO_1 = 0x1,
  ZUVO_VCHAN_OPEN_PRIO_2 = 0x2,
  ZUVO_VCHAN_OPEN_PRIO_4 = 0x4,
  ZUVO_VCHAN_OPEN_RECV_RDY_CBACK = 0x8, /* raise RECV_RDY */
  ZUVO_VCHAN_OPEN_RX_EVENT = 0x10,      /* keep the RX named event */
  ZUVO_VCHAN_OPEN_UCHAN_PRIO_1 = 0x100,
  ZUVO_VCHAN_OPEN_UCHAN_PRIO_2 = 0x200,
  ZUVO_VCHAN_OPEN_UCHAN_PRIO_4 = 0x400,
  ZUVO_VCHAN_OPEN_UCHAN_RECV_RDY_CBACK = 0x800, /* raise UCHAN_RECV_RDY */
  ZUVO_VCHAN_OPEN_UCHAN_RX_EVENT = 0x1000       /* keep the UCHAN RX named event */
} eZUVO_VCHAN_OPEN_FLAGS;

typedef enum eZUVO_VCHAN_CONNECT_EVENT {
  ZUVO_VCHAN_CONNECT_EVENT_CONN = 0, /* the session connected or disconnected */
  ZUVO_VCHAN_CONNECT_EVENT_OPEN = 1  /* the peer asks to open a channel */
} eZUVO_VCHAN_CONNECT_EVENT;

enum { ZUVO_VCHAN_CONNECT_STATE_DISCONNECTED = 0, ZUVO_VCHAN_CONNECT_STATE_CONNECTED = 1 };

typedef struct sZUVO_VCHAN_CONNECT_INFO {
  /* CONN: the connection state in the first four bytes. OPEN: the channel's name. */
  union {
    uint32_t state;
    char name[ZUVO_VCHAN_NAME_SIZE];
  } u;
  uint32_t cap;    /* OPEN: the capability word that the peer sent */
  uint32_t reject; /* 0 on entry; a callback that declines an OPEN sets it */
  uint32_t flags;  /* OPEN: 1 when the channel has an unreliable part */
} sZUVO_VCHAN_CONNECT_INFO;

typedef enum eZUVO_VCHAN_EVENT {
  ZUVO_VCHAN_EVENT_OPENED = 0,        /* capability word, 1 with an unreliable part */
  ZUVO_VCHAN_EVENT_OPEN_REJECTED = 1, /* eZUVO_VCHAN_REJECT_TYPE, reason word */
  ZUVO_VCHAN_EVENT_CLOSE_PENDING = 2, /* 1, the peer's reason word */
  ZUVO_VCHAN_EVENT_CLOSED = 3,        /* 1 when the peer closed it, reason word */
  ZUVO_VCHAN_EVENT_RECV_RDY = 4,      /* datagrams waiting, bytes waiting */
  ZUVO_VCHAN_EVENT_ERR_DETECTED = 5,  /* never raised */
  ZUVO_VCHAN_EVENT_DGRAM_LOST_CLOSE = 6,
  ZUVO_VCHAN_EVENT_DGRAM_LOST_OVFLW = 7,
  ZUVO_VCHAN_EVENT_RX_DATA_LOST = 8,       /* bytes of a stream remainder dropped */
  ZUVO_VCHAN_EVENT_UCHAN_RECV_RDY = 9,     /* unreliable datagrams waiting, their bytes */
  ZUVO_VCHAN_EVENT_UCHAN_RX_DATA_LOST = 10 /* unreliable datagrams dropped so far */
} eZUVO_VCHAN_EVENT;

typedef enum eZUVO_VCHAN_CHAN_STATE {
  ZUVO_VCHAN_CHAN_STATE_NOT_FOUND = 0,
  ZUVO_VCHAN_CHAN_STATE_PEER_OPEN = 1,  /* the peer asked; not opened here yet */
  ZUVO_VCHAN_CHAN_STATE_LOCAL_OPEN = 2, /* opened here; the peer has not answered */
  ZUVO_VCHAN_CHAN_STATE_OPENED = 3,
  ZUVO_VCHAN_CHAN_STATE_CLOSE_PEND = 4 /* a graceful close is under way */
} eZUVO_VCHAN_CHAN_STATE;

typedef enum eZUVO_VCHAN_REJECT_TYPE {
  ZUVO_VCHAN_REJECT_BY_APP = 0,       /* the peer's plug-in declined; data[1] is its reason */
  ZUVO_VCHAN_REJECT_UNAUTHORIZED = 1, /* the name is not allowed there */
  ZUVO_VCHAN_REJECT_NOT_ACCEPTED = 2, /* no plug-in there took it */
  ZUVO_VCHAN_REJECT_NO_UCHAN = 3      /* no unreliable channel is left there */
} eZUVO_VCHAN_REJECT_TYPE;

/* Lets the queues drain and the peer read; CLOSE_NOW drops what is queued at both ends. */
typedef enum eZUVO_VCHAN_CLOSE_TYPE { CLOSE_GRACEFUL = 0, CLOSE_NOW = 1 } eZUVO_VCHAN_CLOSE_TYPE;

/* `handle` is the registration's; the return value is ignored. */
typedef int32_t (*zarko_vchan_connect_cback)(void* context, uint32_t handle,
                                             eZUVO_VCHAN_CONNECT_EVENT event,
                                             sZUVO_VCHAN_CONNECT_INFO* info);

/* `data` points to the event's two words. */
typedef void (*zarko_vchan_chan_cback)(void* context, uint32_t handle, eZUVO_VCHAN_EVENT event,
                                       uint32_t* data);

/* ---- Connecting and opening */

/* A filter of at most 31 characters offers OPEN only for that name; NULL or "" offers all. The
 * handle is 0 to 31. */
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_register_connect_cback(const char* name_filter,
                                                              zarko_vchan_connect_cback callback,
                                                              void* context, uint32_t* handle);
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_unregister_connect_cback(uint32_t handle);

/* Opens a channel, or accepts the peer's open of that name. `version` is at most
 * ZUVO_VCHAN_API_VERSION. The handle is valid until the channel's slot is used again. */
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_open(const char* name, uint32_t version, uint32_t flags,
                                            uint32_t cap, zarko_vchan_chan_cback callback,
                                            void* context, uint32_t* handle);
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_open_reject(const char* name, uint32_t reason);
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_close(uint32_t handle, uint32_t close_type, uint32_t reason);

/* 1 while a session's virtual channels are usable, else 0. */
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_get_connect_state(void);

/* ---- Reliable data: whole datagrams, or a byte stream cut into them */

ZARKO_VCHAN_EXPORT int32_t zarko_vchan_send_dgram(uint32_t handle, const void* buffer,
                                                  uint32_t size, uint32_t timeout);
/* Succeeds when any byte was queued; `sent` says how many. */
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_send(uint32_t handle, const void* buffer, uint32_t size,
                                            uint32_t* sent, uint32_t timeout);
/* A datagram larger than the buffer is dropped (-507). Drops a stream remainder first. */
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_recv_dgram(uint32_t handle, void* buffer, uint32_t size,
                                                  uint32_t* received, uint32_t timeout);
/* Fills the buffer from the stream; what did not fit stays for the next call. */
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_recv(uint32_t handle, void* buffer, uint32_t size,
                                            uint32_t* received, uint32_t timeout);
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_get_num_rx_dgrams(uint32_t handle, uint32_t* count);
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_get_num_rx_bytes(uint32_t handle, uint32_t* bytes);
/* `name` has room for ZUVO_VCHAN_NAME_SIZE bytes; any pointer may be NULL. */
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_get_info(uint32_t handle, char* name, uint32_t* flags,
                                                uint32_t* state, uint32_t* tx_dgrams,
                                                uint32_t* tx_bytes, uint32_t* rx_dgrams,
                                                uint32_t* rx_bytes);
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_get_state_by_name(const char* name, uint32_t* state,
                                                         uint32_t* handle, uint32_t* cap);
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_get_max_dgram_size(uint32_t* size);
/* Writes "TAG        ==> text" to the library's log. */
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_log_msg(const char* tag, uint32_t level, int32_t code,
                                               const char* text);
/* `event_name` has room for ZUVO_VCHAN_EVENT_NAME_SIZE bytes. */
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_get_rx_event_name(const char* name, char* event_name);
/* ZUVO_VCHAN_OPEN_PRIO_1, _2, _4, or all three (weight 1). */
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_set_priority(uint32_t handle, uint32_t flags);

/* ---- Unreliable datagrams, on the handle of the channel's unreliable part */

ZARKO_VCHAN_EXPORT int32_t zarko_vchan_get_uchan_handle(uint32_t handle, uint32_t* uchan_handle);
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_get_max_udgram_size(uint32_t uchan_handle, uint32_t* size);
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_send_udgram(uint32_t uchan_handle, const void* buffer,
                                                   uint32_t size, uint32_t timeout);
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_recv_udgram(uint32_t uchan_handle, void* buffer,
                                                   uint32_t size, uint32_t* received,
                                                   uint32_t timeout);
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_get_num_rx_udgrams(uint32_t uchan_handle, uint32_t* count);
/* Datagrams queued to send, queued to read, and dropped because too many were waiting. */
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_get_udgram_info(uint32_t uchan_handle, uint32_t* tx_count,
                                                       uint32_t* rx_count, uint32_t* dropped);
/* ZUVO_VCHAN_OPEN_UCHAN_PRIO_1, _2, _4, or all three (weight 1). */
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_set_uchan_priority(uint32_t uchan_handle, uint32_t flags);
ZARKO_VCHAN_EXPORT int32_t zarko_vchan_get_uchan_rx_event_name(const char* name, char* event_name);

/* The table that a plug-in's init receives. */
typedef struct sZUVO_VCHAN_PLUGIN_API {
  uint32_t version; /* ZUVO_VCHAN_API_VERSION */
  uint32_t reserved;
  int32_t (*register_connect_cback)(const char*, zarko_vchan_connect_cback, void*, uint32_t*);
  int32_t (*unregister_connect_cback)(uint32_t);
  int32_t (*open)(const char*, uint32_t, uint32_t, uint32_t, zarko_vchan_chan_cback, void*,
                  uint32_t*);
  int32_t (*open_reject)(const char*, uint32_t);
  int32_t (*close)(uint32_t, uint32_t, uint32_t);
  int32_t (*send_dgram)(uint32_t, const void*, uint32_t, uint32_t);
  int32_t (*send)(uint32_t, const void*, uint32_t, uint32_t*, uint32_t);
  int32_t (*recv_dgram)(uint32_t, void*, uint32_t, uint32_t*, uint32_t);
  int32_t (*recv)(uint32_t, void*, uint32_t, uint32_t*, uint32_t);
  int32_t (*get_num_rx_dgrams)(uint32_t, uint32_t*);
  int32_t (*get_num_rx_bytes)(uint32_t, uint32_t*);
  int32_t (*get_info)(uint32_t, char*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                      uint32_t*);
  int32_t (*get_connect_state)(void);
  int32_t (*get_state_by_name)(const char*, uint32_t*, uint32_t*, uint32_t*);
  int32_t (*get_max_dgram_size)(uint32_t*);
  int32_t (*log_msg)(const char*, uint32_t, int32_t, const char*);
  int32_t (*get_rx_event_name)(const char*, char*);
  int32_t (*set_priority)(uint32_t, uint32_t);
  int32_t (*get_uchan_handle)(uint32_t, uint32_t*);
  int32_t (*get_max_udgram_size)(uint32_t, uint32_t*);
  int32_t (*send_udgram)(uint32_t, const void*, uint32_t, uint32_t);
  int32_t (*recv_udgram)(uint32_t, void*, uint32_t, uint32_t*, uint32_t);
  int32_t (*get_num_rx_udgrams)(uint32_t, uint32_t*);
  int32_t (*get_udgram_info)(uint32_t, uint32_t*, uint32_t*, uint32_t*);
  int32_t (*set_uchan_priority)(uint32_t, uint32_t);
  int32_t (*get_uchan_rx_event_name)(const char*, char*);
} sZUVO_VCHAN_PLUGIN_API;

/* A plug-in's two entry points. */
typedef int32_t (*zarko_vchan_plugin_init_fn)(const sZUVO_VCHAN_PLUGIN_API* api, const char* args,
                                              void** plugin);
typedef int32_t (*zarko_vchan_plugin_exit_fn)(void* plugin);

#ifdef __cplusplus
}
#endif
