// The platform's sound devices as raw PCM files.
#include "platform/sound.h"

#include <filesystem>

#include "tests/support/support.h"

namespace zarko {
namespace {

TEST(sound_files, the_recorder_reads_its_file_over_and_over_and_an_empty_one_ends_it) {
  const std::filesystem::path folder = test::root() / "sound";
  std::filesystem::create_directories(folder);
  const platform::sound_route route{.folder = folder.string()};
  const platform::sound_format mono{.rate = 48000, .channels = 1};
  EXPECT_EQ(platform::count_sound_recorders(route), 0u);
  EXPECT_FALSE(platform::open_sound_recorder(route, mono));

  test::write_file(folder / "capture.pcm", "\x01\x02\x03");
  auto recorder = platform::open_sound_recorder(route, mono);
  ASSERT_TRUE(recorder);
  std::array<uint8_t, 8> block{};
  ASSERT_TRUE(recorder->record(block));
  EXPECT_EQ(block, (std::array<uint8_t, 8>{1, 2, 3, 1, 2, 3, 1, 2}));

  test::write_file(folder / "capture.pcm", "");
  EXPECT_EQ(platform::count_sound_recorders(route), 1u);
  recorder = platform::open_sound_recorder(route, mono);
  ASSERT_TRUE(recorder);
  EXPECT_FALSE(recorder->record(block));
}

}  // namespace
}  // namespace zarko
