#include "plugin/display.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "plugin/context.h"
#include "plugin/host_thread.h"
#include "runtime/event_log.h"

namespace zarko {
namespace plugin {
namespace {

constexpr uint32_t bytes_per_pixel = 4;
constexpr uint32_t opaque_black = 0xFF000000;

// Host thread.
frame_view frame;
sZUVO_RMQ_FRAMEBUFFER_FORMAT format;
bool has_updated = false;

std::atomic<bool> has_frame = false;
std::atomic<const overlay_icon*> overlay = nullptr;

constexpr sZUVO_RMQ_FRAMEBUFFER_FORMAT format_of(uint32_t width, uint32_t height) {
  return {.width = width,
          .height = height,
          .depth = 24,
          .bits_per_pixel = 8 * bytes_per_pixel,
          .bytes_per_line = width * bytes_per_pixel,
          .pixel_type = 2,
          .red_mask = 0x00FF0000,
          .green_mask = 0x0000FF00,
          .blue_mask = 0x000000FF,
          .refresh_rate = 60};
}

int32_t coordinate(uint64_t value) {
  return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

void UpdateDisplayThunk(const sZUVO_RMQ_RECT& changed) {
  const sZUVO_RMQ_RECT area = intersection(changed, frame.bounds());
  if (area.left >= area.right || area.top >= area.bottom) return;
  if (!std::exchange(has_updated, true))
    ZUVO_LOG_INFO(CLIENT, "UpdateDisplayThunk: First display update in session.");

  struct blend {  // undone even if the host throws
    std::vector<covered_pixel> covered;
    ~blend() { overlay_restore(covered); }
  } blended;
  if (const overlay_icon* icon = overlay) blended.covered = overlay_composite(frame, area, *icon);
  call_host(context.host.update, context.self, area.left, area.top, area.right, area.bottom);
  call_host(context.host.updateDone, context.self);
}

void notify_topology(const display_rectangles& displays) {
  sZUVO_RMQ_RECT in_use[ZUVO_RMQ_MAX_DISPLAYS]{};
  uint32_t count = 0;
  for (const display_rectangle& display : displays) {
    if (display.left == 0 && display.right == 0) continue;
    ZUVO_LOG_INFO(CLIENT, "notifyDisplayTopology:display %d Rect left-%d,right-%d,top-%d,bottom-%d",
                  count, display.left, display.right, display.top, display.bottom);
    in_use[count++] = {coordinate(display.left), coordinate(display.top), coordinate(display.right),
                       coordinate(display.bottom)};
  }
  call_host(context.host.notifyDisplayTopology, in_use, count);
}

// Sets `given` as soon as the host has given a buffer, since the old one may be gone from then on.
void DAInitializeFramebuffer(uint32_t width, uint32_t height, const display_rectangles& displays,
                             uint32_t*& given) {
  const sZUVO_RMQ_HOST_API& host = context.host;
  void* buffer = nullptr;
  call_host(host.allocateFramebuffer, host.context, width * height * bytes_per_pixel, &buffer);
  if (!buffer) return;

  given = static_cast<uint32_t*>(buffer);
  frame = {given, coordinate(width), coordinate(height)};
  format = format_of(width, height);
  call_host(host.setFramebuffer, host.context, buffer);
  call_host(host.setFramebufferFormat, host.context, &format);
  if (!has_frame.exchange(true)) {
    ZUVO_LOG_CRITICAL(CLIENT, ZUVO_SUCCESS, "DAInitializeFramebuffer called");
    std::fill_n(frame.pixels, size_t{width} * height, opaque_black);
  }
  notify_topology(displays);
}

}  // namespace

void show_overlay(const overlay_icon* icon) {
  overlay = icon;
  if (!icon || !has_frame || session_is_tearing_down(__func__)) return;
  post_to_host({"UpdateDisplayThunk", [] { UpdateDisplayThunk(overlay_area); }});
}

frame_view current_frame() { return frame; }

}  // namespace plugin

eZUVO_ERR zuvo_zarko_client_update_display(uint32_t x, uint32_t y, uint32_t width,
                                           uint32_t height) {
  using namespace plugin;
  if (!has_frame) return ZUVO_SUCCESS;
  if (session_is_tearing_down(__func__)) return ZUVO_ERR_NOT_READY;
  const sZUVO_RMQ_RECT changed{coordinate(x), coordinate(y), coordinate(uint64_t{x} + width),
                               coordinate(uint64_t{y} + height)};
  return post_and_wait(
      {"UpdateDisplayThunk", [&changed] { UpdateDisplayThunk(changed); }},
      "zuvo_zarko_client_update_display: failed to get semaphore after waiting %d timer-ticks. Waiting on Nebrix GSN to release. Retrying...");
}

eZUVO_ERR zuvo_zarko_client_allocate_external_fb(uint32_t width, uint32_t height, uint32_t*& pixels,
                                                 const display_rectangles& displays) {
  using namespace plugin;
  if (session_is_tearing_down(__func__)) return ZUVO_ERR_NOT_READY;
  if (context.no_external_framebuffer) return ZUVO_SUCCESS;

  uint32_t* given = nullptr;
  if (uint64_t{width} * height <= std::numeric_limits<uint32_t>::max() / bytes_per_pixel) {
    const eZUVO_ERR status = post_and_wait(
        {"DAInitializeFramebuffer",
         [&] { DAInitializeFramebuffer(width, height, displays, given); }},
        "zuvo_zarko_client_allocate_external_fb: failed to get semaphore after %d timer-ticks. Waiting on Nebrix GSN to release. Retrying...");
    if (status != ZUVO_SUCCESS) return status;
  }
  if (!given) {
    ZUVO_LOG_ERROR(CLIENT, ZUVO_ERR_NO_MEMORY, "%s: no frame buffer of %u by %u pixels", __func__,
                   width, height);
    return ZUVO_ERR_NO_MEMORY;
  }
  pixels = given;
  return ZUVO_SUCCESS;
}

}  // namespace zarko
