/* The records that the plug-in and its host application hand each other.
 *
 * The two are built apart, so these layouts are a binary interface; rmq_layout.h asserts them. A
 * record that is passed by pointer is valid only during the call, unless it says otherwise. */
#pragma once

#include <stdint.h>

/* How a connect went, and later why the session ended, as setConnected(connected, result) says
 * (each name below without its RMQCONNECT_):
 *
 *   1 SUCCESS                      the session is active
 *   0 SUCCESS                      DADisconnect while no session was running, or one whose
 *                                  session did not close within its 8 seconds
 *   0 SERVER_DISCONNECTED_MANUAL_LOGOUT
 *                                  the host's own DADisconnect (see below); or the server's user
 *                                  logged out
 *   0 FAILURE                      DAConnect refused the target (over 256 characters, a tag over
 *                                  127, an unclosed "[", a malformed SCS1 tag); or the server's
 *                                  certificate is not trusted, or the session's set-up failed
 *   0 SERVER_DISCONNECTED          the server ended the session without giving a cause
 *   0 SERVER_DISCONNECTED_ADMIN_LOGOUT, SERVER_DISCONNECTED_EXPIRED, SERVER_ERROR,
 *     DISCONNECTED_RECONNECT, SVGA_DRIVER_INCOMPATIBLE, ZUVO_HOST_DRIVER_*
 *                                  the server or its broker ended it for that reason
 *   0 CONNECTION_LOST              the network: the server could not be reached or refused the
 *                                  connection, the TLS handshake failed, the server stopped
 *                                  answering, the media were lost
 *   0 TIMEOUT                      the session, or its media, did not open in time
 *   0 HOSTNAME_NOT_RESOLVABLE      the server's name has no address
 *   0 ENCRYPTION_MISMATCH          the two ends have no cipher in common
 *   0 SERVER_DISCONNECTED_AES_DISABLED_LOCALLY
 *                                  the set-up was closed because AES is disabled on this side
 *   0 CERTIFICATE_REJECTED_LEGACY  the server presented the legacy certificate for a tag that names
 *                                  no certificate, where the settings refuse it (getSecuritySetting
 *                                  says where); for a tag that names one, it is FAILURE
 *   0 CERTIFICATE_REJECTED_INVALID the server presented no certificate
 *   0 SECURITY_FAILED_AT_FULL      the server's certificate was refused as too weak
 *
 * REJECTED, NETWORK_FAILURE, DISPLAY_NOT_ENOUGH_MEM and RESULT_UNSPECIFIED are never given.
 *
 * The host's own disconnect reads SERVER_DISCONNECTED_MANUAL_LOGOUT because the plug-in ends the
 * session with the protocol's cause for a user at the client who chose to leave (a "manual user
 * disconnect"), and the host's codes have none for that: the cause maps to the manual logout, the
 * nearest. A host that must tell it from the server's logout knows whether it called DADisconnect.
 */
typedef enum eZUVO_RMQ_CONNECT_RESULT {
  RMQCONNECT_SUCCESS = 0,
  RMQCONNECT_FAILURE = 1,
  RMQCONNECT_TIMEOUT = 2,
  RMQCONNECT_REJECTED = 3,
  RMQCONNECT_NETWORK_FAILURE = 4,
  RMQCONNECT_CONNECTION_LOST = 5,
  RMQCONNECT_SERVER_DISCONNECTED = 6,
  RMQCONNECT_SERVER_ERROR = 7,
  RMQCONNECT_DISPLAY_NOT_ENOUGH_MEM = 8,
  RMQCONNECT_RESULT_UNSPECIFIED = 9,
  RMQCONNECT_SERVER_DISCONNECTED_EXPIRED = 10,
  RMQCONNECT_SERVER_DISCONNECTED_MANUAL_LOGOUT = 11,
  RMQCONNECT_SERVER_DISCONNECTED_ADMIN_LOGOUT = 12,
  RMQCONNECT_DISCONNECTED_RECONNECT = 13,
  RMQCONNECT_SVGA_DRIVER_INCOMPATIBLE = 14,
  RMQCONNECT_ZUVO_HOST_DRIVER_MANUAL_USER_DISCONNECT = 15,
  RMQCONNECT_ZUVO_HOST_DRIVER_INCOMPATIBLE_DRIVER_VERSION = 16,
  RMQCONNECT_ENCRYPTION_MISMATCH = 17,
  RMQCONNECT_SERVER_DISCONNECTED_AES_DISABLED_LOCALLY = 18,
  RMQCONNECT_CERTIFICATE_REJECTED_INVALID = 19,
  RMQCONNECT_CERTIFICATE_REJECTED_LEGACY = 20,
  RMQCONNECT_SECURITY_FAILED_AT_FULL = 21,
  RMQCONNECT_HOSTNAME_NOT_RESOLVABLE = 22
} eZUVO_RMQ_CONNECT_RESULT;

static inline const char* rmq_connection_result_code_name(uint32_t code) {
  static const char* const names[] = {
      "SUCCESS",
      "FAILURE",
      "TIMEOUT",
      "REJECTED",
      "NETWORK_FAILURE",
      "CONNECTION_LOST",
      "SERVER_DISCONNECTED",
      "SERVER_ERROR",
      "DISPLAY_NOT_ENOUGH_MEM",
      "RESULT_UNSPECIFIED",
      "SERVER_DISCONNECTED_EXPIRED",
      "SERVER_DISCONNECTED_MANUAL_LOGOUT",
      "SERVER_DISCONNECTED_ADMIN_LOGOUT",
      "DISCONNECTED_RECONNECT",
      "SVGA_DRIVER_INCOMPATIBLE",
      "ZUVO_HOST_DRIVER_MANUAL_USER_DISCONNECT",
      "ZUVO_HOST_DRIVER_INCOMPATIBLE_DRIVER_VERSION",
      "ENCRYPTION_MISMATCH",
      "SERVER_DISCONNECTED_AES_DISABLED_LOCALLY",
      "CERTIFICATE_REJECTED_INVALID",
      "CERTIFICATE_REJECTED_LEGACY",
      "SECURITY_FAILED_AT_FULL",
      "HOSTNAME_NOT_RESOLVABLE",
  };
  return code < sizeof names / sizeof names[0] ? names[code] : "Unknown ???";
}

/* Bits of a standby request and of the standby status. */
enum { ZUVO_RMQ_STANDBY_DISPLAY = 0x1, ZUVO_RMQ_STANDBY_AUDIO = 0x2 };

/* Bits of the capability word. */
enum {
  ZUVO_RMQ_CAPABILITY_TOUCH = 0x1,
  ZUVO_RMQ_CAPABILITY_BASE = 0x2, /* set from connect on */
  ZUVO_RMQ_CAPABILITY_RELATIVE_MOUSE = 0x4
};

typedef struct sZUVO_RMQ_NETWORK_QUALITY {
  uint32_t quality; /* 0 to 100 */
  uint32_t round_trip_ms;
  uint64_t bytes_sent; /* in this session */
  uint64_t bytes_received;
  double tx_loss_percent; /* since the last report */
  double rx_loss_percent;
} sZUVO_RMQ_NETWORK_QUALITY;

/* ---- Display */

enum { ZUVO_RMQ_MAX_DISPLAYS = 4 };

/* In pixels; right and bottom are exclusive. */
typedef struct sZUVO_RMQ_RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} sZUVO_RMQ_RECT;

/* The frame buffer: `height` rows of `bytes_per_line` bytes, which is width * 4, with no padding;
 * each pixel a 32-bit word in the machine's order, 0x__RRGGBB: blue in the low byte, then green,
 * then red, and a top byte that carries no colour and is to be ignored. */
typedef struct sZUVO_RMQ_FRAMEBUFFER_FORMAT {
  uint32_t width;
  uint32_t height;
  uint32_t depth;          /* 24 */
  uint32_t bits_per_pixel; /* 32 */
  uint32_t bytes_per_line;
  uint32_t pixel_type; /* 2 */
  uint32_t red_mask;
  uint32_t green_mask;
  uint32_t blue_mask;
  uint32_t reserved[3];
  uint32_t refresh_rate; /* 60 */
} sZUVO_RMQ_FRAMEBUFFER_FORMAT;

/* ---- Cursor. A shape and its pixels stay valid until the next shape of the same type. */

enum { ZUVO_RMQ_CURSOR_ALPHA = 0, ZUVO_RMQ_CURSOR_COLOR = 1 };

#pragma pack(push, 4)

typedef struct sZUVO_RMQ_ALPHA_CURSOR {
  const uint32_t* pixels; /* width by height, 0xAARRGGBB */
} sZUVO_RMQ_ALPHA_CURSOR;

/* Each row of a mask is padded to 32 bits. */
typedef struct sZUVO_RMQ_COLOR_CURSOR {
  uint32_t and_bits_per_pixel;
  const uint8_t* and_mask;
  uint32_t xor_bits_per_pixel;
  const uint8_t* xor_mask;
} sZUVO_RMQ_COLOR_CURSOR;

typedef struct sZUVO_RMQ_CURSOR_SHAPE {
  uint32_t type; /* says which member of the union holds */
  uint32_t width;
  uint32_t height;
  uint32_t hot_x;
  uint32_t hot_y;
  __extension__ union { /* unnamed, which C99 has only as an extension */
    sZUVO_RMQ_ALPHA_CURSOR alpha;
    sZUVO_RMQ_COLOR_CURSOR color;
  };
} sZUVO_RMQ_CURSOR_SHAPE;

#pragma pack(pop)

/* ---- Keyboard */

enum {
  ZUVO_RMQ_LOCK_SCROLL = 0x1,
  ZUVO_RMQ_LOCK_NUM = 0x2,
  ZUVO_RMQ_LOCK_CAPS = 0x4,
  ZUVO_RMQ_LOCK_KANA = 0x8
};

/* Which fields of a keyboard state hold a value. */
enum {
  ZUVO_RMQ_KEYBOARD_VALID_LOCKS = 0x1,
  ZUVO_RMQ_KEYBOARD_VALID_REPEAT = 0x2,
  ZUVO_RMQ_KEYBOARD_VALID_LOCALE = 0x4
};

/* The server's keyboard, for setKeyboardState; DASetKeyboardLocale reads only the last two. */
typedef struct sZUVO_RMQ_KEYBOARD_STATE {
  uint32_t locks; /* ZUVO_RMQ_LOCK_* */
  /* When the session lets the client repeat keys, the server's rate, at least 200,000 (delay) and
   * 30,000 (period): the host repeats a held key itself at that rate. Otherwise 65,535,000 in both,
   * given once the session's input opens: the host repeats no keys of its own accord. */
  uint32_t repeat_delay_us;
  uint32_t repeat_period_us;
  uint16_t layout;   /* Windows keyboard layout identifier, such as 0x409 */
  uint16_t language; /* Windows language identifier */
} sZUVO_RMQ_KEYBOARD_STATE;

/* A key is its PS/2 scan code of set 1, the make code, whether pressed or released: 0x1E is A,
 * 0x1D the left Ctrl key, 0x2A the left Shift key. A key whose code comes after an E0 prefix adds
 * 0x100: 0x11D is the right Ctrl key, 0x148 the Up key, 0x11C the keypad's Enter. */
typedef struct sZUVO_RMQ_KEY_EVENT {
  uint16_t key_code;
  int8_t down; /* 1 pressed, 0 released */
} sZUVO_RMQ_KEY_EVENT;

enum { ZUVO_RMQ_KEY_CODE = 0, ZUVO_RMQ_KEY_UNICODE = 1 };
enum { ZUVO_RMQ_MAX_KEY_ENTRIES = 3000 };

#pragma pack(push, 1)

/* A ZUVO_RMQ_KEY_CODE entry's key_code is as a sZUVO_RMQ_KEY_EVENT's; a ZUVO_RMQ_KEY_UNICODE
 * entry's is a Unicode character, which is dropped unless the server takes them. */
typedef struct sZUVO_RMQ_KEY_ENTRY {
  uint32_t kind; /* ZUVO_RMQ_KEY_CODE or ZUVO_RMQ_KEY_UNICODE */
  uint32_t key_code;
  int8_t down;
  uint8_t unused[8];
} sZUVO_RMQ_KEY_ENTRY;

#pragma pack(pop)

enum { ZUVO_RMQ_MAX_LOCALES = 10 };

/* The header and the trailer reach the server unchanged. */
typedef struct sZUVO_RMQ_LOCALE_LIST {
  uint32_t header;
  uint32_t count;
  uint16_t layouts[ZUVO_RMQ_MAX_LOCALES];
  uint16_t languages[ZUVO_RMQ_MAX_LOCALES];
  uint32_t trailer[2];
} sZUVO_RMQ_LOCALE_LIST;

/* ---- Mouse and touch. The plug-in passes the values on; their scale is between the host
 * application and the server. Each reaches the server as 16 bits. */

enum { ZUVO_RMQ_MOUSE_BUTTONS = 6 };

/* With `absolute` 1 (as setMouseAbsolute asks), x and y say where the pointer is, from 0 to 65535:
 * zarko-host and the test server take them in frame-buffer pixels. With 0 the mouse is relative,
 * and dx and dy say how far it moved. */
typedef struct sZUVO_RMQ_MOUSE_EVENT {
  int32_t x;
  int32_t y;
  int32_t dx; /* -32768 to 32767 */
  int32_t dy;
  uint16_t wheel; /* a signed turn, which zarko-host gives as 120 a notch away from the user */
  /* non-zero: pressed; zarko-host's order is left, right, middle, back, forward */
  uint32_t buttons[ZUVO_RMQ_MOUSE_BUTTONS];
  uint8_t unused;
  uint8_t absolute;
} sZUVO_RMQ_MOUSE_EVENT;

enum { ZUVO_RMQ_MAX_TOUCH_POINTS = 12, ZUVO_RMQ_MAX_TOUCH_OPTIONS = 10 };

typedef struct sZUVO_RMQ_TOUCH_OPTION {
  uint32_t type;
  uint32_t value;
} sZUVO_RMQ_TOUCH_OPTION;

typedef struct sZUVO_RMQ_TOUCH_POINT {
  uint32_t id;
  uint16_t x;
  uint16_t y;
  uint16_t flags;
  uint16_t option_count;
  sZUVO_RMQ_TOUCH_OPTION options[ZUVO_RMQ_MAX_TOUCH_OPTIONS];
} sZUVO_RMQ_TOUCH_POINT;

/* Up to ZUVO_RMQ_MAX_TOUCH_POINTS points of ZUVO_RMQ_MAX_TOUCH_OPTIONS options each are sent, the
 * rest dropped; x and y from 0 to 65535. */
typedef struct sZUVO_RMQ_TOUCH_EVENT {
  uint32_t time; /* not read: the plug-in stamps the event itself */
  uint32_t point_count;
  sZUVO_RMQ_TOUCH_POINT points[ZUVO_RMQ_MAX_TOUCH_POINTS];
  uint32_t trailer;
} sZUVO_RMQ_TOUCH_EVENT;
