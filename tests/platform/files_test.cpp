// Opening files by path: a file that decides whom to trust read only when no other user could have
// written it, a secret only when no other may read it, and a file of one's own in a folder that
// others may write to taken only when it has no other name.
#include "platform/files.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testbed/session/support.h"
#include "tests/support/fifo.h"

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
           " are too open; only its owner may have access to it: give it mode 0600 (chmod 600)";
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

// What stands in a file's place may be no plain file at all: a folder, or a FIFO that nobody will
// ever open for writing, on which an opening that waits for the other end would hang the client.
// Each is refused at once and the refusal says so, where a plain file in its place is read.
TEST(files, a_folder_or_a_fifo_in_a_files_place_is_refused_at_once_and_the_refusal_says_so) {
  const fs::path plain = test::root() / "plain";
  const fs::path folder = test::root() / "folder";
  const fs::path fifo = test::root() / "fifo";
  test::write_private_file(plain, "the content");
  fs::create_directories(folder);
  test::make_fifo(fifo);
  const struct {
    fs::path path;
    std::string outcome;  // the content, or else the refusal
  } cases[] = {
      {plain, "the content"},
      {folder, "refused " + folder.string() + ": it is not a plain file"},
      {fifo, "refused " + fifo.string() + ": it is not a plain file"},
  };
  using platform::file_access;
  for (const auto& tried : cases) {
    for (const file_access access : {file_access::trusted_owner, file_access::owner_only}) {
      SCOPED_TRACE(testing::Message() << tried.path << ", access " << static_cast<int>(access));
      std::optional<std::string> content;
      std::string refusal = "stale";
      ASSERT_TRUE(test::returns_with_nobody_at_the_other_end(
          tried.path, [&] { content = platform::read_file(tried.path, limit, access, &refusal); }));
      EXPECT_EQ(content.value_or(refusal), tried.outcome);
      EXPECT_EQ(refusal, content ? "" : tried.outcome);
    }
  }

  // Nor does a FIFO in the place of a file of one's own hang its writer, and it is left as it was.
  std::string refusal;
  platform::append_file log;
  ASSERT_TRUE(test::returns_with_nobody_at_the_other_end(fifo, [&] {
    log = platform::append_file::open(fifo, platform::append_file::existing::truncate, &refusal);
  }));
  EXPECT_FALSE(log.is_open());
  EXPECT_EQ(refusal, "cannot open " + fifo.string() + ": No such device or address");
  EXPECT_TRUE(fs::is_fifo(fifo));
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

constexpr int could_not_become = 2;

// What a child process that runs as `user` makes of the files, one line for each: the content, or
// else the refusal; none when the child could not become that user.
std::optional<std::vector<std::string>> read_as(uid_t user, const std::vector<std::string>& files) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::string report;
    if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0 || geteuid() != user) {
      _exit(could_not_become);
    }
    for (const std::string& file : files) {
      std::string refusal;
      const auto content =
          platform::read_file(file, limit, platform::file_access::trusted_owner, &refusal);
      report += content.value_or(refusal) + "\n";
    }
    const bool written =
        write(pipe_ends[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    _exit(written ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::string report;
  char block[256];
  for (ssize_t got; (got = read(pipe_ends[0], block, sizeof block)) > 0;) report.append(block, got);
  close(pipe_ends[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return std::nullopt;
  if (WIFEXITED(status) && WEXITSTATUS(status) == could_not_become) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = report.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(report.substr(start, end - start));
  }
  return lines;
}

// An administrator installs what all users' clients read as root's, at 0644: a client that runs as
// any other user takes it, while root's file that the group may write is refused all the same.
TEST(files, a_file_of_root_is_taken_by_another_user_unless_group_or_others_may_write_it) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make root's files and become another user";
  const fs::path folder = test::make_temporary_folder("root-files");
  fs::permissions(folder, fs::perms{0755});
  const std::string installed = folder / "installed";
  const std::string group_writable = folder / "group-writable";
  test::write_file(installed, "for every user");
  test::write_file(group_writable, "for every user");
  fs::permissions(installed, fs::perms{0644});
  fs::permissions(group_writable, fs::perms{0664});

  const auto seen = read_as(another_user, {installed, group_writable});
  fs::remove_all(folder);
  if (!seen) GTEST_SKIP() << "this system lets no process become user " << another_user;
  const std::string refusal = "refused " + group_writable +
                              ": its permissions 0664 are too open; only its owner may write to it";
  EXPECT_THAT(*seen, testing::ElementsAre("for every user", refusal));
}

}  // namespace
}  // namespace zarko
