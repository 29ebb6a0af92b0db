/* The RMQ plug-in interface: how a host application loads and drives the Zarko client.
 *
 * The host calls one of the two Init functions, then Construct, which exchanges the two call
 * tables, then the plug-in's operations, and Exit last; once in a process, and all on one thread,
 * the host thread. The plug-in calls the host's operations on that same thread, by way of `post`,
 * unless an operation says otherwise. */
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

/* The host's operations. The plug-in copies the first `size` bytes; slots beyond them count as
 * null. An operation's first argument is the host's context, the plug-in's, or neither. */
typedef struct sZUVO_RMQ_HOST_API {
  uint32_t version;
  uint32_t size;
  void* context;

  /* Any thread. The host later calls function(plug-in context, argument) on the host thread. */
  void (*post)(void* host, void* argument, zuvo_rmq_posted_function function);
  void* unused_24[3];

  /* The result is an eZUVO_RMQ_CONNECT_RESULT. */
  void (*setConnected)(void* host, uint8_t connected, uint32_t result);

  /* The buffer is the host's, and must last until the next one that it gives, or Exit. */
  void (*allocateFramebuffer)(void* host, uint32_t size, void** framebuffer);
  void* unused_64;
  void (*setFramebuffer)(void* host, void* framebuffer);
  void (*setFramebufferFormat)(void* host, const sZUVO_RMQ_FRAMEBUFFER_FORMAT* format);

  /* A rectangle has changed; the host copies it out before updateDone returns. */
  void (*update)(sZUVO_RMQ_PLUGIN_CTXT* plugin, int32_t left, int32_t top, int32_t right,
                 int32_t bottom);
  void (*updateDone)(sZUVO_RMQ_PLUGIN_CTXT* plugin);
  void* unused_104;

  /* The context is the host's from DAConnect and DASetRelativeMouse, and the plug-in's when the
   * session becomes active. */
  void (*setMouseAbsolute)(void* context, uint8_t absolute);
  void* unused_120;

  /* Optional. Where the pointer is in relative mode, in frame-buffer pixels. */
  void (*updateCursorPosition)(void* host, int32_t x, int32_t y);
  void* unused_136;
  void (*setCursorShape)(void* host, const sZUVO_RMQ_CURSOR_SHAPE* shape);
  void* unused_152[4];
  void (*notifyDisplayTopology)(const sZUVO_RMQ_RECT* displays, uint32_t count);
  void (*setCursorVisible)(void* host, uint8_t visible);
  void* unused_200[2];
  void (*setKeyboardState)(const sZUVO_RMQ_KEYBOARD_STATE* state, uint32_t valid);
  void* unused_224[2];

  /* All that follow are optional. */

  void (*notifyStandby)(void* host, uint32_t status);

  /* The server moves the pointer in absolute mode, in frame-buffer pixels. */
  void (*warpCursorPosition)(void* host, int32_t x, int32_t y);

  /* Also called on a thread of the plug-in, when the session becomes active. */
  void (*setCapabilities)(void* host, uint32_t capabilities);
  void (*setExtendedCapabilities)(void* host, uint32_t capabilities);

  /* How strictly to check the server's certificate: 0, 1 or 2. */
  uint32_t (*getSecuritySetting)(sZUVO_RMQ_PLUGIN_CTXT* plugin);

  /* The digest of the broker's certificate, and the broker's name. With a null digest the host
   * reports the digest's length. Lengths are the room going in and the size coming out. */
  void (*getBqsCert)(sZUVO_RMQ_PLUGIN_CTXT* plugin, uint8_t* digest, uint32_t* digest_length,
                     char* name, uint32_t* name_length);

  /* The server name to present in TLS, as UTF-8; true when one was written. */
  uint8_t (*getTargetFQDN)(sZUVO_RMQ_PLUGIN_CTXT* plugin, char* name, uint32_t* length);

  /* Called on the plug-in's timer thread, and must return promptly. Without it the plug-in draws
   * an indicator of its own. */
  void (*networkIndicator)(const sZUVO_RMQ_NETWORK_QUALITY* quality);
} sZUVO_RMQ_HOST_API;

/* The plug-in's operations. The table lasts as long as the process. */
typedef struct sZUVO_RMQ_PLUGIN_API {
  uint32_t version;
  uint32_t size;
  sZUVO_RMQ_PLUGIN_CTXT* context;

  /* "host[:port][;tag]" or "[address][:port][;tag]". The outcome comes through setConnected. */
  void (*DAConnect)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const char* target);

  /* Waits up to 8 seconds for the session to close. */
  void (*DADisconnect)(sZUVO_RMQ_PLUGIN_CTXT* plugin);

  /* While the first flag is 1, the plug-in asks the host for no frame buffer. */
  void (*DASetFlags)(sZUVO_RMQ_PLUGIN_CTXT* plugin, uint8_t no_external_framebuffer,
                     uint8_t unused);
  void (*DASendMouseEvent)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_MOUSE_EVENT* event);
  void (*DASendKeyEvent)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_KEY_EVENT* event);
  void (*DAIncrementCounter)(sZUVO_RMQ_PLUGIN_CTXT* plugin);
  void (*DASetDisplayTopology)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_RECT* displays,
                               uint32_t count);

  /* They start disabled. */
  void (*DADisablePointerLocationUpdates)(sZUVO_RMQ_PLUGIN_CTXT* plugin);
  void (*DAEnablePointerLocationUpdates)(sZUVO_RMQ_PLUGIN_CTXT* plugin);

  /* Reads only the layout and the language. */
  void (*DASetKeyboardLocale)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_KEYBOARD_STATE* state);
  void (*DASendLocaleList)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_LOCALE_LIST* list);

  /* Stops or resumes sending the microphone. */
  void (*DisableAudioForwarding)(sZUVO_RMQ_PLUGIN_CTXT* plugin, uint8_t disable);
  void (*DASendKeyEvents)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_KEY_ENTRY* entries,
                          uint32_t count);
  void* unused_120;

  /* The standby state wanted; the answer comes through notifyStandby. */
  void (*DARequestStandby)(sZUVO_RMQ_PLUGIN_CTXT* plugin, uint32_t flags);
  void (*SendTouchEvents)(sZUVO_RMQ_PLUGIN_CTXT* plugin, const sZUVO_RMQ_TOUCH_EVENT* event);
  void (*DASetRelativeMouse)(sZUVO_RMQ_PLUGIN_CTXT* plugin, uint8_t relative);
} sZUVO_RMQ_PLUGIN_API;

/* Starts the event log, in the default folder or the given one. */
ZUVO_RMQ_EXPORT void NebrixRMQPlugin_Init(void);
ZUVO_RMQ_EXPORT void NebrixRMQPlugin_Init_Customized(const char* log_folder,
                                                     const char* config_file);

ZUVO_RMQ_EXPORT uint32_t NebrixRMQPlugin_GetVersion(void);

/* Starts the protocol stack. `args`, which may be null, goes to the virtual-channel plug-ins.
 * After false the host must not use the plug-in. */
ZUVO_RMQ_EXPORT bool NebrixRMQPlugin_Construct(const char* args, const sZUVO_RMQ_HOST_API* host,
                                               sZUVO_RMQ_PLUGIN_API** plugin);

/* Ends any session and closes the log. Afterwards no host operation is called, and functions that
 * are still posted may be run or dropped. */
ZUVO_RMQ_EXPORT int32_t NebrixRMQPlugin_Exit(void);

#ifdef __cplusplus
}
#endif

#include "zarko/rmq_layout.h"
