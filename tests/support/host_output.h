// What a host program says of a session that the server ended. The plug-in writes its notice of
// the close to the host's output from a thread of its own, so the notice may come anywhere among
// the host's own lines; it comes once, even when the host leaves as soon as it hears of the end.
#pragma once

#include <string>
#include <vector>

#include "testbed/session/process.h"
#include "testbed/session/support.h"

namespace zarko::test {

// All that the host says, to the end of its output, without the notice, which must be there once.
inline std::vector<std::string> host_lines_beside_the_notice(process& host) {
  std::vector<std::string> lines;
  while (const auto line = host.hear()) lines.push_back(*line);
  const std::vector<std::string> heard = lines;
  EXPECT_EQ(std::erase(lines, "OSD ERROR: Session closed remotely!"), 1u)
      << testing::PrintToString(heard);
  return lines;
}

}  // namespace zarko::test
