// The platform's sound devices: as raw PCM files, and ALSA's null device with the calls that reach
// ALSA watched.
#include "platform/sound.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "testbed/session/support.h"

// The ALSA entry points that a player or a recorder uses on its PCM, passed on to ALSA itself,
// with a note of who is in them. Two threads in them at once is counted, and since the note is a
// plain variable and the watch orders nothing (relaxed atomics only), TSan reports it as a race.
// While `full` is set the device moves nothing, as a full or empty one would: a blocking PCM waits
// in the transfer until it is dropped, a non-blocking one says at once that it would have to wait.
namespace alsa_watch {

constexpr auto relaxed = std::memory_order_relaxed;

std::atomic<bool> full = false;
std::atomic<bool> nonblocking = false;
std::atomic<bool> dropped = false;
std::atomic<int> transfers = 0;
std::atomic<int> inside = 0;
std::atomic<int> overlaps = 0;
int last_use = 0;

template <typename Function>
Function* real(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

class in_alsa {
 public:
  in_alsa() {
    if (inside.fetch_add(1, relaxed) > 0) overlaps.fetch_add(1, relaxed);
    ++last_use;
  }
  ~in_alsa() { inside.fetch_sub(1, relaxed); }
  in_alsa(const in_alsa&) = delete;
  in_alsa& operator=(const in_alsa&) = delete;
};

snd_pcm_sframes_t transfer_when_full() {
  transfers.fetch_add(1, relaxed);
  if (nonblocking.load(relaxed)) return -EAGAIN;
  while (!dropped.load(relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds{1});
  return -EBADFD;
}

}  // namespace alsa_watch

extern "C" {

int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
  const alsa_watch::in_alsa watch;
  alsa_watch::nonblocking.store((mode & SND_PCM_NONBLOCK) != 0, alsa_watch::relaxed);
  static auto* const open = alsa_watch::real<decltype(snd_pcm_open)>("snd_pcm_open");
  return open(pcm, name, stream, mode);
}

snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t size) {
  const alsa_watch::in_alsa watch;
  if (alsa_watch::full.load(alsa_watch::relaxed)) return alsa_watch::transfer_when_full();
  static auto* const writei = alsa_watch::real<decltype(snd_pcm_writei)>("snd_pcm_writei");
  return writei(pcm, buffer, size);
}

snd_pcm_sframes_t snd_pcm_readi(snd_pcm_t* pcm, void* buffer, snd_pcm_uframes_t size) {
  const alsa_watch::in_alsa watch;
  if (alsa_watch::full.load(alsa_watch::relaxed)) return alsa_watch::transfer_when_full();
  static auto* const readi = alsa_watch::real<decltype(snd_pcm_readi)>("snd_pcm_readi");
  return readi(pcm, buffer, size);
}

int snd_pcm_drop(snd_pcm_t* pcm) {
  const alsa_watch::in_alsa watch;
  static auto* const drop = alsa_watch::real<decltype(snd_pcm_drop)>("snd_pcm_drop");
  const int status = drop(pcm);
  alsa_watch::dropped.store(true, alsa_watch::relaxed);
  return status;
}

int snd_pcm_close(snd_pcm_t* pcm) {
  const alsa_watch::in_alsa watch;
  static auto* const close = alsa_watch::real<decltype(snd_pcm_close)>("snd_pcm_close");
  return close(pcm);
}

}  // extern "C"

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

// A sound folder that is not there yet is made, with those above it, for the owner only, and what
// is played lands in it.
TEST(sound_files, the_player_makes_its_folder_and_writes_what_it_plays) {
  namespace fs = std::filesystem;
  const fs::path folder = test::root() / "not yet" / "sound";
  ASSERT_FALSE(fs::exists(folder.parent_path()));
  const auto player =
      platform::open_sound_player({.folder = folder.string()}, {.rate = 48000, .channels = 2});
  ASSERT_TRUE(player);
  for (const fs::path& made : {folder.parent_path(), folder}) {
    EXPECT_EQ(fs::symlink_status(made).type(), fs::file_type::directory) << made;
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }
  const std::array<uint8_t, 8> frames{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(player->play(frames));
  EXPECT_EQ(test::read_file(folder / "playback.pcm"), "\x01\x02\x03\x04\x05\x06\x07\x08");
}

// The folder may be one that other users can write to: a link planted there, or a file that
// another user owns, is refused, and the player's file is made for its owner only.
TEST(sound_files, planted_links_and_other_users_files_are_refused) {
  namespace fs = std::filesystem;
  const fs::path folder = test::root() / "shared";
  fs::create_directories(folder);
  const platform::sound_route route{.folder = folder.string()};
  const platform::sound_format mono{.rate = 48000, .channels = 1};
  const auto refusal_of = [&](const std::string& name) {
    std::string refusal;
    const bool opened = name == "playback.pcm"
                            ? platform::open_sound_player(route, mono, &refusal) != nullptr
                            : platform::open_sound_recorder(route, mono, &refusal) != nullptr;
    return opened ? "opened" : refusal;
  };
  const fs::path victim = test::root() / "victim";
  test::write_file(victim, "the victim's own");

  for (const std::string name : {"playback.pcm", "capture.pcm"}) {
    const fs::path planted = folder / name;
    fs::create_symlink(victim, planted);
    EXPECT_EQ(refusal_of(name), "refused " + planted.string() + ": it is a symbolic link");
    fs::remove(planted);
  }
  EXPECT_EQ(test::read_file(victim), "the victim's own");

  const std::array<uint8_t, 2> frame{1, 2};
  const auto player = platform::open_sound_player(route, mono);
  ASSERT_TRUE(player);
  EXPECT_TRUE(player->play(frame));
  EXPECT_EQ(fs::status(folder / "playback.pcm").permissions(), fs::perms{0600});
  fs::remove(folder / "playback.pcm");

  constexpr uid_t another_user = 65534;
  for (const std::string name : {"playback.pcm", "capture.pcm"}) {
    const fs::path planted = folder / name;
    test::write_file(planted, "another user's");
    if (chown(planted.c_str(), another_user, another_user) != 0) {
      GTEST_SKIP() << "this user may not give a file to another: " << std::strerror(errno);
    }
    EXPECT_EQ(refusal_of(name), "refused " + planted.string() + ": it belongs to user 65534");
    EXPECT_EQ(test::read_file(planted), "another user's");
  }
}

// Whole blocks go through ALSA's null device both ways, waiting for room or frames as they must.
TEST(sound_alsa, the_null_device_plays_and_records_whole_blocks) {
  const platform::sound_route route{.device = "null"};
  auto player = platform::open_sound_player(route, {});
  ASSERT_TRUE(player);
  const std::array<uint8_t, 4800> played{};
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(player->play(played));
  auto recorder = platform::open_sound_recorder(route, {.rate = 48000, .channels = 1});
  ASSERT_TRUE(recorder);
  std::array<uint8_t, 2400> recorded{};
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(recorder->record(recorded));
}

// A stop from another thread wakes a player or recorder that waits on its device, and leaves the
// PCM to that thread: no ALSA call of the stop overlaps the transfer.
TEST(sound_alsa, a_stop_from_another_thread_wakes_the_transfer_and_leaves_alsa_to_it) {
  using alsa_watch::relaxed;
  for (const bool playing : {true, false}) {
    SCOPED_TRACE(playing ? "player" : "recorder");
    alsa_watch::full.store(false, relaxed);
    alsa_watch::dropped.store(false, relaxed);
    alsa_watch::transfers.store(0, relaxed);
    alsa_watch::overlaps.store(0, relaxed);
    const platform::sound_route route{.device = "null"};
    std::unique_ptr<platform::sound_player> player;
    std::unique_ptr<platform::sound_recorder> recorder;
    if (playing) {
      player = platform::open_sound_player(route, {});
      ASSERT_TRUE(player);
    } else {
      recorder = platform::open_sound_recorder(route, {.rate = 48000, .channels = 1});
      ASSERT_TRUE(recorder);
    }

    alsa_watch::full.store(true, relaxed);
    std::array<uint8_t, 4800> block{};
    std::atomic<bool> moved = true;
    std::thread transfer{[&] { moved = playing ? player->play(block) : recorder->record(block); }};
    while (alsa_watch::transfers.load(relaxed) == 0) std::this_thread::yield();
    if (playing) {
      player->stop();
    } else {
      recorder->stop();
    }
    transfer.join();
    EXPECT_FALSE(moved);
    EXPECT_TRUE(alsa_watch::dropped.load(relaxed));
    EXPECT_EQ(alsa_watch::overlaps.load(relaxed), 0);
    alsa_watch::full.store(false, relaxed);
  }
}

}  // namespace
}  // namespace zarko
