// Playback: six buffers between the client's thread and the device thread.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "audio/device/waveform.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"
#include "runtime/util/product_key.h"

namespace zarko {
namespace {

constexpr uint32_t played_flag = 0x800;  // set by the device side, cleared by the next write
constexpr double max_gain_db = 20;

struct output_buffer {
  uint32_t fill = 0;
  std::array<uint8_t, audio_output_buffer_bytes> data{};
  std::atomic<uint32_t> queued = 0;
  std::atomic<uint32_t> flags = 0;
};

struct output_state {
  // The client's thread alone.
  bool opened = false;
  uint32_t write_position = 0;
  uint32_t reclaim_position = 0;
  double left_gain = 1.0;
  double right_gain = 1.0;
  std::array<output_buffer, audio_output_buffer_count> buffers;
  std::atomic<uint32_t> queued_count = 0;

  // Shared with the device thread, under the mutex.
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_ptr<platform::sound_player> player;
  bool paused = false;
  bool playing = false;
  uint32_t play_position = 0;
  bool device_thread_started = false;
};

immortal<output_state> out;

// What the device says of a buffer that it has played, under the mutex.
void windows_audio_output_callback(uint32_t index) {
  output_state& state = *out;
  if (!state.buffers[index].queued) return;
  state.buffers[index].flags |= played_flag;
  state.play_position = (index + 1) % audio_output_buffer_count;
}

// Plays queued buffers in order while the device runs, and marks each one played.
[[noreturn]] void audio_output_device_thread() {
  output_state& state = *out;
  std::unique_lock lock{state.mutex};
  for (;;) {
    state.changed.wait(lock, [&] {
      const output_buffer& next = state.buffers[state.play_position];
      return state.player && !state.paused && next.queued && !(next.flags & played_flag);
    });
    const uint32_t index = state.play_position;
    state.playing = true;
    platform::sound_player& player = *state.player;
    lock.unlock();
    if (!player.play(state.buffers[index].data) && !state.paused) {
      ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE, "Error while writing waveout audio");
    }
    lock.lock();
    state.playing = false;
    windows_audio_output_callback(index);
    state.changed.notify_all();
  }
}

// Returns every queued buffer as played, as a device reset does, once the one being played is
// done.
void reset_device(std::unique_lock<std::mutex>& lock) {
  out->changed.wait(lock, [] { return !out->playing; });
  for (output_buffer& buffer : out->buffers) {
    if (buffer.queued) buffer.flags |= played_flag;
  }
}

void windows_audio_reclaim_buffers() {
  while (out->queued_count > 0) {
    output_buffer& buffer = out->buffers[out->reclaim_position];
    if (!(buffer.flags & played_flag)) return;
    buffer.fill = 0;
    buffer.queued = 0;
    out->reclaim_position = (out->reclaim_position + 1) % audio_output_buffer_count;
    --out->queued_count;
  }
}

void windows_audio_apply_gain(std::span<uint8_t> samples) {
  for (size_t i = 0; i + 4 <= samples.size(); i += 4) {
    const auto left = static_cast<int16_t>(load_le<uint16_t>(&samples[i]));
    const auto right = static_cast<int16_t>(load_le<uint16_t>(&samples[i + 2]));
    store_le<uint16_t>(&samples[i], static_cast<uint16_t>(audio_apply_gain(left, out->left_gain)));
    store_le<uint16_t>(&samples[i + 2],
                       static_cast<uint16_t>(audio_apply_gain(right, out->right_gain)));
  }
}

void queue_buffer(output_buffer& buffer) {
  windows_audio_apply_gain(buffer.data);
  const std::scoped_lock lock{out->mutex};
  buffer.flags = 0;
  buffer.queued = 1;
  out->changed.notify_all();
}

}  // namespace

platform::sound_route audio_sound_route() {
  platform::sound_route route;
  if (const auto folder = zuvo_util_get_registry_string("SoundFolder")) route.folder = *folder;
  if (const auto device = zuvo_util_get_registry_string("SoundDevice")) route.device = *device;
  return route;
}

double audio_gain_of_level(int32_t level) {
  const double decibels = std::min(static_cast<double>(level) / 65536, max_gain_db);
  return std::pow(10.0, decibels / 20);
}

int16_t audio_apply_gain(int16_t sample, double gain) {
  const double scaled = std::clamp(sample * gain + 0.5, double{INT16_MIN}, double{INT16_MAX});
  return static_cast<int16_t>(std::trunc(scaled));
}

eZUVO_ERR windows_audio_open() {
  if (out->opened) return ZUVO_SUCCESS;
  std::string refusal;
  auto player =
      platform::open_sound_player(audio_sound_route(), {.rate = 48000, .channels = 2}, &refusal);
  if (!player) {
    if (!refusal.empty()) {
      ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE, "windows_audio_open: %s", refusal.c_str());
    }
    return ZUVO_ERR_FAILURE;
  }
  {
    std::unique_lock lock{out->mutex};
    reset_device(lock);
    out->player = std::move(player);
    out->paused = false;
    out->play_position = 0;
    for (output_buffer& buffer : out->buffers) {
      buffer.fill = 0;
      buffer.queued = 0;
      buffer.flags = 0;
    }
    if (!std::exchange(out->device_thread_started, true)) {
      start_service_thread({.name = "audio_output_device", .entry = audio_output_device_thread});
    }
  }
  out->write_position = out->reclaim_position = 0;
  out->queued_count = 0;
  out->opened = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR windows_audio_write(byte_view bytes, uint32_t& taken) {
  taken = 0;
  if (!out->opened) return ZUVO_ERR_FAILURE;
  windows_audio_reclaim_buffers();
  const eZUVO_ERR result = out->queued_count == 0 ? ZUVO_ERR_UNDERRUN : ZUVO_SUCCESS;
  while (taken < bytes.size()) {
    output_buffer& buffer = out->buffers[out->write_position];
    if (buffer.queued) return ZUVO_ERR_PENDING;
    const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()) - taken,
                                              audio_output_buffer_bytes - buffer.fill);
    std::copy_n(bytes.begin() + taken, count, buffer.data.begin() + buffer.fill);
    buffer.fill += count;
    taken += count;
    if (buffer.fill < audio_output_buffer_bytes) break;
    queue_buffer(buffer);
    out->write_position = (out->write_position + 1) % audio_output_buffer_count;
    ++out->queued_count;
  }
  return result;
}

eZUVO_ERR windows_audio_close() {
  if (!out->opened) return ZUVO_SUCCESS;
  out->opened = false;
  {
    std::unique_lock lock{out->mutex};
    if (out->player) out->player->stop();
    reset_device(lock);
    out->player.reset();
  }
  windows_audio_reclaim_buffers();
  return ZUVO_SUCCESS;
}

eZUVO_ERR windows_audio_flush() {
  if (!out->opened) return ZUVO_ERR_FAILURE;
  {
    std::unique_lock lock{out->mutex};
    out->paused = true;
    reset_device(lock);
    windows_audio_reclaim_buffers();
    for (output_buffer& buffer : out->buffers) {
      buffer.queued = 0;
      buffer.flags = 0;
      buffer.fill = 0;
    }
    out->play_position = 0;
  }
  out->write_position = out->reclaim_position = 0;
  out->queued_count = 0;
  return ZUVO_SUCCESS;
}

eZUVO_ERR windows_audio_pause() {
  if (!out->opened) return ZUVO_ERR_FAILURE;
  {
    const std::scoped_lock lock{out->mutex};
    out->paused = true;
  }
  out->buffers[out->write_position].fill = 0;
  return ZUVO_SUCCESS;
}

eZUVO_ERR windows_audio_restart() {
  if (!out->opened) return ZUVO_ERR_FAILURE;
  const std::scoped_lock lock{out->mutex};
  out->paused = false;
  out->changed.notify_all();
  return ZUVO_SUCCESS;
}

eZUVO_ERR windows_audio_set_volume(std::span<const int32_t> levels) {
  ZUVO_LOG_INFO(HDAOIP, "windows_audio_set_volume: volume[0] = %d volume[1] = %d",
                !levels.empty() ? levels[0] : 0, levels.size() > 1 ? levels[1] : 0);
  if (!levels.empty()) out->left_gain = audio_gain_of_level(levels[0]);
  if (levels.size() >= 2) out->right_gain = audio_gain_of_level(levels[1]);
  ZUVO_LOG_INFO(HDAOIP, "windows_audio_set_volume: left gain = %lf rightgain = %lf", out->left_gain,
                out->right_gain);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
