#include "platform/user_interface.h"

#include <atomic>

namespace zarko::platform {
namespace {

std::atomic<decltype(&message_box)> message_box_hook = nullptr;
std::atomic<decltype(&set_cursor_position)> cursor_position_hook = nullptr;

}  // namespace

message_box_answer message_box(std::string_view title, std::string_view text) {
  const auto hook = message_box_hook.load();
  return hook ? hook(title, text) : message_box_answer::cancel;
}

void set_cursor_position(int32_t x, int32_t y) {
  if (const auto hook = cursor_position_hook.load()) hook(x, y);
}

void set_message_box_hook(decltype(&message_box) hook) { message_box_hook = hook; }

void set_cursor_position_hook(decltype(&set_cursor_position) hook) { cursor_position_hook = hook; }

}  // namespace zarko::platform
