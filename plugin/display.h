// The host application's frame buffer: asking for it, and having it shown.
//
// The work is done on the host thread, one call at a time. So the buffer's description and the
// overlay's blend need no lock, and a buffer is never replaced in the middle of an update.
#pragma once

#include <cstdint>

#include "decoder/services.h"
#include "plugin/overlay.h"

namespace zarko {

// For the image decoder. Both wait for the host, and give ZUVO_ERR_NOT_READY during a teardown.

// Does nothing until there is a frame buffer.
eZUVO_ERR zuvo_zarko_client_update_display(uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// Leaves `pixels` alone unless the host gives a buffer; the last one then stays in use.
// ZUVO_ERR_NO_MEMORY when the host has none, or cannot be asked for one so large.
eZUVO_ERR zuvo_zarko_client_allocate_external_fb(uint32_t width, uint32_t height, uint32_t*& pixels,
                                                 const display_rectangles& displays);

namespace plugin {

// Lays an icon over every update from now on, and has its place repainted without waiting for
// that. Null takes it away. Any thread.
void show_overlay(const overlay_icon* icon);

// Empty before the first allocation. Host thread.
frame_view current_frame();

}  // namespace plugin
}  // namespace zarko
