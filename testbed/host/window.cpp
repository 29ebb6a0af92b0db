/*
 * One loop on the main thread joins the user, the host and the SDL window. serve waits for SDL
 * events and passes keys and mouse actions through hand_on to the plug-in. It then reads the
 * host's state under its lock, uploading a changed picture and setting a changed cursor, and
 * redraws after that. Counters remembered from the last pass tell what is new. wake, called on
 * other threads, touches no window state: it queues an event that ends the wait.
 */
#include "testbed/host/window.h"

#include <SDL.h>

#include <atomic>
#include <iterator>
#include <string_view>

namespace zarko::testbed {
namespace {

// The size until the first picture comes; take_screen then fits the window to it.
constexpr int first_width = 800;
constexpr int first_height = 600;

// However many changes come, one event waits in SDL's queue.
std::atomic<bool> wake_is_queued = false;

// SDL falls back on these when there is no display.
bool shows_nothing(std::string_view driver) { return driver == "offscreen" || driver == "dummy"; }

// SDL's scan codes are USB usages; the plug-in takes PS/2 scan codes of set 1. These are the keys
// that need no E0 prefix: letters, digits, the punctuation and editing keys, F1 to F12.
constexpr uint8_t first_usage = SDL_SCANCODE_A;
// Indexed by usage minus first_usage, so an entry left out or moved would shift the keys after it.
constexpr uint8_t ps2_codes[] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26,  // A to L
    0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D,  // M to X
    0x15, 0x2C, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,  // Y, Z, 1 to 0
    0x1C, 0x01, 0x0E, 0x0F, 0x39, 0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x2B, 0x27,  // Enter to ;
    0x28, 0x29, 0x33, 0x34, 0x35, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,  // ' to F6
    0x41, 0x42, 0x43, 0x44, 0x57, 0x58,                                      // F7 to F12
};
constexpr std::pair<SDL_Scancode, uint16_t> modifier_codes[] = {{SDL_SCANCODE_LCTRL, 0x1D},
                                                                {SDL_SCANCODE_LSHIFT, 0x2A},
                                                                {SDL_SCANCODE_LALT, 0x38},
                                                                {SDL_SCANCODE_RSHIFT, 0x36}};

// The digit 1 is usage 30, so index 26, which gives 0x02. A key in neither table gives nothing,
// and hand_on drops it.
std::optional<uint16_t> ps2_code(SDL_Scancode key) {
  const size_t index = size_t(key) - first_usage;
  if (key >= first_usage && index < std::size(ps2_codes)) return ps2_codes[index];
  for (const auto& [modifier, code] : modifier_codes) {
    if (modifier == key) return code;
  }
  return std::nullopt;
}

// SDL's buttons 1 to 5, in the plug-in's order: left, right, middle, then the two side ones.
constexpr int button_index[] = {0, 0, 2, 1, 3, 4};

// ARGB pixels of a shape; a colour shape's inverted pixels come out black.
std::vector<uint32_t> argb_pixels(const cursor_shape& shape) {
  if (shape.type == ZUVO_RMQ_CURSOR_ALPHA) return shape.pixels;
  std::vector<uint32_t> pixels;
  const auto bit = [&](const std::vector<uint8_t>& mask, uint32_t x, uint32_t y) {
    // Mask rows are padded to whole 32-bit words: 33 pixels take 8 bytes, not 5.
    const size_t row = (shape.width + 31) / 32 * 4;
    const size_t at = y * row + x / 8;
    // The leftmost pixel is the highest bit: x = 10 is bit 5 of the row's second byte. Bits past
    // the end of a short mask read as 0.
    return at < mask.size() && (mask[at] >> (7 - x % 8)) & 1;
  };
  const bool one_bit = shape.and_bits_per_pixel == 1 && shape.xor_bits_per_pixel == 1;
  for (uint32_t y = 0; y < shape.height; ++y) {
    for (uint32_t x = 0; x < shape.width; ++x) {
      const bool and_bit = bit(shape.and_mask, x, y);
      const bool xor_bit = one_bit && bit(shape.xor_mask, x, y);
      // AND 1 with XOR 0 is transparent, AND 0 with XOR 1 is white, and the other two pairs are
      // opaque black.
      pixels.push_back(and_bit && !xor_bit ? 0 : !and_bit && xor_bit ? 0xFFFFFFFF : 0xFF000000);
    }
  }
  return pixels;
}

}  // namespace

std::unique_ptr<host_window> host_window::open(const std::string& title, std::string& error) {
  // Must precede SDL_Init, which would otherwise put in its own handlers for SIGINT and SIGTERM
  // and turn them into quit events.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Made before SDL starts, so that an early return below runs the destructor, which releases what
  // exists and calls SDL_Quit.
  std::unique_ptr<host_window> window{new host_window};
  if (SDL_Init(SDL_INIT_VIDEO) == 0) {
    // Such a driver is accepted if SDL_VIDEODRIVER is set, since it may then have been asked for.
    if (shows_nothing(SDL_GetCurrentVideoDriver()) && !SDL_getenv("SDL_VIDEODRIVER")) {
      error = "no display";
      return nullptr;
    }
    SDL_CreateWindowAndRenderer(first_width, first_height, SDL_WINDOW_RESIZABLE, &window->window_,
                                &window->renderer_);
  }
  // Still null if SDL_Init failed or if the window or renderer could not be made, so one test
  // covers all three.
  if (!window->renderer_) {
    error = SDL_GetError();
    return nullptr;
  }
  SDL_SetWindowTitle(window->window_, title.c_str());
  return window;
}

host_window::~host_window() {
  if (cursor_) SDL_FreeCursor(cursor_);
  if (renderer_) SDL_DestroyRenderer(renderer_);  // and its texture
  if (window_) SDL_DestroyWindow(window_);
  SDL_Quit();
}

void host_window::wake() {
  // The exchange gives the earlier value, so of several calls between two passes of serve, just
  // the first queues an event.
  if (wake_is_queued.exchange(true)) return;
  SDL_Event event{.type = SDL_USEREVENT};
  SDL_PushEvent(&event);
}

bool host_window::serve(host_application& host, std::chrono::milliseconds limit) {
  bool stale = false;
  SDL_Event event;
  // Only the first call waits. The rest drain the queue, so a burst of events ends in one redraw.
  for (int got = SDL_WaitEventTimeout(&event, static_cast<int>(limit.count())); got;
       got = SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_QUIT: return false;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) pointer_.reset();
        // The window may have been uncovered or resized, which needs a redraw even without a new
        // picture.
        stale = true;
        break;
      default: hand_on(host, event); break;
    }
  }
  // Cleared before the state is read. A change made after the reading then queues a new event;
  // cleared later, the flag could swallow that event and leave the change unseen until something
  // else happened.
  wake_is_queued = false;
  host.inspect([&](const host_state& state) {
    stale |= take_screen(state);
    // Does not make the window stale, as SDL shows the cursor apart from the rendered picture.
    take_cursor(state);
  });
  if (stale) present();
  return true;
}

void host_window::hand_on(host_application& host, const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const std::optional<uint16_t> code = ps2_code(event.key.keysym.scancode);
      if (!code) return;
      const sZUVO_RMQ_KEY_EVENT key{*code, int8_t(event.type == SDL_KEYDOWN ? 1 : 0)};
      // call returns once the operation has run on the host thread, so the pointer to this local
      // stays valid throughout.
      return host.call(&sZUVO_RMQ_PLUGIN_API::DASendKeyEvent, &key);
    }
    case SDL_MOUSEMOTION: pointer_ = {event.motion.x, event.motion.y}; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // SDL counts buttons from 1, so entry 0 is a filler. The right button, SDL's 3, becomes
      // index 1 and so bit value 2.
      if (event.button.button >= std::size(button_index)) return;
      const uint32_t bit = 1u << button_index[event.button.button];
      buttons_ = event.type == SDL_MOUSEBUTTONDOWN ? buttons_ | bit : buttons_ & ~bit;
      pointer_ = {event.button.x, event.button.y};
      break;
    }
    case SDL_MOUSEWHEEL: break;
    default: return;
  }
  // A wheel event sets no position of its own; with the pointer outside the window there is none
  // to send.
  if (!pointer_) return;
  sZUVO_RMQ_MOUSE_EVENT mouse{.x = pointer_->first, .y = pointer_->second, .absolute = 1};
  // One notch towards the user, -1, becomes -120 and travels as 65416 in 16 bits.
  if (event.type == SDL_MOUSEWHEEL) mouse.wheel = static_cast<uint16_t>(event.wheel.y * 120);
  // Each mouse event carries the state of all buttons, hence buttons_ is kept between events.
  for (size_t button = 0; button < ZUVO_RMQ_MOUSE_BUTTONS; ++button) {
    mouse.buttons[button] = (buttons_ >> button) & 1;
  }
  host.call(&sZUVO_RMQ_PLUGIN_API::DASendMouseEvent, &mouse);
}

void host_window::take_cursor(const host_state& state) {
  if (state.cursor_visible != cursor_visible_) {
    cursor_visible_ = state.cursor_visible;
    SDL_ShowCursor(cursor_visible_ ? SDL_ENABLE : SDL_DISABLE);
  }
  if (state.cursor_shapes == cursor_shapes_shown_ || state.cursor.width == 0) return;
  // Noted before the cursor is built, so a shape that SDL refuses is not tried again on each pass
  // and the previous cursor stays.
  cursor_shapes_shown_ = state.cursor_shapes;
  std::vector<uint32_t> pixels = argb_pixels(state.cursor);
  const int width = static_cast<int>(state.cursor.width);
  const int height = static_cast<int>(state.cursor.height);
  // The surface borrows the pixels without copying them, so the vector must outlive it.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), width, height, 32,
                                                            width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return;
  SDL_Cursor* cursor = SDL_CreateColorCursor(surface, static_cast<int>(state.cursor.hot_x),
                                             static_cast<int>(state.cursor.hot_y));
  SDL_FreeSurface(surface);
  if (!cursor) return;
  // The new cursor goes in before the old one is freed, because freeing the active cursor makes
  // SDL fall back to its default.
  SDL_SetCursor(cursor);
  if (cursor_) SDL_FreeCursor(cursor_);
  cursor_ = cursor;
}

picture host_window::screen_with_pointer(const host_state& state) const {
  picture screen = state.screen;
  if (!pointer_ || !state.cursor_visible || state.cursor.width == 0) return screen;
  const std::vector<uint32_t> pixels = argb_pixels(state.cursor);
  for (uint32_t y = 0; y < state.cursor.height; ++y) {
    for (uint32_t x = 0; x < state.cursor.width; ++x) {
      // Signed 64-bit, since the shape may reach past the left or top edge: pointer 3 with hot
      // spot 5 starts at -2, and that column is skipped.
      const int64_t at_x = int64_t{pointer_->first} + x - state.cursor.hot_x;
      const int64_t at_y = int64_t{pointer_->second} + y - state.cursor.hot_y;
      const uint32_t pixel = pixels[size_t{y} * state.cursor.width + x];
      if (at_x < 0 || at_y < 0 || at_x >= screen.width || at_y >= screen.height) continue;
      // No blending: a pixel at least half opaque replaces the screen's, without its alpha byte,
      // and others leave it alone.
      if (pixel >> 24 >= 0x80) screen.at(uint32_t(at_x), uint32_t(at_y)) = pixel & 0xFFFFFF;
    }
  }
  return screen;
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
    // SDL then scales the picture to the window and reports mouse positions in picture pixels,
    // which keeps pointer_ right after the user resizes the window.
    SDL_RenderSetLogicalSize(renderer_, width, height);
  }
  SDL_UpdateTexture(texture_, nullptr, screen.pixels.data(),
                    width * static_cast<int>(sizeof(uint32_t)));
  return true;
}

void host_window::present() {
  // The back buffer's content is not kept after a present, so the whole frame is drawn anew.
  SDL_RenderClear(renderer_);
  if (texture_) SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

}  // namespace zarko::testbed
