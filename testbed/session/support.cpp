/*
 * Supplies tests with polling, byte strings, files and ports that do not clash with those of other
 * test processes. Both public writers go through one helper that fills a draft and renames it into
 * place. The fault functions share one table: give_fault puts an entry's owner and mode on a file,
 * refusal_of builds the message expected for that entry, and make_safe undoes it. A block of ports
 * stays with its process through a socket that free_port leaves open.
 */
#include "testbed/session/support.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zarko::test {
namespace {

// Below the range from which the system hands out ports.
constexpr uint16_t first_port = 10'000;
// The last block starts at 10000 + 1299 * 16 = 30784 and ends at 30799, below 32768, where Linux
// by default begins to hand out ports.
constexpr uint16_t port_blocks = 1'300;

// Binds a name that the kernel frees when this process ends.
bool claim_block(uint16_t port) {
  sockaddr_un name{.sun_family = AF_UNIX};
  // Writing from the second byte leaves a zero in the first, which puts the name in Linux's
  // abstract namespace: no file is left behind.
  snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "zarko-test-port-%u", port);
  const int claim = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // On success the socket stays open on purpose, since closing it would free the name for another
  // process to claim.
  if (bind(claim, reinterpret_cast<const sockaddr*>(&name), sizeof name) == 0) return true;
  close(claim);
  return false;
}

bool can_bind(int type, uint16_t port) {
  const sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port)};
  const int probe = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  const bool bound = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return bound;
}

}  // namespace

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // The condition is tried before the clock, so it runs at least once, even with a limit of
    // zero.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

const std::filesystem::path& root() {
  // Never destroyed, so code that runs at exit may still use it. The variable is read at the first
  // call only and must be set by then.
  static const auto& path = *new std::filesystem::path{getenv("ZARKO_ROOT")};
  return path;
}

std::filesystem::path make_temporary_folder(std::string_view stem) {
  std::string folder = std::filesystem::temp_directory_path() / (std::string{stem} + "-XXXXXX");
  if (!mkdtemp(folder.data())) throw std::runtime_error{"cannot make a folder " + folder};
  return folder;
}

// The test programs lie in the build tree's bin/.
std::filesystem::path build_path(std::string_view relative) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / relative;
}

std::filesystem::path source_path(std::string_view relative) {
  return read_file(build_path("source_dir.txt")) / std::filesystem::path{relative};
}

bytes hex(std::string_view digits) {
  bytes data;
  std::string pair;
  for (const char digit : digits) {
    if (std::isspace(static_cast<unsigned char>(digit))) continue;
    pair += digit;
    if (pair.size() < 2) continue;
    data.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
    pair.clear();
  }
  EXPECT_TRUE(pair.empty()) << "odd number of digits in " << digits;
  return data;
}

std::string to_hex(byte_view data) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : data) text += {digits[byte >> 4], digits[byte & 15]};
  return text;
}

bytes random_bytes(size_t count, uint32_t seed) {
  std::mt19937 random{seed};
  bytes data(count);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  return data;
}

std::string read_file(const std::filesystem::path& path) {
  std::ostringstream content;
  // A file that cannot be opened gives an empty string, just as an empty file does.
  content << std::ifstream{path, std::ios::binary}.rdbuf();
  return content.str();
}

namespace {

// Renamed into place, so that whoever watches the file never sees half of it.
void write_file_as(const std::filesystem::path& path, std::string_view content,
                   std::filesystem::perms permissions) {
  std::filesystem::create_directories(path.parent_path());
  const std::string draft = path.string() + ".draft";
  std::ofstream{draft, std::ios::binary} << content;
  // Set on the draft, so that the file never appears under its final name with other permissions.
  std::filesystem::permissions(draft, permissions);
  std::filesystem::rename(draft, path);
}

}  // namespace

void write_file(const std::filesystem::path& path, std::string_view content) {
  using enum std::filesystem::perms;
  write_file_as(path, content, owner_read | owner_write | group_read | others_read);
}

void write_private_file(const std::filesystem::path& path, std::string_view content) {
  using enum std::filesystem::perms;
  write_file_as(path, content, owner_read | owner_write);
}

std::vector<file_fault> file_faults() {
  using std::filesystem::perms;
  // The first entry is wrong in its owner alone, the others in their mode alone: 0664 is 0644 plus
  // the group's write bit.
  return {{"another user's", another_user, perms{0644}},
          {"writable by all", geteuid(), perms{0666}},
          {"writable by the group", geteuid(), perms{0664}},
          {"writable by others", geteuid(), perms{0642}}};
}

bool give_fault(const std::filesystem::path& file, const file_fault& fault) {
  // Group -1 leaves the group as it is. A refused chown returns before the mode is touched, so the
  // file is unchanged.
  if (chown(file.c_str(), fault.owner, static_cast<gid_t>(-1)) != 0) return false;
  std::filesystem::permissions(file, fault.permissions);
  return true;
}

void make_safe(const std::filesystem::path& file) {
  // Ownership comes first, because only a file's owner or root may change its mode.
  if (chown(file.c_str(), geteuid(), static_cast<gid_t>(-1)) != 0) {
    throw std::runtime_error{"cannot take back " + file.string()};
  }
  std::filesystem::permissions(file, std::filesystem::perms{0644});
}

std::string refusal_of(const std::filesystem::path& file, const file_fault& fault, bool secret) {
  // The owner is judged before the mode, so the entry for another user gets this message although
  // its mode is 0644.
  if (fault.owner != geteuid() && fault.owner != 0) {
    return "refused " + file.string() + ": it belongs to user " + std::to_string(fault.owner) +
           ", who is neither this process's user nor root";
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(fault.permissions));
  return "refused " + file.string() + ": its permissions " + mode +
         (secret
              ? " are too open; only its owner may have access to it: give it mode 0600 (chmod 600)"
              : " are too open; only its owner may write to it");
}

uint16_t free_port() {
  std::random_device random;
  for (;;) {
    // The remainder is taken before the product: a random 1301 gives block 1, which is port 10016.
    const auto port = static_cast<uint16_t>(first_port + random() % port_blocks * ports_in_block);
    // The claim comes first and is kept even if a bind then fails, so this process does not try
    // that block again.
    if (claim_block(port) && can_bind(SOCK_STREAM, port) && can_bind(SOCK_DGRAM, port)) return port;
  }
}

}  // namespace zarko::test
