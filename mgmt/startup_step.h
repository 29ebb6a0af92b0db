// Start-up is a long list of steps, which stops at the first that fails and logs which it was.
#pragma once

#include "runtime/event_log.h"

// Returns from the calling function if the call fails. The text is a literal.
#define ZUVO_STARTUP_STEP(module, call, text)                                      \
  do {                                                                             \
    if (const eZUVO_ERR step_status = (call); step_status != ZUVO_SUCCESS) {       \
      ZUVO_LOG_CRITICAL(module, step_status, "%s[%d]: " text, __func__, __LINE__); \
      return step_status;                                                          \
    }                                                                              \
  } while (false)
