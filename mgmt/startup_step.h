// Start-up is a long list of steps, which stops at the first that fails and logs which it was.
#pragma once

#include "runtime/event_log.h"

// Returns from the calling function if the call fails. The line is given the function's name and
// the source line.
#define ZUVO_STARTUP_STEP(module, call, line) ZUVO_NAMED_STARTUP_STEP(__func__, module, call, line)

// The same, for a function whose lines carry the name of the step that it is part of.
#define ZUVO_NAMED_STARTUP_STEP(name, module, call, line)                    \
  do {                                                                       \
    if (const eZUVO_ERR step_status = (call); step_status != ZUVO_SUCCESS) { \
      ZUVO_LOG_CRITICAL(module, step_status, line, name, __LINE__);          \
      return step_status;                                                    \
    }                                                                        \
  } while (false)
