// What every test, and every benchmark that starts the stack, may count on.
//
// Each test runs in a process of its own, so it may start the stack once and leave it running. The
// process has a private, empty ZARKO_ROOT, which is removed afterwards; when the test fails, the
// end of its event log is printed first.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/bytes.h"
#include "runtime/status.h"

#define EXPECT_OK(call) EXPECT_EQ((call), ::zarko::ZUVO_SUCCESS)
#define ASSERT_OK(call) ASSERT_EQ((call), ::zarko::ZUVO_SUCCESS)

namespace zarko::test {

using namespace std::chrono_literals;
using bytes = std::vector<uint8_t>;

// Long enough for a loaded machine under a sanitizer; only a failing test waits it out.
inline constexpr std::chrono::milliseconds patience = 30s;

// Whether the condition came to hold in time.
[[nodiscard]] bool wait_until(const std::function<bool()>& condition,
                              std::chrono::milliseconds limit = patience);

// This process's ZARKO_ROOT.
const std::filesystem::path& root();

// A new folder "STEM-XXXXXX" in the system's temporary folder, for a program that has no ZARKO_ROOT
// yet. Throws std::runtime_error if none can be made.
std::filesystem::path make_temporary_folder(std::string_view stem);

// Paths in the source tree ("tests/data/...") and the build tree ("bin/zarko-host").
std::filesystem::path source_path(std::string_view relative);
std::filesystem::path build_path(std::string_view relative);

// hex("73 73 6967"), to_hex(...) == "73736967"
bytes hex(std::string_view digits);
std::string to_hex(byte_view data);

// The same bytes for the same seed.
bytes random_bytes(size_t count, uint32_t seed);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);  // makes its folders
// As write_file, for the owner only, as key material must be.
void write_private_file(const std::filesystem::path& path, std::string_view content);

// How a file comes to be one that another user could have written: planted by another user, though
// only its owner may write it, or left writable by group or others. The client must treat it as
// absent, where the same file of this user or root that all may read (0644) is taken.
struct file_fault {
  const char* what;
  uid_t owner;
  std::filesystem::perms permissions;
};
inline constexpr uid_t another_user = 65534;
std::vector<file_fault> file_faults();

// Gives the file the fault's owner and permissions; false when this user may not give a file to
// another, and then the case is to be passed over.
[[nodiscard]] bool give_fault(const std::filesystem::path& file, const file_fault& fault);

// Makes the file this user's again, readable by all and writable by its owner alone.
void make_safe(const std::filesystem::path& file);

// What the client says of the file when it refuses it for the fault, as a trusted file or, for a
// secret such as a private key, as a file that only its owner may have access to.
std::string refusal_of(const std::filesystem::path& file, const file_fault& fault,
                       bool secret = false);

// A port that is free for TCP and UDP, and that no other running test process is given. The ports
// just above it are this caller's too.
inline constexpr uint16_t ports_in_block = 16;
uint16_t free_port();

// Starts the event log with every level; log_contains waits for a line to reach its file.
void start_log();
std::string log_text();
[[nodiscard]] bool log_contains(std::string_view text);
// The log once a line written now has reached its file, and with it every line logged before the
// call: a check that a line is absent reads this and need not wait out a time-out.
std::string log_so_far();

// For a test of components without the system manager: the log, the RTOS layer, scratch memory,
// CRC, virtual timers, the role, the CPU word and the descriptor pools. The test then initialises
// what it tries and calls zuvo_rtos_open.
enum class role { client, host };
void start_runtime(role as = role::client);

}  // namespace zarko::test
