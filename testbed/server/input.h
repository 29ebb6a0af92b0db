// The server's keyboard, mouse and pointer: it hears the client's input through the KMP manager's
// callbacks, and sends back what a server's desktop would, pointer shapes and keyboard state.
//
//   const auto input = std::make_shared<remote_input>(screen);
//   test_server server{{.parts = {screen, input}}};
//   input->wait_for_events(2);            // {"key 0x1e down", "key 0x1e up"}
//   input->send_pointer_shape(arrow);
//
// When the input channel opens it sends the keyboard's locks and repeat rate, and then its pointer,
// so a client that has heard the keyboard state knows that the server takes input. With a desktop,
// typing and clicking leave marks on it. Any thread may call; one mutex guards what it has heard.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input/kmp/records.h"
#include "runtime/status.h"
#include "testbed/server/desktop.h"
#include "testbed/server/server.h"

namespace zarko::testbed {

// A shape with its own bytes.
struct pointer_shape {
  sZUVO_KMP_PTR_SHAPE outline;  // its data is ignored
  std::vector<uint8_t> data;
};

// A 32 by 32 alpha shape: a ring of the colour around a transparent middle, its hot spot at the
// centre, inside a transparent border of `border` pixels.
pointer_shape ring_pointer(uint32_t colour, uint8_t border = 4);

inline constexpr uint8_t first_locks = kmp_lock_num | kmp_lock_caps;
inline constexpr uint16_t first_repeat_interval_ms = 10;  // below what a client takes
inline constexpr uint16_t first_repeat_delay_ms = 100;

class remote_input final : public server_part {
 public:
  explicit remote_input(std::shared_ptr<desktop> screen = nullptr);

  // What has come from the client, a line each, in order: "key 0x1e down", "key 0x41 unicode up",
  // "mouse 10,20 buttons 0x1 absolute", "touch 2 points 5:100,200", "locale 0x409 0x409",
  // "locales 2 0x409/0x409 0x407/0x407".
  std::vector<std::string> events() const;
  // The keys pressed so far. Each has left its mark on the desktop by the time it is counted.
  uint32_t keys_pressed() const { return keys_pressed_; }
  // Whether there came to be at least that many.
  bool wait_for_events(size_t count, std::chrono::milliseconds limit = test_server::default_limit);
  // The events taken out, at least `count` of them if they come in time.
  std::vector<std::string> take_events(
      size_t count, std::chrono::milliseconds limit = test_server::default_limit);
  // The same, with the time at which each came to the KMP manager's callback.
  struct timed_event {
    std::string text;
    std::chrono::steady_clock::time_point heard_at;
  };
  std::vector<timed_event> take_timed_events(
      size_t count, std::chrono::milliseconds limit = test_server::default_limit);

  // The host role's calls, for the session's PRI.
  eZUVO_ERR send_pointer_shape(const pointer_shape& shape, bool force = false);
  eZUVO_ERR set_pointer_visibility(bool visible);
  eZUVO_ERR set_pointer_location(uint32_t x, uint32_t y);  // in 1/65535 of the desktop
  eZUVO_ERR update_kbd_locks(uint8_t locks);
  eZUVO_ERR update_kbd_rate(uint16_t interval_ms, uint16_t delay_ms);

  // ---- server_part
  void started() override;

 private:
  void heard(std::string event);
  void mark_key(bool down);
  void mark_click(const sZUVO_KMP_MOUSE_EVENT& mouse);
  void input_channel_opened();

  const std::shared_ptr<desktop> screen_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::chrono::steady_clock::time_point> heard_at_;  // of each event
  std::atomic<uint32_t> keys_pressed_ = 0;  // written only on the KMP manager's thread
  uint8_t last_buttons_ = 0;
};

}  // namespace zarko::testbed
