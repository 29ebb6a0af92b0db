// The recorded slice streams, which pin the whole format, through every form of the decoder.

#include <algorithm>
#include <filesystem>

#include "testbed/replay/replay.h"
#include "tests/support/support.h"

namespace zarko::testbed {
namespace {

std::vector<std::filesystem::path> stream_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator{test::source_path("tests/data/slice-streams")}) {
    if (entry.path().extension() == ".stream") files.push_back(entry.path());
  }
  std::ranges::sort(files);
  return files;
}

void replay_all(const replay_options& options) {
  const auto files = stream_files();
  ASSERT_GE(files.size(), 23u);
  for (const auto& file : files) {
    EXPECT_EQ(replay(read_stream(file), options), std::nullopt) << file.filename();
    EXPECT_TRUE(zuvo_desc_all_free()) << file.filename();
  }
}

TEST(streams, one_thread) { replay_all({}); }
TEST(streams, one_thread_plain) { replay_all({.decoder = {.sse2 = false}}); }
TEST(streams, eight_threads) { replay_all({.decoder = {.threads = 8}}); }
TEST(streams, eight_threads_plain) { replay_all({.decoder = {.threads = 8, .sse2 = false}}); }
TEST(streams, cut_into_tiny_packets) { replay_all({.longest_packet = 8}); }

TEST(streams, cut_into_other_packets_on_three_threads) {
  replay_all({.decoder = {.threads = 3}, .longest_packet = 300});
}

}  // namespace
}  // namespace zarko::testbed
