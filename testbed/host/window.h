// An SDL2 window that shows a host application's screen and pointer, and hands the plug-in what the
// user does in it: keys, as PS/2 scan codes, and the mouse, in the screen's pixels. It belongs to
// the program's main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "testbed/host/host.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Cursor;
union SDL_Event;

namespace zarko::testbed {

class host_window {
 public:
  // Null when there is no display to open it on.
  static std::unique_ptr<host_window> open(const std::string& title, std::string& error);
  host_window(const host_window&) = delete;
  host_window& operator=(const host_window&) = delete;
  ~host_window();

  // Cuts short the wait in serve. Any thread; this is for host_options::on_change.
  static void wake();

  // Waits that long at most for something to happen, and brings the window up to date. False once
  // the user has closed it.
  bool serve(host_application& host, std::chrono::milliseconds limit);

  // The screen with the pointer drawn where it last was in the window, if it was.
  picture screen_with_pointer(const host_state& state) const;

 private:
  host_window() = default;

  // Whether there was a new picture to take.
  bool take_screen(const host_state& state);
  void take_cursor(const host_state& state);
  void present();
  void hand_on(host_application& host, const SDL_Event& event);

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  uint32_t width_ = 0;  // of the texture
  uint32_t height_ = 0;
  uint64_t updates_shown_ = 0;

  SDL_Cursor* cursor_ = nullptr;
  uint64_t cursor_shapes_shown_ = 0;
  bool cursor_visible_ = true;
  std::optional<std::pair<int32_t, int32_t>> pointer_;  // in the screen's pixels
  uint32_t buttons_ = 0;
};

}  // namespace zarko::testbed
