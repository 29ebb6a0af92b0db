#include "testbed/host/window.h"

#include <SDL.h>

#include <atomic>
#include <string_view>

namespace zarko::testbed {
namespace {

constexpr int first_width = 800;
constexpr int first_height = 600;

// However many changes come, one event waits in SDL's queue.
std::atomic<bool> wake_is_queued = false;

// SDL falls back on these when there is no display.
bool shows_nothing(std::string_view driver) { return driver == "offscreen" || driver == "dummy"; }

}  // namespace

std::unique_ptr<host_window> host_window::open(const std::string& title, std::string& error) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  std::unique_ptr<host_window> window{new host_window};
  if (SDL_Init(SDL_INIT_VIDEO) == 0) {
    if (shows_nothing(SDL_GetCurrentVideoDriver()) && !SDL_getenv("SDL_VIDEODRIVER")) {
      error = "no display";
      return nullptr;
    }
    SDL_CreateWindowAndRenderer(first_width, first_height, SDL_WINDOW_RESIZABLE, &window->window_,
                                &window->renderer_);
  }
  if (!window->renderer_) {
    error = SDL_GetError();
    return nullptr;
  }
  SDL_SetWindowTitle(window->window_, title.c_str());
  return window;
}

host_window::~host_window() {
  if (renderer_) SDL_DestroyRenderer(renderer_);  // and its texture
  if (window_) SDL_DestroyWindow(window_);
  SDL_Quit();
}

void host_window::wake() {
  if (wake_is_queued.exchange(true)) return;
  SDL_Event event{.type = SDL_USEREVENT};
  SDL_PushEvent(&event);
}

bool host_window::serve(host_application& host, std::chrono::milliseconds limit) {
  bool stale = false;
  SDL_Event event;
  for (int got = SDL_WaitEventTimeout(&event, static_cast<int>(limit.count())); got;
       got = SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_QUIT: return false;
      case SDL_WINDOWEVENT: stale = true; break;
      default: break;
    }
  }
  wake_is_queued = false;
  host.inspect([&](const host_state& state) { stale |= take_screen(state); });
  if (stale) present();
  return true;
}

bool host_window::take_screen(const host_state& state) {
  const picture& screen = state.screen;
  if (state.updates == updates_shown_ || screen.pixels.empty()) return false;
  updates_shown_ = state.updates;

  const int width = static_cast<int>(screen.width);
  const int height = static_cast<int>(screen.height);
  if (screen.width != width_ || screen.height != height_) {
    width_ = screen.width;
    height_ = screen.height;
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 width, height);
    SDL_SetWindowSize(window_, width, height);
    SDL_RenderSetLogicalSize(renderer_, width, height);
  }
  SDL_UpdateTexture(texture_, nullptr, screen.pixels.data(),
                    width * static_cast<int>(sizeof(uint32_t)));
  return true;
}

void host_window::present() {
  SDL_RenderClear(renderer_);
  if (texture_) SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

}  // namespace zarko::testbed
