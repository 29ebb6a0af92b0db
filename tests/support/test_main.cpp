// The main of every test program: it runs tests, or one peer for a test in another process.

#include <openssl/crypto.h>

#include <cstdlib>
#include <iostream>

#include "runtime/event_log.h"
#include "testbed/session/process.h"

namespace {

namespace fs = std::filesystem;
using namespace zarko;

constexpr size_t log_tail_size = 12'000;

void print_log_tails() {
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator{test::root(), ignored}) {
    if (entry.path().extension() != ".txt" || !entry.is_regular_file()) continue;
    const std::string log = test::read_file(entry.path());
    if (log.find("> LVL:") == std::string::npos) continue;
    std::cerr << "---- " << entry.path().string() << '\n'
              << log.substr(log.size() - std::min(log.size(), log_tail_size));
  }
}

// ZARKO_TEST_KEEP=1 keeps the root, with its logs.
int run_tests() {
  const fs::path root = test::make_temporary_folder("zarko");
  setenv("ZARKO_ROOT", root.c_str(), 1);
  const fs::path& own_root = test::root();

  const int result = RUN_ALL_TESTS();
  zarko::zuvo_event_close();
  if (result != 0) print_log_tails();

  std::error_code ignored;
  if (getenv("ZARKO_TEST_KEEP")) {
    std::cerr << "Kept " << root.string() << '\n';
  } else {
    fs::remove_all(own_root, ignored);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // A test may leave the stack running, and its threads inside OpenSSL, while the process exits.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (argc >= 3 && std::string_view{argv[1]} == "--peer") {
    return test::run_peer(argv[2], {argv + 3, argv + argc});
  }
  testing::InitGoogleMock(&argc, argv);
  return run_tests();
}
