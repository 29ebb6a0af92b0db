// Opening files by path: a file that decides whom to trust read only when no other user could have
// written it, a secret only when no other may read it, and a file of one's own in a folder that
// others may write to taken only when it has no other name.
#include "platform/files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "testbed/session/support.h"

namespace zarko {
namespace {

namespace fs = std::filesystem;

constexpr uid_t another_user = 65534;
constexpr size_t limit = 100;

// As ssh takes its own files: from this process's user or root alone, and only when no other user
// may write them; a secret besides only when group and others have no access to it at all.
TEST(files, a_file_is_read_only_as_its_owner_and_permissions_allow_and_the_refusal_says_why) {
  const std::string path = test::root() / "secret";
  test::write_private_file(path, "the secret");
  if (chown(path.c_str(), another_user, another_user) != 0) {
    GTEST_SKIP() << "this user may not give a file to another: " << std::strerror(errno);
  }
  const std::string not_trusted =
      "refused " + path + ": it belongs to user 65534, who is neither this process's user nor root";
  const auto too_open = [&](const char* mode) {
    return "refused " + path + ": its permissions " + mode +
           " are too open; only its owner may have access to it";
  };
  const auto writable = [&](const char* mode) {
    return "refused " + path + ": its permissions " + mode +
           " are too open; only its owner may write to it";
  };
  using platform::file_access;
  const struct {
    uid_t owner;
    fs::perms permissions;
    file_access access;
    std::string outcome;  // the content, or else the refusal
  } cases[] = {
      {another_user, fs::perms{0600}, file_access::owner_only, not_trusted},
      {another_user, fs::perms{0600}, file_access::trusted_owner, not_trusted},
      {another_user, fs::perms{0644}, file_access::trusted_owner, not_trusted},
      {another_user, fs::perms{0666}, file_access::any, "the secret"},
      {geteuid(), fs::perms{0600}, file_access::owner_only, "the secret"},
      {0, fs::perms{0600}, file_access::owner_only, "the secret"},
      {0, fs::perms{0640}, file_access::owner_only, too_open("0640")},
      {0, fs::perms{0666}, file_access::owner_only, too_open("0666")},
      {0, fs::perms{0640}, file_access::trusted_owner, "the secret"},
      {0, fs::perms{0644}, file_access::trusted_owner, "the secret"},
      {geteuid(), fs::perms{0644}, file_access::trusted_owner, "the secret"},
      {geteuid(), fs::perms{0755}, file_access::trusted_owner, "the secret"},
      {0, fs::perms{0666}, file_access::trusted_owner, writable("0666")},
      {geteuid(), fs::perms{0664}, file_access::trusted_owner, writable("0664")},
      {0, fs::perms{0622}, file_access::trusted_owner, writable("0622")},
      {geteuid(), fs::perms{0602}, file_access::trusted_owner, writable("0602")},
  };
  for (const auto& tried : cases) {
    SCOPED_TRACE(testing::Message() << "owner " << tried.owner << ", permissions " << std::oct
                                    << static_cast<unsigned>(tried.permissions) << ", access "
                                    << static_cast<int>(tried.access));
    ASSERT_EQ(chown(path.c_str(), tried.owner, tried.owner), 0);
    fs::permissions(path, tried.permissions);
    std::string refusal = "stale";
    const auto content = platform::read_file(path, limit, tried.access, &refusal);
    EXPECT_EQ(content.value_or(refusal), tried.outcome);
    EXPECT_EQ(refusal, content ? "" : tried.outcome);
  }
}

// A second name could be a hard link that somebody made to another of the user's files: emptying
// the log through it would empty that file.
TEST(files, a_file_of_ones_own_with_a_second_name_is_refused_and_left_as_it_was) {
  const fs::path folder = test::root() / "shared";
  fs::create_directories(folder);
  const fs::path victim = test::root() / "victim";
  const fs::path planted = folder / "app.txt";
  test::write_file(victim, "the victim's own");
  fs::create_hard_link(victim, planted);

  std::string refusal;
  const auto file =
      platform::append_file::open(planted, platform::append_file::existing::truncate, &refusal);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(refusal, "refused " + planted.string() + ": it has another name too");
  EXPECT_EQ(test::read_file(victim), "the victim's own");
  EXPECT_FALSE(platform::remove_closed_file(planted));
  EXPECT_TRUE(fs::exists(planted));

  // With its one name it is the user's to empty.
  fs::remove(victim);
  auto own =
      platform::append_file::open(planted, platform::append_file::existing::truncate, &refusal);
  ASSERT_TRUE(own.is_open());
  EXPECT_EQ(refusal, "");
  EXPECT_TRUE(own.write("fresh"));
  EXPECT_EQ(test::read_file(planted), "fresh");
}

}  // namespace
}  // namespace zarko
