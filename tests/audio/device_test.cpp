// The waveform back end above the platform's sound devices: raw PCM files paced by the clock, and
// ALSA's own null and file devices, so that the ALSA code runs here too.
#include <atomic>
#include <thread>

#include "audio/device/device_ops.h"
#include "audio/device/waveform.h"
#include "platform/registry.h"
#include "runtime/event_log.h"
#include "runtime/rtos.h"
#include "testbed/session/config.h"

namespace zarko {
namespace {

using test::bytes;
namespace fs = std::filesystem;
using namespace std::string_literals;

fs::path folder() { return test::root() / "sound"; }

void route_to(const std::string& value_line) {
  fs::create_directories(folder());
  test::write_registry("[SOFTWARE\\Zentrivo\\Zarko]\n" + value_line + "\n");
}

void route_to_files() { route_to("SoundFolder = \"" + folder().string() + "\""); }

// Frames of (left, right), little-endian.
bytes frames(size_t count, int16_t left, int16_t right) {
  bytes out;
  for (size_t i = 0; i < count; ++i) {
    for (const int16_t s : {left, right}) {
      out.push_back(static_cast<uint8_t>(s));
      out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
  }
  return out;
}

uintmax_t played_bytes() {
  const fs::path file = folder() / "playback.pcm";
  return fs::exists(file) ? fs::file_size(file) : 0;
}

class waveform : public testing::Test {
 protected:
  static void SetUpTestSuite() { test::start_runtime(); }
};

TEST_F(waveform, queues_whole_buffers_and_tells_underruns_and_pending_ones) {
  route_to_files();
  ASSERT_OK(zuvo_audio_dev_open());
  ASSERT_OK(zuvo_audio_dev_pause());
  uint32_t taken = 0;
  const bytes data = frames(8 * 1200, 100, 200);
  // Nothing queued: the device has run dry, and takes the bytes all the same.
  EXPECT_EQ(zuvo_audio_dev_write(byte_view{data}.first(4799), taken), ZUVO_ERR_UNDERRUN);
  EXPECT_EQ(taken, 4799u);
  EXPECT_EQ(zuvo_audio_dev_write(byte_view{data}.subspan(4799, 1), taken), ZUVO_ERR_UNDERRUN);
  EXPECT_EQ(zuvo_audio_dev_write(byte_view{data}.subspan(4800, 5 * 4800), taken), ZUVO_SUCCESS);
  EXPECT_EQ(taken, 5u * 4800);
  // Six are queued: the next write finds its buffer busy.
  EXPECT_EQ(zuvo_audio_dev_write(byte_view{data}.subspan(6 * 4800, 10), taken), ZUVO_ERR_PENDING);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(played_bytes(), 0u);

  ASSERT_OK(zuvo_audio_dev_restart());
  ASSERT_TRUE(test::wait_until([] { return played_bytes() == 6 * 4800; }));
  EXPECT_EQ(test::read_file(folder() / "playback.pcm").substr(0, 8), "\x64\0\xc8\0\x64\0\xc8\0"s);
  ASSERT_TRUE(test::wait_until([&] {
    return zuvo_audio_dev_write(byte_view{data}.subspan(6 * 4800, 10), taken) != ZUVO_ERR_PENDING;
  }));
  EXPECT_OK(zuvo_audio_dev_close());
  EXPECT_EQ(zuvo_audio_dev_write(data, taken), ZUVO_ERR_FAILURE);
}

TEST_F(waveform, gains_follow_each_side_and_stop_at_twenty_decibels) {
  route_to_files();
  ASSERT_OK(zuvo_audio_dev_open());
  uint32_t taken = 0;
  const std::array<int32_t, 1> left_down{-6 * 65536};
  ASSERT_OK(zuvo_audio_dev_set_volume(left_down));  // one level: the left side only
  zuvo_audio_dev_write(frames(1200, 1000, 1000), taken);
  ASSERT_TRUE(test::wait_until([] { return played_bytes() == 4800; }));
  const std::array<int32_t, 2> loudest{INT32_MAX, 40 * 65536};
  ASSERT_OK(zuvo_audio_dev_set_volume(loudest));
  zuvo_audio_dev_write(frames(1200, 1000, -4000), taken);
  ASSERT_TRUE(test::wait_until([] { return played_bytes() == 9600; }));
  const std::string pcm = test::read_file(folder() / "playback.pcm");
  const auto sample = [&](size_t at) {
    return static_cast<int16_t>(static_cast<uint8_t>(pcm[at]) | static_cast<uint8_t>(pcm[at + 1])
                                                                    << 8);
  };
  EXPECT_EQ(sample(0), 501);  // trunc(1000 * 0.501 + 0.5)
  EXPECT_EQ(sample(2), 1000);
  EXPECT_EQ(sample(4800), 10000);   // capped at ten times
  EXPECT_EQ(sample(4802), -32768);  // saturated before it is converted
  EXPECT_OK(zuvo_audio_dev_close());

  // The rounding adds a half and truncates, toward zero for negative samples too.
  EXPECT_EQ(audio_apply_gain(-100, 1.0), -99);
  EXPECT_EQ(audio_apply_gain(32767, 1e300), 32767);
  EXPECT_DOUBLE_EQ(audio_gain_of_level(0), 1.0);
  EXPECT_NEAR(audio_gain_of_level(-65536 * 20), 0.1, 1e-12);
}

TEST_F(waveform, runs_alsas_file_and_null_devices) {
  const fs::path raw = test::root() / "alsa.raw";
  route_to("SoundDevice = \"file:FILE=" + raw.string() + ",FORMAT=raw\"");
  ASSERT_OK(zuvo_audio_dev_open());
  // ALSA's file device writes what its null device has consumed as more comes: keep it coming.
  const bytes buffer = frames(1200, 1234, 4321);
  ASSERT_TRUE(test::wait_until([&] {
    uint32_t taken = 0;
    zuvo_audio_dev_write(buffer, taken);
    return fs::exists(raw) && fs::file_size(raw) >= 4800;
  }));
  EXPECT_OK(zuvo_audio_dev_close());
  EXPECT_EQ(test::read_file(raw).substr(0, 4), "\xd2\x04\xe1\x10"s);

  route_to("SoundDevice = \"null\"");
  EXPECT_OK(zuvo_audio_dev_open());
  EXPECT_OK(zuvo_audio_dev_close());
  EXPECT_EQ(platform::count_sound_recorders({.device = "null"}), 1u);
  route_to("SoundDevice = \"no such device\"");
  EXPECT_EQ(zuvo_audio_dev_open(), ZUVO_ERR_FAILURE);
}

// ---- Capture

std::mutex blocks_mutex;
std::vector<bytes> blocks;
std::atomic<bool> hold_callback = false;
std::atomic<bool> in_callback = false;

eZUVO_ERR collect(byte_view block, uint32_t) {
  in_callback = true;
  while (hold_callback) std::this_thread::yield();
  {
    const std::scoped_lock lock{blocks_mutex};
    blocks.emplace_back(block.begin(), block.end());
  }
  in_callback = false;
  return ZUVO_SUCCESS;
}

size_t blocks_seen() {
  const std::scoped_lock lock{blocks_mutex};
  return blocks.size();
}

TEST_F(waveform, captures_whole_blocks_between_start_and_stop) {
  route_to_files();
  ASSERT_OK(zuvo_audio_dev_input_init());
  ASSERT_OK(zuvo_audio_dev_input_register_data_callback(collect));
  zuvo_rtos_open();

  // No recorder: nothing starts, and nothing is left half started.
  EXPECT_OK(zuvo_audio_dev_input_start());
  EXPECT_TRUE(test::log_contains("No audio input device detected"));
  EXPECT_OK(zuvo_audio_dev_input_stop());
  EXPECT_TRUE(test::log_contains("Audio input already inactive"));

  std::string pcm;
  for (int i = 0; i < 3600; ++i)
    pcm += std::string{static_cast<char>(i), static_cast<char>(i >> 8)};
  test::write_file(folder() / "capture.pcm", pcm);
  ASSERT_OK(zuvo_audio_dev_input_start());
  EXPECT_OK(zuvo_audio_dev_input_start());
  EXPECT_TRUE(test::log_contains("Audio input is already active"));
  ASSERT_TRUE(test::wait_until([] { return blocks_seen() >= 4; }));
  {
    const std::scoped_lock lock{blocks_mutex};
    // The recorder reads the file over and over: 7,200 bytes are three blocks.
    EXPECT_EQ(blocks[0], bytes(pcm.begin(), pcm.begin() + 2400));
    EXPECT_EQ(blocks[3], blocks[0]);
  }

  // A stop waits for the block in use and then ends capture; no partial block follows.
  hold_callback = true;
  ASSERT_TRUE(test::wait_until([] { return in_callback.load(); }));
  std::atomic<bool> stopped = false;
  std::thread stopper{[&] {
    EXPECT_OK(zuvo_audio_dev_input_close());
    stopped = true;
  }};
  EXPECT_FALSE(stopped);
  hold_callback = false;
  stopper.join();
  EXPECT_FALSE(in_callback);
  const size_t after_stop = blocks_seen();
  {
    const std::scoped_lock lock{blocks_mutex};
    for (const bytes& block : blocks) EXPECT_EQ(block.size(), 2400u);
  }
  EXPECT_OK(zuvo_audio_dev_input_stop());
  EXPECT_TRUE(test::log_contains("Audio input already inactive. Ignoring duplicate FCC message"));
  EXPECT_EQ(blocks_seen(), after_stop);
}

// A player's or recorder's file planted as a link is refused, and the log says which and why.
TEST_F(waveform, planted_files_are_refused_with_a_line_that_names_them) {
  route_to_files();
  const fs::path victim = test::root() / "victim.pcm";
  test::write_file(victim, std::string(4800, '\x01'));
  for (const char* name : {"playback.pcm", "capture.pcm"})
    fs::create_symlink(victim, folder() / name);

  EXPECT_EQ(zuvo_audio_dev_open(), ZUVO_ERR_FAILURE);
  EXPECT_TRUE(test::log_contains("windows_audio_open: refused " +
                                 (folder() / "playback.pcm").string() + ": it is a symbolic link"));
  ASSERT_OK(zuvo_audio_dev_input_init());
  EXPECT_EQ(zuvo_audio_dev_input_start(), ZUVO_ERR_FAILURE);
  EXPECT_TRUE(test::log_contains("windows_audio_input_start: refused " +
                                 (folder() / "capture.pcm").string() + ": it is a symbolic link"));
  EXPECT_EQ(test::read_file(victim), std::string(4800, '\x01'));
}

TEST_F(waveform, a_renewal_asked_for_before_a_stop_leaves_the_microphone_off) {
  route_to_files();
  test::write_file(folder() / "capture.pcm", std::string(4800, '\x01'));
  ASSERT_OK(zuvo_audio_dev_input_init());
  ASSERT_OK(zuvo_audio_dev_input_register_data_callback(collect));
  zuvo_rtos_open();
  ASSERT_OK(zuvo_audio_dev_input_start());
  ASSERT_TRUE(test::wait_until([] { return blocks_seen() >= 1; }));
  ASSERT_OK(zuvo_audio_dev_input_close());

  // The renewal comes only now, as when its thread was slower than the STOP: the start after it
  // finds capture stopped.
  windows_audio_input_renew();
  EXPECT_OK(zuvo_audio_dev_input_start());
  // While capture runs, a renewal stops and starts it: the start after it is a duplicate.
  windows_audio_input_renew();
  EXPECT_OK(zuvo_audio_dev_input_start());
  ZUVO_LOG_INFO(COMMON, "both starts are in");
  ASSERT_TRUE(test::log_contains("both starts are in"));
  constexpr std::string_view duplicate = "Audio input is already active";
  const std::string log = test::log_text();
  ASSERT_NE(log.find(duplicate), std::string::npos);
  EXPECT_EQ(log.find(duplicate), log.rfind(duplicate));
  EXPECT_OK(zuvo_audio_dev_input_close());
}

}  // namespace
}  // namespace zarko
