// An SDL2 window that shows a host application's screen. It belongs to the program's main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "testbed/host/host.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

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

 private:
  host_window() = default;

  // Whether there was a new picture to take.
  bool take_screen(const host_state& state);
  void present();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  uint32_t width_ = 0;  // of the texture
  uint32_t height_ = 0;
  uint64_t updates_shown_ = 0;
};

}  // namespace zarko::testbed
