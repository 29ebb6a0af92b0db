// Named events that another component of this process, such as a plug-in, creates and this system
// only sets and resets: an event is set while it holds a mark, and a waiter sees that.
//
// On Linux an event is a FIFO of this user in a private folder (include/zarko/vchan.h tells a
// plug-in how to make one); it is set while it holds a byte. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarko::platform {

// Where the event of that name lives; none for a name that cannot be one.
std::optional<std::string> named_event_path(std::string_view name);

// Each opens the event by name and closes it again. False when there is no such event.
bool named_event_exists(std::string_view name);
bool set_named_event(std::string_view name);
bool reset_named_event(std::string_view name);

}  // namespace zarko::platform
