// What a test needs to watch a virtual channel: a channel callback that notes every event, and a
// connect callback that accepts the names it is told to.
#pragma once

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testbed/session/support.h"
#include "zarko/vchan.h"

namespace zarko::test {

struct chan_event {
  uint32_t handle;
  eZUVO_VCHAN_EVENT event;
  std::array<uint32_t, 2> data;
};

class channel_probe {
 public:
  static void note(void* context, uint32_t handle, eZUVO_VCHAN_EVENT event, uint32_t* data) {
    auto& probe = *static_cast<channel_probe*>(context);
    const std::scoped_lock lock{probe.mutex_};
    probe.events_.push_back({handle, event, {data[0], data[1]}});
    probe.changed_.notify_all();
  }

  // The first event of that kind, once it has come.
  std::optional<chan_event> wait_for(eZUVO_VCHAN_EVENT event,
                                     std::chrono::milliseconds limit = patience) {
    std::unique_lock lock{mutex_};
    std::optional<chan_event> found;
    changed_.wait_for(lock, limit, [&] {
      for (const chan_event& seen : events_) {
        if (seen.event == event) {
          found = seen;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<chan_event> events() {
    const std::scoped_lock lock{mutex_};
    return events_;
  }

  // Opens the channel with this probe as its callback.
  int32_t open(const std::string& name, uint32_t flags, uint32_t cap, uint32_t& handle) {
    return zarko_vchan_open(name.c_str(), ZUVO_VCHAN_API_VERSION, flags, cap, note, this, &handle);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<chan_event> events_;
};

// A probe that lives as long as the process: a channel's worker may still be delivering an event
// to it when the test's scope ends.
inline channel_probe& new_probe() {
  static auto& probes = *new std::vector<std::unique_ptr<channel_probe>>;
  return *probes.emplace_back(std::make_unique<channel_probe>());
}

}  // namespace zarko::test
