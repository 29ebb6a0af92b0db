// The two things that the library asks of the user's desktop by itself. It has no window system of
// its own, so a program that links it in may install a hook for each. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarko::platform {

enum class message_box_answer { ok, cancel };

// Asks with OK and Cancel buttons. Without a hook the answer is Cancel.
message_box_answer message_box(std::string_view title, std::string_view text);

// Moves the local cursor to a place on the screen. Without a hook it stays.
void set_cursor_position(int32_t x, int32_t y);

// Null removes a hook.
void set_message_box_hook(decltype(&message_box) hook);
void set_cursor_position_hook(decltype(&set_cursor_position) hook);

}  // namespace zarko::platform
