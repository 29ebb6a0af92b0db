// The recorded slice streams, which pin the whole format, through every form of the decoder.

#include "testbed/replay/replay.h"
#include "testbed/session/process.h"
#include "tests/decoder/handmade.h"

namespace zarko::test {
namespace {

using namespace testbed;
using testing::HasSubstr;

// Replays each recorded stream under several decoder set-ups, which vary the thread count, SSE2
// and the packet size, and expects no difference from the recording in any of them. The tests
// named streams differ only in the options they hand to replay_all. Those of zarko_replay run the
// built program on streams written on the spot and check its exit code and messages.
void replay_all(const replay_options& options) {
  const auto files = stream_files();
  // Without this floor, an empty directory would let the loop pass with nothing replayed.
  ASSERT_GE(files.size(), 23u);
  for (const auto& file : files) {
    EXPECT_EQ(replay(read_stream(file), options), std::nullopt) << file.filename();
    // Checked after each file, so that a descriptor still held is reported against the stream that
    // left it.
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

TEST(zarko_replay, says_where_a_stream_first_differs) {
  const std::filesystem::path good = stream_files().front();
  const std::string program = build_path("bin/zarko-replay");
  EXPECT_EQ(run({program, "--threads", "2", "--plain", "--cut", "9", good}).exit_code, 0);

  const auto run_on = [&](const std::string& text) {
    write_file(root() / "wrong.stream", text);
    // The wrong stream goes first, so the good one's ok shows that a failure does not end the run,
    // though the exit code stays 1.
    const run_result result = run({program, root() / "wrong.stream", good});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.output, HasSubstr("01-framing.stream: ok"));
    return result.output;
  };
  picture expected = picture::filled(20, 10);
  expected.at(3, 7) = 0x010203;
  ASSERT_TRUE(write_png(root() / "one.png", expected));
  const std::string start = "display 0 0 0 20 10 0\nenable 0\n";

  EXPECT_THAT(run_on(start + "picture one.png"),
              HasSubstr("line 3: one.png: pixel (3, 7) is #000000, not #010203"));
  EXPECT_THAT(run_on(start + "picture none.png"), HasSubstr("none.png: cannot be read"));
  EXPECT_THAT(run_on(start + "packet 0 0 00\nslice 0"),
              HasSubstr("line 4: the slice has status 3, not 0"));
  EXPECT_THAT(run_on("config colour=1"), HasSubstr("line 1: unknown field"));
}

// The decoder takes a slice from the transport's pool of packets, and a slice cut finer than that
// pool holds cannot be played; one that it holds can.
TEST(zarko_replay, says_so_when_a_slice_comes_in_more_packets_than_the_pool_holds) {
  std::string text = "display 0 0 0 64 16 0\nenable 0\n";
  for (int packet = 0; packet < 14; ++packet) text += "packet 0 0 " + std::string(3000, '0') + "\n";
  write_file(root() / "long.stream", text + "slice 3\n");
  const std::string program = build_path("bin/zarko-replay");
  const run_result whole = run({program, root() / "long.stream"});
  EXPECT_EQ(whole.exit_code, 0) << whole.output;

  const run_result cut = run({program, "--cut", "8", root() / "long.stream"});
  EXPECT_EQ(cut.exit_code, 1);
  EXPECT_THAT(cut.output, HasSubstr("long.stream: line 17: the slice comes in "));
  EXPECT_THAT(cut.output, HasSubstr(" packets, more than the 2388 that the packet pool holds\n"));
}

}  // namespace
}  // namespace zarko::test
