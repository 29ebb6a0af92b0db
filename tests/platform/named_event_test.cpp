// Named events: only a FIFO of this user is one; whatever else lies under the name is left as it
// was.
#include "platform/named_event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "testbed/session/support.h"

namespace zarko {
namespace {

namespace fs = std::filesystem;

fs::path event_file(std::string_view name) {
  fs::path path = platform::named_event_path(name).value();
  fs::create_directories(path.parent_path());
  return path;
}

TEST(named_event, only_a_fifo_of_this_user_is_set_and_anything_else_is_left_as_it_was) {
  const fs::path plain = event_file("plain");
  test::write_file(plain, "not an event");
  EXPECT_FALSE(platform::named_event_exists("plain"));
  EXPECT_FALSE(platform::set_named_event("plain"));
  EXPECT_EQ(test::read_file(plain), "not an event");

  const fs::path own = event_file("own");
  ASSERT_EQ(mkfifo(own.c_str(), 0600), 0);
  const int reader = open(own.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  pollfd ready{.fd = reader, .events = POLLIN, .revents = 0};
  EXPECT_TRUE(platform::named_event_exists("own"));
  EXPECT_TRUE(platform::set_named_event("own"));
  EXPECT_EQ(poll(&ready, 1, 0), 1);
  EXPECT_TRUE(platform::reset_named_event("own"));
  EXPECT_EQ(poll(&ready, 1, 0), 0);

  // The same FIFO, once it is another user's, is not this process's to set.
  if (chown(own.c_str(), test::another_user, static_cast<gid_t>(-1)) != 0) {
    close(reader);
    GTEST_SKIP() << "this user may not give a file to another: " << std::strerror(errno);
  }
  EXPECT_FALSE(platform::named_event_exists("own"));
  EXPECT_FALSE(platform::set_named_event("own"));
  EXPECT_EQ(poll(&ready, 1, 0), 0);
  close(reader);
}

}  // namespace
}  // namespace zarko
