// Capture: six buffers that the device thread fills in turn, a ready ring of full ones for
// "windows_audio_input", and a renewal when the recorders change.
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "audio/device/waveform.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"

namespace zarko {
namespace {

constexpr uint32_t renew_period_ms = 3000;
constexpr uint32_t input_event_bit = 0x1;

struct input_buffer {
  std::array<uint8_t, audio_input_buffer_bytes> data{};
  std::atomic<uint32_t> recorded = 0;
  std::atomic<bool> prepared = false;
  std::atomic<uint32_t> done = 0;
};

struct input_state {
  std::atomic<bool> initialized = false;
  sZUVO_RTOS_MUTEX control = zuvo_rtos_mutex_create("audio input");  // start, stop and close
  sZUVO_RTOS_MUTEX consuming = zuvo_rtos_mutex_create("audio input data");
  std::atomic<bool> active = false;
  std::atomic<uint32_t> device_count = 0;
  std::atomic<bool> renew_requested = false;
  std::atomic<audio_input_data_cback> callback = nullptr;
  std::array<input_buffer, audio_input_buffer_count> buffers;

  // The device side: buffers given to the recorder, in order, under the mutex.
  std::mutex device_mutex;
  std::condition_variable device_changed;
  std::unique_ptr<platform::sound_recorder> recorder;
  std::array<uint32_t, audio_input_buffer_count> added{};
  uint32_t added_first = 0;
  uint32_t added_count = 0;
  bool capturing = false;
  bool recording = false;

  // Full buffers for the capture thread, under their own mutex.
  std::mutex ready_mutex;
  std::array<uint32_t, audio_input_buffer_count> ready{};
  uint32_t ready_write = 0;
  uint32_t ready_read = 0;
  uint32_t ready_count = 0;

  sZUVO_RTOS_EVENT input_event = zuvo_rtos_event_create("audio input");
  sZUVO_RTOS_EVENT renew_event = zuvo_rtos_event_create("audio input renew");
  rtos_timer_ptr timer;
};

immortal<input_state> in;

uint32_t device_count_now() { return platform::count_sound_recorders(audio_sound_route()); }

eZUVO_ERR windows_audio_input_set_event(uint32_t index) {
  {
    const std::scoped_lock lock{in->ready_mutex};
    in->ready[in->ready_write] = index;
    in->ready_write = (in->ready_write + 1) % audio_input_buffer_count;
    ++in->ready_count;
  }
  zuvo_rtos_event_set(in->input_event, input_event_bit);
  return ZUVO_SUCCESS;
}

// What the system does with a buffer that the recorder gives back, full or not.
void ProcessHeader(uint32_t index) {
  input_buffer& buffer = in->buffers[index];
  buffer.done = 1;
  uint32_t not_done = 0;
  for (const input_buffer& each : in->buffers) not_done += each.done ? 0 : 1;
  if (not_done <= 1 && in->active) {
    ZUVO_LOG_CRITICAL(HDAOIP, ZUVO_ERR_FAILURE,
                      "ProcessHeader: Available buffers (%d left) for input audio is low!",
                      not_done);
  }
  if (buffer.recorded == buffer.data.size()) {
    if (windows_audio_input_set_event(index)) {
      ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE,
                     "ProcessHeader: windows_audio_input_set_event() failed");
    }
    return;
  }
  if (!in->active) {
    ZUVO_LOG_DETAIL(HDAOIP, "ProcessHeader: Buffer(%d) being returned for closing audio input...",
                    index);
  } else if (not_done == 0) {
    in->renew_requested = true;
  }
}

// What the recorder says of a buffer that it gives back.
void windows_audio_input_callback(uint32_t index) { ProcessHeader(index); }

// Records into the buffers given to it, in order, while capture runs.
[[noreturn]] void audio_input_device_thread() {
  std::unique_lock lock{in->device_mutex};
  for (;;) {
    in->device_changed.wait(lock, [] { return in->capturing && in->added_count > 0; });
    const uint32_t index = in->added[in->added_first];
    in->added_first = (in->added_first + 1) % audio_input_buffer_count;
    --in->added_count;
    in->recording = true;
    platform::sound_recorder& recorder = *in->recorder;
    lock.unlock();
    input_buffer& buffer = in->buffers[index];
    const bool full = recorder.record(buffer.data);
    lock.lock();
    in->recording = false;
    buffer.recorded = full && in->capturing ? static_cast<uint32_t>(buffer.data.size()) : 0;
    if (!full && in->capturing) in->capturing = false;  // the recorder has gone
    in->device_changed.notify_all();
    lock.unlock();
    windows_audio_input_callback(index);
    lock.lock();
  }
}

void add_buffer(uint32_t index) {
  const std::scoped_lock lock{in->device_mutex};
  in->added[(in->added_first + in->added_count) % audio_input_buffer_count] = index;
  ++in->added_count;
  in->device_changed.notify_all();
}

// Stops recording and gives back every buffer still with the recorder, partly filled.
void reset_recorder() {
  std::array<uint32_t, audio_input_buffer_count> returned{};
  uint32_t count = 0;
  {
    std::unique_lock lock{in->device_mutex};
    in->capturing = false;
    if (in->recorder) in->recorder->stop();
    in->device_changed.wait(lock, [] { return !in->recording; });
    for (; in->added_count > 0; --in->added_count) {
      returned[count++] = in->added[in->added_first];
      in->added_first = (in->added_first + 1) % audio_input_buffer_count;
    }
    in->recorder.reset();
  }
  for (uint32_t i = 0; i < count; ++i) {
    in->buffers[returned[i]].recorded = 0;
    windows_audio_input_callback(returned[i]);
  }
}

eZUVO_ERR start_locked();
eZUVO_ERR stop_locked();

// A block taken from the ready ring whose buffer a stop released meanwhile is not passed on.
void windows_audio_input_thread_entry() {
  for (;;) {
    event_take(in->input_event, input_event_bit);
    for (;;) {
      uint32_t position = 0;
      uint32_t index = 0;
      {
        const std::scoped_lock lock{in->ready_mutex};
        if (in->ready_count == 0) break;
        position = in->ready_read;
        index = in->ready[position];
        in->ready_read = (in->ready_read + 1) % audio_input_buffer_count;
        --in->ready_count;
      }
      input_buffer& buffer = in->buffers[index];
      const std::scoped_lock lock{in->consuming};
      const audio_input_data_cback callback = in->callback;
      if (buffer.prepared && callback &&
          callback(std::span{buffer.data}.first(buffer.recorded), position)) {
        ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE,
                       "windows_audio_input_thread_entry: audio_input_data_callback_fn() failed");
      }
      buffer.done = 0;
      if (buffer.prepared && in->active) add_buffer(index);
    }
  }
}

void windows_audio_input_renew_thread_entry() {
  for (;;) {
    event_take(in->renew_event, input_event_bit);
    windows_audio_input_renew();
  }
}

void windows_audio_input_timer_cback() {
  const uint32_t now = device_count_now();
  if (now == 0) {
    ZUVO_LOG_DETAIL(HDAOIP, "windows_audio_input_timer_cback: No audio input device detected.");
  }
  if (!in->renew_requested && now == in->device_count) return;
  ZUVO_LOG_DETAIL(HDAOIP,
                  "windows_audio_input_timer_cback: new num_dev(%d) vs old num_audio_input_dev(%d)",
                  now, in->device_count.load());
  zuvo_rtos_event_set(in->renew_event, input_event_bit);
  in->renew_requested = false;
  in->device_count = now;
}

// Everything that a failed start must undo.
void release_buffers() {
  reset_recorder();
  const std::scoped_lock lock{in->consuming};
  for (input_buffer& buffer : in->buffers) {
    buffer.prepared = false;
    buffer.recorded = 0;
    buffer.done = 0;
  }
  const std::scoped_lock ready_lock{in->ready_mutex};
  in->ready_write = in->ready_read = 0;
  in->ready_count = 0;
}

eZUVO_ERR start_locked() {
  if (!in->initialized) {
    ZUVO_LOG_CRITICAL(HDAOIP, ZUVO_ERR_NOT_READY,
                      "windows_audio_input_start: Audio input is not initialized");
    return ZUVO_ERR_NOT_READY;
  }
  if (in->active) {
    ZUVO_LOG_DETAIL(
        HDAOIP,
        "windows_audio_input_start: Audio input is already active. Ignoring duplicate FCC message...");
    return ZUVO_SUCCESS;
  }
  in->active = true;
  const platform::sound_route route = audio_sound_route();
  in->device_count = platform::count_sound_recorders(route);
  if (in->device_count == 0) {
    ZUVO_LOG_CRITICAL(
        HDAOIP, ZUVO_ERR_FAILURE,
        "windows_audio_input_start: No audio input device detected. Cannot start audio input...");
    in->active = false;
    return ZUVO_SUCCESS;
  }
  ZUVO_LOG_INFO(HDAOIP, "Audio Input Device ID (dev%u): %s", 0u,
                route.folder.empty() ? route.device.c_str() : route.folder.c_str());
  std::string refusal;
  auto recorder = platform::open_sound_recorder(route, {.rate = 48000, .channels = 1}, &refusal);
  if (!recorder) {
    if (!refusal.empty()) {
      ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE, "windows_audio_input_start: %s", refusal.c_str());
    }
    ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE, "windows_audio_input_init: waveInOpen() failed");
    in->active = false;
    return ZUVO_ERR_FAILURE;
  }
  // A new start begins with empty rings, whatever the last one left.
  release_buffers();
  for (uint32_t i = 0; i < audio_input_buffer_count; ++i) {
    in->buffers[i].prepared = true;
    add_buffer(i);
  }
  {
    const std::scoped_lock lock{in->device_mutex};
    in->recorder = std::move(recorder);
    in->capturing = true;
    in->device_changed.notify_all();
  }
  zuvo_rtos_timer_activate(*in->timer);
  return ZUVO_SUCCESS;
}

}  // namespace

eZUVO_ERR windows_audio_input_init() {
  if (in->initialized) return ZUVO_SUCCESS;
  zuvo_rtos_thread_create({.name = "windows_audio_input",
                           .priority = 0,
                           .stack_size = 2048,
                           .entry = windows_audio_input_thread_entry});
  zuvo_rtos_thread_create({.name = "windows_audio_input_renew",
                           .priority = 0,
                           .stack_size = 2048,
                           .entry = windows_audio_input_renew_thread_entry});
  in->timer = zuvo_rtos_timer_create({.name = "windows_audio_input_timer",
                                      .callback = windows_audio_input_timer_cback,
                                      .initial_ms = renew_period_ms,
                                      .reschedule_ms = renew_period_ms});
  start_service_thread({.name = "audio_input_device", .entry = audio_input_device_thread});
  in->initialized = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR windows_audio_input_register_data_callback(audio_input_data_cback callback) {
  in->callback = callback;
  return ZUVO_SUCCESS;
}

eZUVO_ERR windows_audio_input_start() {
  const std::scoped_lock lock{in->control};
  return start_locked();
}

void windows_audio_input_renew() {
  const std::scoped_lock lock{in->control};
  // Stopped since the renewal was asked for: it must not bring the microphone back.
  if (!in->active) return;
  if (stop_locked()) {
    ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE,
                   "windows_audio_input_renew_thread_entry: windows_audio_input_close() failed");
  }
  if (start_locked()) {
    ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE,
                   "windows_audio_input_renew_thread_entry: windows_audio_input_start() failed");
  }
}

namespace {

eZUVO_ERR stop_locked() {
  if (!in->initialized) {
    ZUVO_LOG_CRITICAL(HDAOIP, ZUVO_ERR_NOT_READY,
                      "windows_audio_input_stop: Audio input is not initialized");
    return ZUVO_ERR_NOT_READY;
  }
  if (!in->active) {
    ZUVO_LOG_DETAIL(
        HDAOIP,
        "windows_audio_input_stop: Audio input already inactive. Ignoring duplicate FCC message");
    return ZUVO_SUCCESS;
  }
  in->active = false;
  release_buffers();
  return ZUVO_SUCCESS;
}

}  // namespace

eZUVO_ERR windows_audio_input_stop() {
  const std::scoped_lock lock{in->control};
  return stop_locked();
}

eZUVO_ERR windows_audio_input_close() {
  ZUVO_LOG_INFO(HDAOIP, "windows_audio_input_close: Closing the Audio input...");
  if (!in->initialized) {
    ZUVO_LOG_CRITICAL(HDAOIP, ZUVO_ERR_NOT_READY,
                      "windows_audio_input_close: Audio input is not initialized");
    return ZUVO_ERR_NOT_READY;
  }
  const std::scoped_lock lock{in->control};
  if (!in->active) return ZUVO_SUCCESS;
  if (stop_locked()) {
    ZUVO_LOG_ERROR(HDAOIP, ZUVO_ERR_FAILURE,
                   "windows_audio_input_close: windows_audio_input_stop() failed");
  }
  zuvo_rtos_timer_deactivate(*in->timer);
  return ZUVO_SUCCESS;
}

eZUVO_ERR windows_audio_check_input_device() {
  if (device_count_now() > 0) return ZUVO_SUCCESS;
  ZUVO_LOG_ERROR(
      HDAOIP, ZUVO_ERR_FAILURE,
      "windows_audio_check_input_device: No available input device. Please check error code (%d) for reason",
      0);
  return ZUVO_ERR_FAILURE;
}

uint32_t windows_audio_input_free_buffers() {
  uint32_t free = 0;
  for (const input_buffer& buffer : in->buffers) free += buffer.done ? 0 : 1;
  return free;
}

}  // namespace zarko
