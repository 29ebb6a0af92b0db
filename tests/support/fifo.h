// A FIFO put where a file is looked for. An opening that waits for the FIFO's other end would
// hang its caller for as long as nobody comes: a test tries the opening on a thread of its own and
// fails, rather than hangs, when it does not return.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "testbed/session/support.h"

namespace zarko::test {

inline void make_fifo(const std::filesystem::path& path) {
  ASSERT_EQ(mkfifo(path.c_str(), S_IRUSR | S_IWUSR), 0) << path;
}

// Whether `attempt`, which opens `fifo`, returned by itself. One that still waits when the patience
// runs out is let go by an other end that comes and leaves at once: opened for reading and writing
// together, a FIFO never waits, and it stands for both ends.
[[nodiscard]] inline bool returns_with_nobody_at_the_other_end(
    const std::filesystem::path& fifo, const std::function<void()>& attempt) {
  std::packaged_task<void()> task{attempt};
  const std::future<void> done = task.get_future();
  std::thread runner{std::move(task)};
  const bool returned = done.wait_for(patience) == std::future_status::ready;
  if (!returned) {
    const int both_ends = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (both_ends >= 0) close(both_ends);
  }
  runner.join();
  return returned;
}

}  // namespace zarko::test
