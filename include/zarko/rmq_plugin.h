/* The RMQ plug-in interface: how a host application loads and drives the Zarko client.
 *
 * Order. The host calls NebrixRMQPlugin_Init or NebrixRMQPlugin_Init_Customized, then
 * NebrixRMQPlugin_Construct, which exchanges the two call tables, then the plug-in's operations,
 * any number of connects and disconnects, and NebrixRMQPlugin_Exit last. Construct succeeds once
 * in a process, and all of these are called on one thread, the host thread.
 *
 * Threads. Besides `post`, the plug-in's own threads call the host directly only in the two
 * operations that say so (setCapabilities, networkIndicator). Every other one runs on the host
 * thread: either inside a plug-in operation that the host called, or inside a function that the
 * plug-in posted with the host's `post`. A protocol thread waits until its posted function has run
 * when it needs the outcome (a frame buffer, a display update, a pointer or keyboard change), so
 * the host thread must keep running what is posted; while the host is in DADisconnect or Exit,
 * those waits are given up, and a function that has not started by then does nothing when it runs.
 *
 * Contexts. An operation's first argument is the host's context (the table's `context`), the
 * plug-in's context (the `context` of the plug-in's table, which the host never looks into), or
 * neither: notifyDisplayTopology, setKeyboardState and networkIndicator get no context at all.
 * There is one plug-in in a process, so a host keeps the state that these need where it can reach
 * it without one: in a variable of its own, say.
 *
 * Output. When a session fails to open, is lost or is closed by the server, the plug-in writes a
 * line such as "OSD ERROR: Session closed remotely!" to the process's standard output, since no
 * window of its own shows these; everything else goes to its log file. The line is written on one
 * of the plug-in's threads, so it may come before or after what the host writes when it hears of
 * that end; a host that then disconnects or calls Exit at once still gets it, and the end keeps its
 * cause.
 *
 * Optional operations. A slot that is null, or that lies beyond the table's `size`, is skipped
 * where it would be called; each slot says what that costs. Only `post` is required.
 *
 * What stays after Exit: the protocol threads, which were all started by Construct and are never
 * stopped, since a thread may not be started again in the process; the library's mapping, which a
 * dlclose leaves in place because those threads still run its code; the two call tables and the
 * plug-in's context. Exit ends any session, closes the log, and from then on calls no host
 * operation, so the host's table and buffers may go. A process that has called Exit cannot
 * construct the plug-in again. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "zarko/rmq_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZUVO_RMQ_EXPORT __attribute__((visibility("default")))

/* Of the plug-in and of both tables. */
enum { ZUVO_RMQ_VERSION = 1 };

/* The plug-in's context; one in a process. */
typedef struct sZUVO_RMQ_PLUGIN_CTXT sZUVO_RMQ_PLUGIN_CTXT;

typedef void (*zuvo_rmq_posted_function)(sZUVO_RMQ_PLUGIN_CTXT* plugin, void* argument);

/* The host's operations. The plug-in copies the table, up to the last whole slot within `size`, at
 * Construct, and uses only its copy. Each operation says: whether the plug-in needs it and what it
 * does without it; the thread ("host thread" is through `post`, unless a plug-in operation calls
 * it); and the first argument's context. */
typedef struct sZUVO_RMQ_HOST_API {
  uint32_t version; /* ZUVO_RMQ_VERSION; Construct refuses any other */
  uint32_t size;    /* of the host's table in bytes */
  void* context;    /* the host's context */

  /* Required: Construct fails without it. Any thread, the host thread too; the host's context.
   * The host later calls function(plug-in context, argument) once on the host thread, in the order
   * of posting, and never from within post itself. The argument is the plug-in's, and means
   * nothing to the host. */
  void (*post)(void* host, void* argument, zuvo_rmq_posted_function function);
  void* unused_24[3];

  /* How a connect went, and later why the session ended: `result` is an eZUVO_RMQ_CONNECT_RESULT
   * (rmq_records.h has the table). Host thread; the host's context. Called once for each outcome:
   * (1, RMQCONNECT_SUCCESS) once the session is active, then (0, why) when it ends; or (0, why)
   * alone for a connect that failed. Without it the host never learns either. A server that stops
   * answering (its process killed, the network cut) is noticed only once no ping has come from it
   * for `zarko.session_timeout` seconds (60 unless set), with no log line before then; the host
   * then hears (0, RMQCONNECT_CONNECTION_LOST). */
  void (*setConnected)(void* host, uint8_t connected, uint32_t result);

  /* The frame buffer that the plug-in draws into. Host thread, while the imaging thread "mgmt_img"
   * waits; the host's context. Asked for when a session's picture starts and whenever the displays
   * change, each time in this order, in one posted function:
   *   1. allocateFramebuffer(size = bytes_per_line * height): the host writes its buffer's address
   *      through `framebuffer`, at least `size` bytes, aligned for 32-bit pixels;
   *   2. setFramebuffer(that buffer);
   *   3. setFramebufferFormat(width, height, stride and pixels, sZUVO_RMQ_FRAMEBUFFER_FORMAT);
   *   4. for the first buffer of the process only, every pixel set to opaque black, 0xFF000000 (a
   *      later buffer stays as the host gives it until the picture reaches it);
   *   5. notifyDisplayTopology(where each display lies in the buffer).
   * From step 1 on, the plug-in writes nothing more into the last buffer, and once the host has
   * written a new one it never goes back to the last: the host may free it then, inside
   * allocateFramebuffer too. The buffer that it gave last stays in use, from one session to the
   * next, until Exit has returned. A host that gives no buffer
   * (leaves the address null), or lacks this operation, gets a picture only while the new layout
   * still fits in the last buffer, which goes on being used; else none. While DASetFlags's first
   * flag is 1 the plug-in does not ask, and goes on as if the host had given none. */
  void (*allocateFramebuffer)(void* host, uint32_t size, void** framebuffer);
  void* unused_64;
  /* Optional. Host thread, the host's context; see allocateFramebuffer. */
  void (*setFramebuffer)(void* host, void* framebuffer);
  /* Optional, but the only way to learn the width, height and stride. Host thread, the host's
   * context; see allocateFramebuffer. The record stays valid until the next call. */
  void (*setFramebufferFormat)(void* host, const sZUVO_RMQ_FRAMEBUFFER_FORMAT* format);

  /* Pixels of the buffer last given by allocateFramebuffer have changed: from left to right and
   * from top to bottom, right and bottom exclusive, in buffer pixels, never empty and never beyond
   * the buffer. Host thread, while the imaging thread "mgmt_img" waits (or, to draw or take away
   * the plug-in's own network indicator, posted without waiting); the plug-in's context. updateDone
   * follows at once, in the same posted function. The host takes what it shows from the buffer
   * before updateDone returns: the plug-in's own network indicator (see networkIndicator) is
   * blended into the rectangle only until then. The plug-in's threads may meanwhile write elsewhere
   * in the buffer, and later into the same rectangle, which then has an update of its own. Without
   * these two the host is never told of a change. */
  void (*update)(sZUVO_RMQ_PLUGIN_CTXT* plugin, int32_t left, int32_t top, int32_t right,
                 int32_t bottom);
  void (*updateDone)(sZUVO_RMQ_PLUGIN_CTXT* plugin);
  void* unused_104;

  /* Whether the host sends absolute positions (1) or movements (0). Host thread. Called by
   * DAConnect with 1, and by DASetRelativeMouse, with the host's context; and when the session
   * becomes active, through `post`, with the plug-in's context, while "mgmt_sess" waits for it up
   * to 5 seconds. So a host that needs its own state here does not take it from the argument.
   * Without it the plug-in never switches the server to relative mode. */
  void (*setMouseAbsolute)(void* context, uint8_t absolute);
  void* unused_120;

  /* Optional. The server moved the pointer while the mouse is relative: where it is now, in
   * buffer pixels (the server's full scale, 65535, is the width or the height). Host thread, while
   * "mgmt_kmp" waits; the host's context. Only while pointer-location updates are enabled
   * (DAEnablePointerLocationUpdates). Without it the position is dropped. */
  void (*updateCursorPosition)(void* host, int32_t x, int32_t y);
  void* unused_136;
  /* The pointer's new shape, followed by setCursorVisible(1). Host thread, while "mgmt_kmp" waits;
   * the host's context. The record and its pixels stay valid until the next shape of the same
   * type. Without it the host shows its own pointer. */
  void (*setCursorShape)(void* host, const sZUVO_RMQ_CURSOR_SHAPE* shape);
  void* unused_152[4];
  /* Where the displays lie in the frame buffer: `count` rectangles (0 to 4) in buffer pixels,
   * right and bottom exclusive. Host thread, right after each setFramebufferFormat; no context.
   * Optional. */
  void (*notifyDisplayTopology)(const sZUVO_RMQ_RECT* displays, uint32_t count);
  /* Whether the server shows the pointer. Host thread, while "mgmt_kmp" waits; the host's
   * context. Optional. */
  void (*setCursorVisible)(void* host, uint8_t visible);
  void* unused_200[2];
  /* The server's keyboard locks, repeat rate and locale; `valid` says which fields hold a value
   * (ZUVO_RMQ_KEYBOARD_VALID_*). Host thread, while "mgmt_kmp" waits; no context. Optional. */
  void (*setKeyboardState)(const sZUVO_RMQ_KEYBOARD_STATE* state, uint32_t valid);
  void* unused_224[2];

  /* All that follow are optional. */

  /* The standby status (ZUVO_RMQ_STANDBY_*) that the server reports, as asked by
   * DARequestStandby. Host thread, posted without waiting; the host's context. */
  void (*notifyStandby)(void* host, uint32_t status);

  /* The server moved the pointer while the mouse is absolute; as updateCursorPosition, whose
   * threads, units and conditions it shares. */
  void (*warpCursorPosition)(void* host, int32_t x, int32_t y);

  /* What the session can take (ZUVO_RMQ_CAPABILITY_*). The host's context. Called by DAConnect on
   * the host thread with ZUVO_RMQ_CAPABILITY_BASE, and when the session becomes active directly on
   * the plug-in's thread "mgmt_sess", not posted, with the touch and relative-mouse bits that were
   * negotiated: so it must be safe to call from another thread, and return promptly. */
  void (*setCapabilities)(void* host, uint32_t capabilities);
  /* Called by DAConnect with 1. Host thread; the host's context. */
  void (*setExtendedCapabilities)(void* host, uint32_t capabilities);

  /* Whether a server of the old kind may serve, asked by each DAConnect. Host thread; the plug-in's
   * context. It is kept as the configuration key `zarko.omra_security_setting`; any value above 2
   * counts as 1, and without this operation the configured value stands (1 unless set). Which
   * certificate a server must present depends first on the tag, and no setting loosens that: the
   * README's "Which servers it accepts" has the whole rule.
   * 2 refuses the old kind: the host hears RMQCONNECT_CERTIFICATE_REJECTED_LEGACY. A 2
   * that the configuration held when the plug-in started, or
   * `zarko.ssl_cert_deny_legacy_connections` = 1, refuses it whatever the host answers. */
  uint32_t (*getSecuritySetting)(sZUVO_RMQ_PLUGIN_CTXT* plugin);

  /* The broker digest, which names the server's certificate: its SHA-1 or SHA-256 digest (of the
   * DER bytes), and the broker's name, in UTF-8. Host thread, twice in each DAConnect; the
   * plug-in's context. First with a null digest: the host sets *digest_length (4096 going in) to
   * the digest's length and writes the name, *name_length (255 going in, room for 256 bytes) being
   * its length. Then, when that length is not 0, with a buffer of that many bytes to fill. Without
   * it there is no digest. */
  void (*getBqsCert)(sZUVO_RMQ_PLUGIN_CTXT* plugin, uint8_t* digest, uint32_t* digest_length,
                     char* name, uint32_t* name_length);

  /* The server's name, in UTF-8, for TLS server-name indication, for the signed greeting of
   * session set-up, and as the name that a CA-issued certificate must carry (README.md).
   * Host thread, in each DAConnect; the plug-in's context. *length is 255 going in (the buffer
   * holds 256 bytes) and the name's length coming out; true when a name was written. Without it,
   * or when it gives none, the plug-in uses `zarko.default_target_sni` for the first two and the
   * host in the target for the third. */
  uint8_t (*getTargetFQDN)(sZUVO_RMQ_PLUGIN_CTXT* plugin, char* name, uint32_t* length);

  /* The connection's quality, while `zarko.enable_network_indicator` is not 0 (it is 0 unless
   * set), every `zarko.network_indicator_interval` ms (1000 unless set, 200 at least). Called
   * directly on the plug-in's timer thread, which runs every timer of the stack, while it holds
   * their lock: it must return promptly and call nothing of the plug-in's. No context. Without it
   * the plug-in draws a small signal icon of its own at (10, 10) into each update that covers it,
   * and takes it away after 16 good reports in a row. */
  void (*networkIndicator)(const sZUVO_RMQ_NETWORK_QUALITY* quality);
} sZUVO_RMQ_HOST_API;

/* The plug-in's operations, each called with the table's `context` first, on the host thread. The
 * table lasts as long as the process.
 *
 * Input reaches the server from the session's becoming active, setConnected(1), to its end. It
 * waits in three buffers, one for keys, one for mouse events and one for touch frames, which hold
 * 3,000 key events, 124 mouse events and 32 kB of touch frames; what finds no room is dropped. The
 * plug-in empties them every 15 ms, and at once after a key, after a mouse event while a button is
 * held or as it is let go, and after a touch frame that changed (another number of points or
 * another id, or a move of more than a tenth of the range, since the last that did): each time
 * the mouse events first, then the keys, then the touch frames. Each kind reaches the server in
 * the order the host gave it; between kinds the order holds only where an emptying came between
 * the two, so that a key given just before a click may arrive after it. What comes before
 * the server takes input, which it does soon after, is held until it does, and then goes in one
 * emptying: all the held mouse events, then all the held keys, then all the held touch frames.
 * When the server's first word on input is off (a feature activation whose low byte is 0), the
 * held input is dropped. Input outside a session, or while the server has switched input off, is
 * dropped. */
typedef struct sZUVO_RMQ_PLUGIN_API {
  uint32_t version;
  uint32_t size;
  sZUVO_RMQ_PLUGIN_CTXT* context;

  /* Starts a session with "host[:port][;tag]" or "[address][:port][;tag]", at most 256 characters:
   * a host name or address, the server's port (zarko.tcp_port, 4172, when left out) and the tag
   * that the broker issued, at most 127 characters (README.md says what a tag is; "pri0" when left
   * out). A longer target or tag is refused with RMQCONNECT_FAILURE. Returns at once, after asking
   * the host for its server name, broker digest and security setting; the outcome comes through
   * setConnected. Ignored while a session is still running. */
  void (*DAConnect)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const char* target);

  /* Ends the session, waiting up to 8 seconds for it to close. A session whose server has stopped
   * answering closes once the last resend of its BYE has gone unanswered: eight periods, the first
   * the link's retransmission time-out (the smoothed round-trip time, its variation and 100 ms),
   * each next one twice the last but at most 500 ms, some 3.2 seconds in all on a near and idle
   * link. The host is told (0, why) through setConnected, once:
   * RMQCONNECT_SERVER_DISCONNECTED_MANUAL_LOGOUT for a session that was connecting or active;
   * RMQCONNECT_SUCCESS when none was running (none had started, or it had ended already and the
   * host had been told so), or when it has not closed after the 8 seconds, and then its own end is
   * not told again. */
  void (*DADisconnect)(sZUVO_RMQ_PLUGIN_CTXT* plugin);

  /* While the first flag is 1, the plug-in asks the host for no frame buffer; the second changes
   * nothing. */
  void (*DASetFlags)(sZUVO_RMQ_PLUGIN_CTXT* plugin, uint8_t no_external_framebuffer,
                     uint8_t unused);
  /* The records in rmq_records.h say what their fields mean. */
  void (*DASendMouseEvent)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_MOUSE_EVENT* event);
  void (*DASendKeyEvent)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_KEY_EVENT* event);
  void (*DAIncrementCounter)(sZUVO_RMQ_PLUGIN_CTXT* plugin);
  /* The client's displays, 1 to 4, each at least a pixel wide and high; anything else is refused.
   */
  void (*DASetDisplayTopology)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_RECT* displays,
                               uint32_t count);

  /* Whether the server's pointer moves reach updateCursorPosition and warpCursorPosition. They
   * start disabled. */
  void (*DADisablePointerLocationUpdates)(sZUVO_RMQ_PLUGIN_CTXT* plugin);
  void (*DAEnablePointerLocationUpdates)(sZUVO_RMQ_PLUGIN_CTXT* plugin);

  /* Reads only the layout and the language, Windows identifiers such as 0x409. */
  void (*DASetKeyboardLocale)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_KEYBOARD_STATE* state);
  void (*DASendLocaleList)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_LOCALE_LIST* list);

  /* Stops or resumes sending the microphone. */
  void (*DisableAudioForwarding)(sZUVO_RMQ_PLUGIN_CTXT* plugin, uint8_t disable);
  /* Up to ZUVO_RMQ_MAX_KEY_ENTRIES at once; the rest are dropped. */
  void (*DASendKeyEvents)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_KEY_ENTRY* entries,
                          uint32_t count);
  void* unused_120;

  /* The standby state wanted (ZUVO_RMQ_STANDBY_*; other bits are dropped); the answer comes
   * through notifyStandby. */
  void (*DARequestStandby)(sZUVO_RMQ_PLUGIN_CTXT* plugin, uint32_t flags);
  /* For a session that offered ZUVO_RMQ_CAPABILITY_TOUCH (setCapabilities). */
  void (*SendTouchEvents)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_TOUCH_EVENT* event);
  /* Asks for relative mode, which the plug-in takes when the session offered
   * ZUVO_RMQ_CAPABILITY_RELATIVE_MOUSE; it tells the host through setMouseAbsolute. */
  void (*DASetRelativeMouse)(sZUVO_RMQ_PLUGIN_CTXT* plugin, uint8_t relative);
} sZUVO_RMQ_PLUGIN_API;

/* Start the event log: Init in the default log folder, Init_Customized in `log_folder` (the
 * default when null or empty). `config_file` is kept but read by nothing: settings come from
 * zarko_client_settings.txt in the user's data folder and from the registry (README.md says where
 * these lie). */
ZUVO_RMQ_EXPORT void NebrixRMQPlugin_Init(void);
ZUVO_RMQ_EXPORT void NebrixRMQPlugin_Init_Customized(const char* log_folder,
                                                     const char* config_file);

ZUVO_RMQ_EXPORT uint32_t NebrixRMQPlugin_GetVersion(void);

/* Starts the protocol stack and all its threads, and hands back the plug-in's table. `args`, which
 * may be null, goes to the virtual-channel plug-ins. False for a table of another version or
 * without `post`, for a second call in the process, and when the stack cannot start (the log says
 * why, and is closed); the host must not use the plug-in then. */
ZUVO_RMQ_EXPORT bool NebrixRMQPlugin_Construct(const char* args, const sZUVO_RMQ_HOST_API* host,
                                               sZUVO_RMQ_PLUGIN_API** plugin);

/* Ends any session (waiting up to 8 seconds, and without telling the host through setConnected)
 * and closes the log. From its start no host operation is called, and a function that is still
 * posted does nothing when it runs: the host may run it or drop it. See the top of this file for
 * what stays. Returns 0. */
ZUVO_RMQ_EXPORT int32_t NebrixRMQPlugin_Exit(void);

#ifdef __cplusplus
}
#endif

#include "zarko/rmq_layout.h"
