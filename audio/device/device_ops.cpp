#include "audio/device/device_ops.h"

#include <atomic>
#include <mutex>

#include "audio/device/waveform.h"

namespace zarko {
namespace {

constexpr sZUVO_AUDIO_DEVICE_OPS waveform_ops{
    .write = windows_audio_write,
    .open = windows_audio_open,
    .close = windows_audio_close,
    .flush = windows_audio_flush,
    .pause = windows_audio_pause,
    .restart = windows_audio_restart,
    .set_volume = windows_audio_set_volume,
    .input_init = windows_audio_input_init,
    .input_start = windows_audio_input_start,
    .input_stop = windows_audio_input_stop,
    .input_close = windows_audio_input_close,
    .input_register_data_callback = windows_audio_input_register_data_callback,
};

std::atomic<const sZUVO_AUDIO_DEVICE_OPS*> bound{nullptr};

const sZUVO_AUDIO_DEVICE_OPS& ops() {
  zuvo_audio_dev_bind_ops();
  return *bound.load();
}

}  // namespace

void zuvo_audio_dev_bind_ops() {
  static std::once_flag once;
  std::call_once(once, [] { bound = &waveform_ops; });
}

eZUVO_ERR zuvo_audio_dev_write(byte_view bytes, uint32_t& taken) {
  return ops().write(bytes, taken);
}
eZUVO_ERR zuvo_audio_dev_open() { return ops().open(); }
eZUVO_ERR zuvo_audio_dev_close() {
  const sZUVO_AUDIO_DEVICE_OPS* table = bound;
  return table ? table->close() : ZUVO_ERR_NULL_POINTER;
}
eZUVO_ERR zuvo_audio_dev_flush() { return ops().flush(); }
eZUVO_ERR zuvo_audio_dev_pause() { return ops().pause(); }
eZUVO_ERR zuvo_audio_dev_restart() { return ops().restart(); }
eZUVO_ERR zuvo_audio_dev_set_volume(std::span<const int32_t> levels) {
  return ops().set_volume(levels);
}
eZUVO_ERR zuvo_audio_dev_input_init() { return ops().input_init(); }
eZUVO_ERR zuvo_audio_dev_input_start() { return ops().input_start(); }
eZUVO_ERR zuvo_audio_dev_input_stop() { return ops().input_stop(); }
eZUVO_ERR zuvo_audio_dev_input_close() {
  const sZUVO_AUDIO_DEVICE_OPS* table = bound;
  return table ? table->input_close() : ZUVO_ERR_NULL_POINTER;
}
eZUVO_ERR zuvo_audio_dev_input_register_data_callback(audio_input_data_cback callback) {
  return ops().input_register_data_callback(callback);
}

}  // namespace zarko
