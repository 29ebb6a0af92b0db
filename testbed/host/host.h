// A host application without a window: it has a host thread, supplies every host operation, and
// remembers what the plug-in told it. Any other thread drives it. One in a process, since some host
// operations carry no context.
//
//   host_application host{{.library = linked_plugin_library()}};
//   host.connect("127.0.0.1:4172");
//   host.next_result();                                     // {true, RMQCONNECT_SUCCESS}
//   host.call(&sZUVO_RMQ_PLUGIN_API::DASendKeyEvent, &key);
//   host.wait_for([](const host_state& seen) { return seen.updates > 0; });
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testbed/host/library.h"
#include "testbed/picture/picture.h"

namespace zarko::testbed {

struct host_options {
  plugin_library library;

  // With either of these, the plug-in is started through NebrixRMQPlugin_Init_Customized.
  std::string log_folder;
  std::string config_file;
  std::optional<std::string> args;

  // What the host answers when asked.
  std::string target_fqdn;
  std::string broker_name;
  std::vector<uint8_t> broker_digest;
  uint32_t security_setting = 1;

  // Changes the table before it is handed in: to shorten it, say, or to take an operation out.
  std::function<void(sZUVO_RMQ_HOST_API&)> edit_table;

  // Called after each change of the host's state, on the thread that made it.
  std::function<void()> on_change;
};

struct connect_result {
  bool connected;
  uint32_t code;  // an eZUVO_RMQ_CONNECT_RESULT

  bool operator==(const connect_result&) const = default;
};

struct cursor_shape {
  uint32_t type = ZUVO_RMQ_CURSOR_ALPHA;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t hot_x = 0;
  uint32_t hot_y = 0;
  std::vector<uint32_t> pixels;  // an alpha shape's

  uint32_t and_bits_per_pixel = 0;  // a colour shape's
  uint32_t xor_bits_per_pixel = 0;
  std::vector<uint8_t> and_mask;
  std::vector<uint8_t> xor_mask;
};

struct cursor_move {
  int32_t x;
  int32_t y;
  bool warp;  // through warpCursorPosition, not updateCursorPosition

  bool operator==(const cursor_move&) const = default;
};

struct keyboard_update {
  sZUVO_RMQ_KEYBOARD_STATE state;
  uint32_t valid;
};

struct host_state {
  std::vector<connect_result> results;
  std::vector<uint32_t> standby_reports;
  uint32_t capabilities = 0;
  uint32_t extended_capabilities = 0;
  std::optional<sZUVO_RMQ_NETWORK_QUALITY> network_quality;

  // What a window would show: each updated rectangle is copied here from the frame buffer.
  picture screen;
  sZUVO_RMQ_FRAMEBUFFER_FORMAT format{};
  std::vector<sZUVO_RMQ_RECT> displays;
  uint64_t updates = 0;
  sZUVO_RMQ_RECT last_update{};

  cursor_shape cursor;
  uint64_t cursor_shapes = 0;
  bool cursor_visible = true;
  bool mouse_absolute = true;
  std::optional<cursor_move> cursor_position;
  std::vector<keyboard_update> keyboard_updates;

  // Operations that belong on the host thread and came on another.
  uint32_t calls_off_thread = 0;
};

class host_application {
 public:
  static constexpr std::chrono::milliseconds default_limit = std::chrono::seconds{30};

  // Initialises and constructs the plug-in. The destructor exits it.
  explicit host_application(host_options options);
  ~host_application();

  bool constructed() const { return plugin_ != nullptr; }
  const sZUVO_RMQ_PLUGIN_API& plugin() const { return *plugin_; }

  // Runs the task on the host thread, after all that is posted there, and waits for it.
  void run(const std::function<void()>& task);
  // The same without waiting: the caller learns of its end by other means, or by a later run.
  void run_later(std::function<void()> task) { post(std::move(task)); }

  // The same for one operation of the plug-in.
  template <typename Operation, typename... Args>
  void call(Operation sZUVO_RMQ_PLUGIN_API::*operation, Args... args) {
    run([&] { (plugin_->*operation)(plugin_->context, args...); });
  }

  void connect(const std::string& target) {
    call(&sZUVO_RMQ_PLUGIN_API::DAConnect, target.c_str());
  }
  void disconnect() { call(&sZUVO_RMQ_PLUGIN_API::DADisconnect); }

  // The oldest connect result that this has not yet returned; none if none comes in time.
  std::optional<connect_result> next_result(std::chrono::milliseconds limit = default_limit);

  // Whether the condition came to hold in time. It is asked after each change, under the lock.
  bool wait_for(const std::function<bool(const host_state&)>& condition,
                std::chrono::milliseconds limit = default_limit);

  // Looks at the state under its lock, or takes a copy of it.
  void inspect(const std::function<void(const host_state&)>& reader) const;
  host_state state() const;

 private:
  struct operations;

  void post(std::function<void()> task);
  void serve();
  void start_plugin();

  const host_options options_;
  sZUVO_RMQ_PLUGIN_API* plugin_ = nullptr;

  // Host thread.
  std::vector<uint32_t> framebuffer_;
  const uint32_t* shown_ = nullptr;

  mutable std::mutex state_mutex_;
  std::condition_variable state_changed_;
  host_state state_;
  size_t results_returned_ = 0;

  std::mutex tasks_mutex_;
  std::condition_variable task_posted_;
  std::deque<std::function<void()>> tasks_;  // an empty one ends the thread
  std::thread thread_;
};

}  // namespace zarko::testbed
