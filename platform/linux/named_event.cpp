// Named events as FIFOs in "Zentrivo/events/" of the temporary folder.
//
// The creator keeps a reading end open, so what is written stays until it is read. Setting writes
// one byte when none is there; resetting reads them all. Opening for reading and writing never
// blocks on a FIFO, whoever else has it open.
#include "platform/named_event.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/folders.h"
#include "platform/linux/file_rule.h"
#include "platform/linux/unique_fd.h"

namespace zarko::platform {
namespace {

// Only a FIFO of this user, so that nobody else's file is written or read.
unique_fd open_event(std::string_view name) {
  const auto path = named_event_path(name);
  if (!path) return unique_fd{};
  unique_fd event{open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW)};
  if (!event || !fault_of(event.get(), {.own_kind = file_rule::own::fifo}).empty()) {
    return unique_fd{};
  }
  return event;
}

}  // namespace

std::optional<std::string> named_event_path(std::string_view name) {
  const auto folder = product_folder_path(special_folder::temporary);
  if (!folder || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string file{name};
  std::ranges::replace(file, '\\', '.');
  if (file == "." || file == "..") return std::nullopt;
  return *folder + "events/" + file;
}

bool named_event_exists(std::string_view name) { return static_cast<bool>(open_event(name)); }

bool set_named_event(std::string_view name) {
  const unique_fd event = open_event(name);
  if (!event) return false;
  int waiting = 0;
  if (ioctl(event.get(), FIONREAD, &waiting) == 0 && waiting > 0) return true;
  const char mark = 1;
  return write(event.get(), &mark, 1) == 1;
}

bool reset_named_event(std::string_view name) {
  const unique_fd event = open_event(name);
  if (!event) return false;
  char drained[64];
  while (read(event.get(), drained, sizeof drained) > 0) {
  }
  return true;
}

}  // namespace zarko::platform
