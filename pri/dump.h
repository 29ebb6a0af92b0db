// Diagnostic dumps into the event log, at the detail level, for a debugging session. Tags are
// masked, and no key, salt, blob or mask is printed.
#pragma once

#include "pri/context.h"

namespace zarko {

// All of a context but its capability records.
void dump_session_context(const sZUVO_PRI_CTXT& ctxt);

void dump_interop_ctxt(const interop_ctxt& record);

}  // namespace zarko
