#include "plugin/playback.h"

#include <fstream>
#include <sstream>

#include "mgmt/session/session_manager.h"
#include "mgmt/session_event.h"
#include "platform/user_interface.h"
#include "plugin/context.h"
#include "plugin/input.h"
#include "runtime/rtos/thread.h"
#include "runtime/util/product_key.h"

namespace zarko::plugin {
namespace {

constexpr const char* recording_name = "zarko.rec";  // in the current folder
constexpr uint32_t pause_ms = 5000;                  // before the first record and after the last

constexpr uint8_t record_mouse = 0;
constexpr uint8_t record_key = 1;
constexpr uint8_t record_datum = 'd';

std::atomic<bool> playback_mode = false;

sZUVO_RMQ_MOUSE_EVENT read_mouse(byte_reader& in) {
  sZUVO_RMQ_MOUSE_EVENT event{in.i32_le(), in.i32_le(), in.i32_le(), in.i32_le(), in.u16_le()};
  in.skip(2);
  for (uint32_t& button : event.buttons) button = in.u32_le();
  in.skip(1);
  event.absolute = in.u8();
  in.skip(2);
  return event;
}

sZUVO_RMQ_KEY_EVENT read_key(byte_reader& in) {
  const sZUVO_RMQ_KEY_EVENT event{in.u16_le(), static_cast<int8_t>(in.u8())};
  in.skip(1);
  return event;
}

void playback_thread() {
  zuvo_rtos_thread_sleep(pause_ms);
  std::ifstream file{recording_name, std::ios::binary};
  if (!file) return;
  std::ostringstream recording;
  recording << file.rdbuf();

  for (const auto& [delay_ms, input] : parse_recording(bytes_of(recording.view()))) {
    zuvo_rtos_thread_sleep(delay_ms);
    if (!context.running) return;
    if (const auto* mouse = std::get_if<sZUVO_RMQ_MOUSE_EVENT>(&input))
      DASendMouseEvent(nullptr, mouse);
    if (const auto* key = std::get_if<sZUVO_RMQ_KEY_EVENT>(&input)) DASendKeyEvent(nullptr, key);
  }
  zuvo_rtos_thread_sleep(pause_ms);
  zuvo_mgmt_sess_reset(session_pri, ZUVO_DISCONNECT_CAUSE_NONE);
}

}  // namespace

std::vector<playback_step> parse_recording(byte_view file) {
  std::vector<playback_step> steps;
  uint32_t previous_ms = 0;
  for (byte_reader in{file};;) {
    const uint32_t time_ms = in.u32_le();
    const uint8_t type = in.u8();
    playback_step step;
    if (type != record_datum && time_ms > previous_ms) step.delay_ms = time_ms - previous_ms;
    if (type == record_mouse) step.input = read_mouse(in);
    if (type == record_key) step.input = read_key(in);
    if (in.overran()) return steps;
    steps.push_back(step);
    previous_ms = time_ms;
  }
}

void offer_playback() {
  if (zuvo_util_get_registry_dword("AutoPlayback", 0) == 0) return;
  if (platform::message_box("Zentrivo", "Automatic Playback Mode (testing only)") !=
      platform::message_box_answer::ok)
    return;
  playback_mode = true;
  start_service_thread({.name = "playback", .entry = playback_thread});
}

bool in_playback_mode() { return playback_mode; }

}  // namespace zarko::plugin
