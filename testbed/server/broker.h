// The broker's work, which nothing in the stack does: it has the running host choose a certificate,
// issues a tag for it, and reserves the session slot for that tag.
#pragma once

#include <string>

#include "testbed/server/server.h"

namespace zarko::testbed {

// Throws std::runtime_error naming `step` unless the status is success.
void require(eZUVO_ERR status, const std::string& step);

// The target that a client connects to.
std::string broker_session(const std::string& address, tag_kind kind);

}  // namespace zarko::testbed
