// Sound through ALSA, or through raw PCM files paced by the clock.
#include "platform/sound.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "platform/linux/own_file.h"

namespace zarko::platform {
namespace {

using clock = std::chrono::steady_clock;

constexpr unsigned latency_us = 100'000;
// A device that neither takes nor gives frames for this long has failed.
constexpr int wait_limit_ms = 2'000;
constexpr const char* playback_file = "/playback.pcm";
constexpr const char* capture_file = "/capture.pcm";

// ---- ALSA

// Playback starts with the first period, not once the whole buffer is full: the back end hands over
// a few buffers at a time.
bool start_at_first_period(snd_pcm_t* pcm) {
  snd_pcm_uframes_t buffer_size = 0;
  snd_pcm_uframes_t period_size = 0;
  if (snd_pcm_get_params(pcm, &buffer_size, &period_size) < 0) return false;
  snd_pcm_sw_params_t* params = nullptr;
  snd_pcm_sw_params_alloca(&params);
  return snd_pcm_sw_params_current(pcm, params) >= 0 &&
         snd_pcm_sw_params_set_start_threshold(pcm, params, period_size) >= 0 &&
         snd_pcm_sw_params(pcm, params) >= 0;
}

// The PCM is non-blocking and only the thread that moves frames calls ALSA with it, drop included:
// a stop from another thread only raises a flag and wakes that thread's wait through an event
// descriptor. ALSA's own locking of a PCM across threads can be switched off, so nothing here
// relies on it.
class alsa_device {
 public:
  alsa_device(snd_pcm_t* pcm, sound_format format)
      : pcm_(pcm), format_(format), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    const int count = snd_pcm_poll_descriptors_count(pcm_);
    // One more for the stop; a PCM that cannot say what to wait on fails its first wait.
    polls_.resize(count > 0 ? static_cast<size_t>(count) + 1 : 1);
    if (count <= 0 || snd_pcm_poll_descriptors(pcm_, polls_.data(), count) != count) {
      polls_.resize(1);
    }
    polls_.back() = {.fd = wake_.get(), .events = POLLIN, .revents = 0};
  }
  ~alsa_device() { snd_pcm_close(pcm_); }
  alsa_device(const alsa_device&) = delete;
  alsa_device& operator=(const alsa_device&) = delete;

  static snd_pcm_t* open(const sound_route& route, snd_pcm_stream_t direction,
                         sound_format format) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, route.device.c_str(), direction, SND_PCM_NONBLOCK) < 0) return nullptr;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                           format.channels, format.rate, 1, latency_us) < 0 ||
        (direction == SND_PCM_STREAM_PLAYBACK && !start_at_first_period(pcm))) {
      snd_pcm_close(pcm);
      return nullptr;
    }
    return pcm;
  }

  // Moves whole frames, recovering from an underrun or overrun once each time. Once stopped, what
  // is queued is dropped.
  template <typename Transfer>
  bool transfer(uint8_t* data, size_t bytes, Transfer move) {
    const size_t frame = format_.frame_bytes();
    snd_pcm_uframes_t left = bytes / frame;
    while (left > 0) {
      if (stopped_) break;
      const snd_pcm_sframes_t done = move(pcm_, data, left);
      if (done == -EAGAIN) {
        if (!wait()) break;
        continue;
      }
      if (done < 0) {
        if (stopped_ || snd_pcm_recover(pcm_, static_cast<int>(done), 1) < 0) break;
        continue;
      }
      data += static_cast<size_t>(done) * frame;
      left -= static_cast<snd_pcm_uframes_t>(done);
    }
    if (!stopped_) return left == 0;
    snd_pcm_drop(pcm_);
    return false;
  }

  void stop() {
    stopped_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof one);
  }

 private:
  // Until the device can move frames or has failed (true), or a stop or a silent device (false).
  bool wait() {
    if (polls_.size() < 2) return false;
    const int ready = poll(polls_.data(), polls_.size(), wait_limit_ms);
    if (ready < 0) return errno == EINTR;  // a signal: the caller tries again
    if (ready == 0 || polls_.back().revents != 0) return false;
    unsigned short events = 0;
    return snd_pcm_poll_descriptors_revents(pcm_, polls_.data(),
                                            static_cast<unsigned>(polls_.size() - 1), &events) >= 0;
  }

  snd_pcm_t* pcm_;
  sound_format format_;
  unique_fd wake_;
  std::vector<pollfd> polls_;
  std::atomic<bool> stopped_ = false;
};

class alsa_player final : public sound_player {
 public:
  alsa_player(snd_pcm_t* pcm, sound_format format) : device_(pcm, format) {}
  bool play(std::span<const uint8_t> frames) override {
    return device_.transfer(const_cast<uint8_t*>(frames.data()), frames.size(),
                            [](snd_pcm_t* pcm, uint8_t* data, snd_pcm_uframes_t count) {
                              return snd_pcm_writei(pcm, data, count);
                            });
  }
  void stop() override { device_.stop(); }

 private:
  alsa_device device_;
};

class alsa_recorder final : public sound_recorder {
 public:
  alsa_recorder(snd_pcm_t* pcm, sound_format format) : device_(pcm, format) {}
  bool record(std::span<uint8_t> block) override {
    return device_.transfer(block.data(), block.size(),
                            [](snd_pcm_t* pcm, uint8_t* data, snd_pcm_uframes_t count) {
                              return snd_pcm_readi(pcm, data, count);
                            });
  }
  void stop() override { device_.stop(); }

 private:
  alsa_device device_;
};

// ---- Files, paced by the clock

class pacer {
 public:
  explicit pacer(sound_format format) : format_(format) {}

  // Waits until the bytes so far would have been played; false once stopped.
  bool wait_for(size_t bytes) {
    frames_ += bytes / format_.frame_bytes();
    const auto due = start_ + std::chrono::microseconds{frames_ * 1'000'000 / format_.rate};
    std::unique_lock lock{mutex_};
    return !stopped_changed_.wait_until(lock, due, [this] { return stopped_; });
  }
  void stop() {
    const std::scoped_lock lock{mutex_};
    stopped_ = true;
    stopped_changed_.notify_all();
  }

 private:
  sound_format format_;
  clock::time_point start_ = clock::now();
  uint64_t frames_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_changed_;
  bool stopped_ = false;
};

class file_player final : public sound_player {
 public:
  file_player(append_file file, sound_format format) : file_(std::move(file)), pacer_(format) {}
  bool play(std::span<const uint8_t> frames) override {
    const std::string_view bytes{reinterpret_cast<const char*>(frames.data()), frames.size()};
    return file_.write(bytes) && pacer_.wait_for(frames.size());
  }
  void stop() override { pacer_.stop(); }

 private:
  append_file file_;
  pacer pacer_;
};

class file_recorder final : public sound_recorder {
 public:
  file_recorder(unique_fd file, sound_format format) : file_(std::move(file)), pacer_(format) {}
  bool record(std::span<uint8_t> block) override {
    size_t got = 0;
    bool rewound = false;  // and nothing read since
    while (got < block.size()) {
      const ssize_t read =
          TEMP_FAILURE_RETRY(::read(file_.get(), block.data() + got, block.size() - got));
      if (read < 0) return false;
      got += static_cast<size_t>(read);
      if (read > 0) {
        rewound = false;
      } else {
        if (rewound) return false;  // the file is empty
        if (lseek(file_.get(), 0, SEEK_SET) != 0) return false;
        rewound = true;
      }
    }
    return pacer_.wait_for(block.size());
  }
  void stop() override { pacer_.stop(); }

 private:
  unique_fd file_;
  pacer pacer_;
};

}  // namespace

std::unique_ptr<sound_player> open_sound_player(const sound_route& route, sound_format format,
                                                std::string* refusal) {
  if (!route.folder.empty()) {
    // A folder that is not there yet is made for the owner only, as the log's is.
    create_folders(route.folder);
    append_file file =
        append_file::open(route.folder + playback_file, append_file::existing::keep, refusal);
    if (!file.is_open()) return nullptr;
    return std::make_unique<file_player>(std::move(file), format);
  }
  snd_pcm_t* pcm = alsa_device::open(route, SND_PCM_STREAM_PLAYBACK, format);
  return pcm ? std::make_unique<alsa_player>(pcm, format) : nullptr;
}

std::unique_ptr<sound_recorder> open_sound_recorder(const sound_route& route, sound_format format,
                                                    std::string* refusal) {
  if (!route.folder.empty()) {
    unique_fd file = open_own_file(route.folder + capture_file, O_RDONLY, refusal);
    if (!file) return nullptr;
    return std::make_unique<file_recorder>(std::move(file), format);
  }
  snd_pcm_t* pcm = alsa_device::open(route, SND_PCM_STREAM_CAPTURE, format);
  return pcm ? std::make_unique<alsa_recorder>(pcm, format) : nullptr;
}

// A planted capture file counts, so that opening it is refused with a reason for the log.
uint32_t count_sound_recorders(const sound_route& route) {
  if (!route.folder.empty()) return path_exists(route.folder + capture_file) ? 1 : 0;
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, route.device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
    return 0;
  }
  snd_pcm_close(pcm);
  return 1;
}

}  // namespace zarko::platform
