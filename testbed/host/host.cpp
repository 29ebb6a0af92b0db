/*
 * Runs a plugin library on a thread of its own and records what the plugin reports. The
 * constructor starts that thread and has it construct the plugin with a table of callbacks;
 * reports through the table go into one host_state under state_mutex_, where next_result and
 * wait_for look for them. Work reaches the thread through a queue with a mutex of its own: post
 * adds a task, serve runs the tasks one at a time in order, and run waits until its task is done.
 * The destructor has the library exit on the same thread before it stops it.
 */
#include "testbed/host/host.h"

#include <algorithm>
#include <atomic>
#include <future>

namespace zarko::testbed {
namespace {

// Several of the plugin's calls bring no context, so the callbacks find their host here. That
// allows one live host at a time.
std::atomic<host_application*> the_host = nullptr;
thread_local bool on_host_thread = false;

// Writes as much of a name as there is room for, with a terminator, and says how long that is.
void give_name(const std::string& name, char* buffer, uint32_t* length) {
  *length = static_cast<uint32_t>(name.copy(buffer, *length));
  buffer[*length] = '\0';
}

std::vector<uint8_t> copy_mask(const sZUVO_RMQ_CURSOR_SHAPE& shape, const uint8_t* mask,
                               uint32_t bits_per_pixel) {
  // Rows are padded to whole 32-bit words: 33 pixels at one bit take (33 + 31) / 32 = 2 words, so
  // 8 bytes a row.
  return {mask, mask + size_t{shape.height} * 4 * ((shape.width * bits_per_pixel + 31) / 32)};
}

cursor_shape copy_of(const sZUVO_RMQ_CURSOR_SHAPE& shape) {
  cursor_shape copy{shape.type, shape.width, shape.height, shape.hot_x, shape.hot_y};
  // The type decides which part of the shape is read. Pixels and masks are copied because the
  // state keeps them after the call that brought them.
  if (shape.type == ZUVO_RMQ_CURSOR_ALPHA) {
    const uint32_t* pixels = shape.alpha.pixels;
    copy.pixels.assign(pixels, pixels + size_t{shape.width} * shape.height);
  } else {
    copy.and_bits_per_pixel = shape.color.and_bits_per_pixel;
    copy.xor_bits_per_pixel = shape.color.xor_bits_per_pixel;
    copy.and_mask = copy_mask(shape, shape.color.and_mask, copy.and_bits_per_pixel);
    copy.xor_mask = copy_mask(shape, shape.color.xor_mask, copy.xor_bits_per_pixel);
  }
  return copy;
}

}  // namespace

// The host's call table.
struct host_application::operations {
  static host_application& host() { return *the_host; }

  template <typename Change>
  static void record_on_any_thread(Change change) {
    {
      const std::scoped_lock lock{host().state_mutex_};
      change(host().state_);
      host().state_changed_.notify_all();
    }
    // Outside the lock, so that the callback can read the state, which takes the same mutex.
    if (host().options_.on_change) host().options_.on_change();
  }

  template <typename Change>
  static void record(Change change) {
    record_on_any_thread([&](host_state& state) {
      // Only callbacks that go through record are counted; those that use record_on_any_thread
      // directly may come from any thread.
      if (!on_host_thread) ++state.calls_off_thread;
      change(state);
    });
  }

  static void post(void*, void* argument, zuvo_rmq_posted_function function) {
    // The context is read when the task runs, not now: a call made during construct is queued
    // behind start_plugin, and plugin_ is set by then.
    host().post([=] { function(host().plugin_->context, argument); });
  }

  // ---- The session

  static void set_connected(void*, uint8_t connected, uint32_t result) {
    record([=](host_state& state) { state.results.push_back({connected != 0, result}); });
  }

  static void notify_standby(void*, uint32_t status) {
    record([=](host_state& state) { state.standby_reports.push_back(status); });
  }

  static void set_capabilities(void*, uint32_t word) {
    record_on_any_thread([=](host_state& state) { state.capabilities = word; });
  }

  static void set_extended_capabilities(void*, uint32_t word) {
    record([=](host_state& state) { state.extended_capabilities = word; });
  }

  static void network_indicator(const sZUVO_RMQ_NETWORK_QUALITY* quality) {
    record_on_any_thread([=](host_state& state) { state.network_quality = *quality; });
  }

  static uint32_t get_security_setting(sZUVO_RMQ_PLUGIN_CTXT*) {
    return host().options_.security_setting;
  }

  static void get_broker(sZUVO_RMQ_PLUGIN_CTXT*, uint8_t* digest, uint32_t* digest_length,
                         char* name, uint32_t* name_length) {
    const std::vector<uint8_t>& ours = host().options_.broker_digest;
    // A null digest asks for the length alone. The full length is reported even when less was
    // copied: room for 20 of 32 bytes gets 20 bytes and the answer 32.
    if (digest) std::copy_n(ours.begin(), std::min<size_t>(*digest_length, ours.size()), digest);
    *digest_length = static_cast<uint32_t>(ours.size());
    give_name(host().options_.broker_name, name, name_length);
  }

  static uint8_t get_target_fqdn(sZUVO_RMQ_PLUGIN_CTXT*, char* name, uint32_t* length) {
    give_name(host().options_.target_fqdn, name, length);
    return *length > 0;
  }

  // ---- The display

  static void allocate_framebuffer(void*, uint32_t size, void** framebuffer) {
    // The size is in bytes, the store in pixels of four. Replacing the vector ends the life of a
    // buffer given out before.
    host().framebuffer_ = std::vector<uint32_t>(size / sizeof(uint32_t));
    *framebuffer = host().framebuffer_.data();
  }

  static void set_framebuffer(void*, void* framebuffer) {
    host().shown_ = static_cast<const uint32_t*>(framebuffer);
  }

  static void set_framebuffer_format(void*, const sZUVO_RMQ_FRAMEBUFFER_FORMAT* format) {
    record([=](host_state& state) {
      state.format = *format;
      state.screen = picture::filled(format->width, format->height);
    });
  }

  static void notify_display_topology(const sZUVO_RMQ_RECT* displays, uint32_t count) {
    record([=](host_state& state) { state.displays.assign(displays, displays + count); });
  }

  static void update(sZUVO_RMQ_PLUGIN_CTXT*, int32_t left, int32_t top, int32_t right,
                     int32_t bottom) {
    // Takes the lock but wakes no waiter and does not call on_change; update_done does both.
    const std::scoped_lock lock{host().state_mutex_};
    host_state& state = host().state_;
    state.last_update = {left, top, right, bottom};
    for (int32_t y = top; y < bottom; ++y) {
      // Right and bottom are exclusive. Rows of the framebuffer lie screen.width pixels apart, so
      // both the format and the framebuffer must have been set before.
      std::copy_n(host().shown_ + size_t{state.screen.width} * y + left, right - left,
                  &state.screen.at(left, y));
    }
  }

  static void update_done(sZUVO_RMQ_PLUGIN_CTXT*) {
    record([](host_state& state) { ++state.updates; });
  }

  // ---- The pointer and the keyboard

  static void set_mouse_absolute(void*, uint8_t absolute) {
    record([=](host_state& state) { state.mouse_absolute = absolute != 0; });
  }

  template <bool Warp>
  static void move_cursor(void*, int32_t x, int32_t y) {
    record([=](host_state& state) { state.cursor_position = {x, y, Warp}; });
  }

  static void set_cursor_shape(void*, const sZUVO_RMQ_CURSOR_SHAPE* shape) {
    record([=](host_state& state) {
      state.cursor = copy_of(*shape);
      ++state.cursor_shapes;
    });
  }

  static void set_cursor_visible(void*, uint8_t visible) {
    record([=](host_state& state) { state.cursor_visible = visible != 0; });
  }

  static void set_keyboard_state(const sZUVO_RMQ_KEYBOARD_STATE* keyboard, uint32_t valid) {
    record([=](host_state& state) { state.keyboard_updates.push_back({*keyboard, valid}); });
  }

  static sZUVO_RMQ_HOST_API table() {
    return {.version = ZUVO_RMQ_VERSION,
            .size = sizeof(sZUVO_RMQ_HOST_API),
            .context = &host(),
            .post = post,
            .setConnected = set_connected,
            .allocateFramebuffer = allocate_framebuffer,
            .setFramebuffer = set_framebuffer,
            .setFramebufferFormat = set_framebuffer_format,
            .update = update,
            .updateDone = update_done,
            .setMouseAbsolute = set_mouse_absolute,
            .updateCursorPosition = move_cursor<false>,
            .setCursorShape = set_cursor_shape,
            .notifyDisplayTopology = notify_display_topology,
            .setCursorVisible = set_cursor_visible,
            .setKeyboardState = set_keyboard_state,
            .notifyStandby = notify_standby,
            .warpCursorPosition = move_cursor<true>,
            .setCapabilities = set_capabilities,
            .setExtendedCapabilities = set_extended_capabilities,
            .getSecuritySetting = get_security_setting,
            .getBqsCert = get_broker,
            .getTargetFQDN = get_target_fqdn,
            .networkIndicator = network_indicator};
  }
};

host_application::host_application(host_options options) : options_(std::move(options)) {
  the_host = this;
  // Comes after the_host is set, because the plugin's calls look it up. The run below then waits,
  // so plugin_ is settled when the constructor returns.
  thread_ = std::thread{&host_application::serve, this};
  run([this] { start_plugin(); });
}

host_application::~host_application() {
  run([this] { options_.library.exit(); });
  post({});
  thread_.join();
  // Tasks queued ahead of the empty one still run and may use the_host, so it is cleared only
  // after the join.
  the_host = nullptr;
}

void host_application::start_plugin() {
  const plugin_library& library = options_.library;
  if (library.get_version() != ZUVO_RMQ_VERSION) return;
  if (options_.log_folder.empty() && options_.config_file.empty()) {
    library.init();
  } else {
    library.init_customized(options_.log_folder.c_str(), options_.config_file.c_str());
  }
  sZUVO_RMQ_HOST_API table = operations::table();
  if (options_.edit_table) options_.edit_table(table);
  // Without args the plugin gets null, which differs from an empty string.
  if (!library.construct(options_.args ? options_.args->c_str() : nullptr, &table, &plugin_))
    plugin_ = nullptr;
}

void host_application::post(std::function<void()> task) {
  const std::scoped_lock lock{tasks_mutex_};
  tasks_.push_back(std::move(task));
  task_posted_.notify_one();
}

void host_application::serve() {
  on_host_thread = true;
  for (;;) {
    std::unique_lock lock{tasks_mutex_};
    task_posted_.wait(lock, [this] { return !tasks_.empty(); });
    // Taken out and unlocked before it runs, so that a task can post others without blocking on
    // the mutex held here.
    const std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    if (!task) return;
    task();
  }
}

void host_application::run(const std::function<void()>& task) {
  // On the host's own thread, waiting for the queue would never end.
  if (on_host_thread) return task();
  // std::function needs a callable it can copy, and packaged_task can only be moved, hence the
  // shared pointer. The reference to the task holds because get waits until it has finished; get
  // also rethrows what the task threw.
  const auto packaged = std::make_shared<std::packaged_task<void()>>(std::cref(task));
  std::future<void> done = packaged->get_future();
  post([packaged] { (*packaged)(); });
  done.get();
}

std::optional<connect_result> host_application::next_result(std::chrono::milliseconds limit) {
  std::unique_lock lock{state_mutex_};
  // Each result is given out once, in order of arrival; one that came before the call is returned
  // at once.
  if (!state_changed_.wait_for(lock, limit,
                               [this] { return state_.results.size() > results_returned_; }))
    return std::nullopt;
  return state_.results[results_returned_++];
}

bool host_application::wait_for(const std::function<bool(const host_state&)>& condition,
                                std::chrono::milliseconds limit) {
  std::unique_lock lock{state_mutex_};
  // The condition runs with state_mutex_ held, so it must not call state, inspect or another wait.
  return state_changed_.wait_for(lock, limit, [&] { return condition(state_); });
}

void host_application::inspect(const std::function<void(const host_state&)>& reader) const {
  const std::scoped_lock lock{state_mutex_};
  reader(state_);
}

host_state host_application::state() const {
  const std::scoped_lock lock{state_mutex_};
  return state_;
}

}  // namespace zarko::testbed
