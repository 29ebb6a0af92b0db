// The counters are kept as the very bytes that a client receives, all little-endian:
//
//     0  u32  0                 8  the counters of the table below; the gaps between them are 0
//     4  u32  process id      264  u32  terminal-session id
//
// A client connects, sends the u32 5, gets the snapshot in one message and is disconnected.
#include "config/perf_mon.h"

#include <atomic>
#include <thread>

#include "config/env.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "runtime/bytes.h"
#include "runtime/desc.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"
#include "runtime/util/product_key.h"

namespace zarko {
namespace {

constexpr char provider_key[] = R"(SYSTEM\CurrentControlSet\Services\ZentrivoPerf)";
constexpr uint32_t snapshot_request = 5;
constexpr std::chrono::milliseconds request_timeout{500};
constexpr uint32_t pause_between_clients_ms = 100;

constexpr size_t process_id_at = 4;
constexpr size_t session_id_at = 264;

enum class field { u32, u64, u64_sum, dropped };

// Counters with consecutive ids, in consecutive fields.
struct counter_run {
  eZUVO_PERF_MON_CATEGORY category;
  uint32_t first;
  uint32_t last;
  field kind;
  size_t offset = 0;
};

constexpr counter_run counters[] = {
    {ZUVO_PERF_MON_CATEGORY_GENERAL, 0, 6, field::u64, 8},
    {ZUVO_PERF_MON_CATEGORY_NETWORK, 0, 0, field::u32, 64},
    {ZUVO_PERF_MON_CATEGORY_NETWORK, 1, 1, field::dropped},
    {ZUVO_PERF_MON_CATEGORY_NETWORK, 2, 2, field::u32, 72},
    {ZUVO_PERF_MON_CATEGORY_NETWORK, 3, 3, field::dropped},
    {ZUVO_PERF_MON_CATEGORY_NETWORK, 5, 5, field::dropped},
    {ZUVO_PERF_MON_CATEGORY_NETWORK, 6, 7, field::u32, 84},
    {ZUVO_PERF_MON_CATEGORY_NETWORK, 8, 8, field::dropped},
    {ZUVO_PERF_MON_CATEGORY_AUDIO, 0, 1, field::u64_sum, 96},
    {ZUVO_PERF_MON_CATEGORY_AUDIO, 2, 3, field::dropped},
    {ZUVO_PERF_MON_CATEGORY_AUDIO, 4, 4, field::u64, 128},
    {ZUVO_PERF_MON_CATEGORY_IMG_ENCODER, 0, 1, field::u64, 136},
    {ZUVO_PERF_MON_CATEGORY_IMG_ENCODER, 2, 3, field::dropped},
    {ZUVO_PERF_MON_CATEGORY_IMG_ENCODER, 4, 10, field::u32, 168},
    {ZUVO_PERF_MON_CATEGORY_USB, 0, 1, field::u64, 200},
    {ZUVO_PERF_MON_CATEGORY_USB, 2, 3, field::dropped},
    {ZUVO_PERF_MON_CATEGORY_DESC, 0, 1, field::u32, 232},
    {ZUVO_PERF_MON_CATEGORY_FRONTEND, 0, 5, field::u32, 240},
};

constexpr std::array category_names{"general",
                                    "network",
                                    "audio",
                                    "imaging encoder",
                                    "usb",
                                    "descriptor management",
                                    "frontend performance"};

enum class monitor_state { uninitialized, disabled, enabled };

struct perf_monitor {
  std::atomic<monitor_state> state{monitor_state::uninitialized};
  std::atomic<bool> stopping{false};
  std::unique_ptr<platform::pipe_server> pipe;  // outlives the worker
  std::thread worker;

  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("zuvo_mgmt_perf_mon_mutex");
  sZUVO_PERF_MON_SNAPSHOT snapshot{};
};

immortal<perf_monitor> monitor;

void update(const counter_run& run, uint32_t counter, uint64_t value) {
  const size_t width = run.kind == field::u32 ? sizeof(uint32_t) : sizeof(uint64_t);
  uint8_t* place = &monitor->snapshot[run.offset + (counter - run.first) * width];
  const std::scoped_lock lock{monitor->mutex};
  switch (run.kind) {
    case field::u32: store_le<uint32_t>(place, static_cast<uint32_t>(value)); break;
    case field::u64: store_le<uint64_t>(place, value); break;
    case field::u64_sum: store_le<uint64_t>(place, load_le<uint64_t>(place) + value); break;
    case field::dropped: break;
  }
}

void report_free_descriptors(eZUVO_DESC_TYPE type, uint32_t free_count) {
  zuvo_mgmt_perf_mon_value_set(ZUVO_PERF_MON_CATEGORY_DESC, type == ZUVO_DESC_TYPE_LARGE ? 0 : 1,
                               free_count);
}

// Whatever a client does costs that client its answer, and nothing more.
void serve_client(platform::pipe_server& pipe) {
  std::array<uint8_t, sizeof snapshot_request> request;
  const auto size = pipe.read(request, request_timeout);
  if (size != request.size() || byte_reader{request}.u32_le() != snapshot_request) {
    ZUVO_LOG_ERROR(MGMT_PERF_MON, ZUVO_ERR_FAILURE,
                   "perf_pipe_thread: Failed to read data from named pipe %d!",
                   size ? 0 : platform::last_error());
  } else if (!pipe.write(mgmt_perf_mon_update_shared_memory())) {
    ZUVO_LOG_ERROR(MGMT_PERF_MON, ZUVO_ERR_FAILURE,
                   "perf_pipe_thread: Failed to write data to named pipe %d!",
                   platform::last_error());
  }
  pipe.disconnect();
}

void perf_pipe_thread() {
  ZUVO_LOG_INFO(MGMT_PERF_MON, "perf_pipe_thread: starting...");
  while (monitor->pipe->wait_for_client()) {
    serve_client(*monitor->pipe);
    zuvo_rtos_thread_sleep(pause_between_clients_ms);
  }
  if (!monitor->stopping) {
    ZUVO_LOG_ERROR(MGMT_PERF_MON, ZUVO_ERR_FAILURE,
                   "perf_pipe_thread: Failed to connect to named pipe, %d!",
                   platform::last_error());
  }
  ZUVO_LOG_INFO(MGMT_PERF_MON, "perf_pipe_thread: completed, exiting...");
}

eZUVO_ERR mgmt_perf_mon_create_pipe() {
  const std::string name = "zarko_perf_" + std::to_string(platform::process_id());
  ZUVO_LOG_DETAIL(MGMT_PERF_MON, "mgmt_perf_mon_create_pipe: pipe name is %s.",
                  platform::pipe_path(name).c_str());
  monitor->pipe = platform::pipe_server::create(name);
  if (monitor->pipe) return ZUVO_SUCCESS;
  ZUVO_LOG_ERROR(MGMT_PERF_MON, ZUVO_ERR_FAILURE,
                 "mgmt_perf_mon_create_pipe: Failed to create named pipe (error=%d)",
                 platform::last_error());
  return ZUVO_ERR_FAILURE;
}

void identify_process() {
  constexpr uint32_t unknown_session = 0xFFFFFFFF;
  const uint32_t pid = platform::process_id();
  const auto session = platform::process_session_id(pid);
  if (!session) {
    ZUVO_LOG_ERROR(MGMT_PERF_MON, ZUVO_ERR_FAILURE,
                   "zuvo_mgmt_perf_mon_start: Failed to get session ID (error=%d)",
                   platform::last_error());
  }
  const uint32_t session_id = session.value_or(unknown_session);
  ZUVO_LOG_INFO(MGMT_PERF_MON, "zuvo_mgmt_perf_mon_start: setting session ID %d", session_id);

  const std::scoped_lock lock{monitor->mutex};
  store_le<uint32_t>(&monitor->snapshot[process_id_at], pid);
  store_le<uint32_t>(&monitor->snapshot[session_id_at], session_id);
}

// Logs every reason against it, not only the first.
bool should_run() {
  const auto log_verdict = [](const char* verdict) {
    ZUVO_LOG_INFO(MGMT_PERF_MON,
                  "zuvo_mgmt_perf_mon_start: Zarko Session Statistics Performance Counter is %s",
                  verdict);
  };
  const bool wanted = env_enabled("zarko.enable_perf_mon");
  const bool installed = zuvo_util_registry_key_exists(provider_key);
  if (!wanted) log_verdict("disabled by GPO setting");
  if (zuvo_device_is_client) log_verdict("disabled for Zarko Client");
  if (!installed) {
    log_verdict("disabled because it is not installed (ZentrivoPerf registry driver not found)");
  }
  if (!wanted || zuvo_device_is_client || !installed) return false;
  log_verdict("Enabled");
  return true;
}

}  // namespace

eZUVO_ERR zuvo_mgmt_perf_mon_start() {
  if (monitor->state != monitor_state::uninitialized) {
    ZUVO_LOG_ERROR(MGMT_PERF_MON, ZUVO_ERR_NOT_READY,
                   "zuvo_mgmt_perf_mon_start: Perf Mon manager already initialized!");
    return ZUVO_ERR_NOT_READY;
  }
  identify_process();
  if (!should_run()) {
    monitor->state = monitor_state::disabled;
    return ZUVO_SUCCESS;
  }
  if (const eZUVO_ERR status = mgmt_perf_mon_create_pipe()) {
    ZUVO_LOG_ERROR(MGMT_PERF_MON, status,
                   "zuvo_mgmt_perf_mon_start: mgmt_perf_mon_create_pipe() failed");
    return status;
  }
  monitor->worker = std::thread{perf_pipe_thread};
  monitor->state = monitor_state::enabled;
  desc_set_monitor(report_free_descriptors);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_perf_mon_stop() {
  if (monitor->state == monitor_state::uninitialized) {
    ZUVO_LOG_ERROR(MGMT_PERF_MON, ZUVO_ERR_NOT_READY,
                   "zuvo_mgmt_perf_mon_stop: Perf Mon manager not initialized!");
    return ZUVO_ERR_NOT_READY;
  }
  if (monitor->pipe) {
    monitor->stopping = true;
    monitor->pipe->interrupt();
    monitor->worker.join();
    monitor->pipe.reset();
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_perf_mon_value_set(eZUVO_PERF_MON_CATEGORY category, uint32_t counter,
                                       uint64_t value) {
  const monitor_state state = monitor->state;
  if (state == monitor_state::disabled) return ZUVO_SUCCESS;
  if (state == monitor_state::uninitialized) {
    ZUVO_LOG_DETAIL_RC(MGMT_PERF_MON, ZUVO_ERR_NOT_READY,
                       "zuvo_mgmt_perf_mon_value_set: Perf Mon manager not initialized yet!");
    return ZUVO_ERR_NOT_READY;
  }
  for (const counter_run& run : counters) {
    if (run.category != category || counter < run.first || counter > run.last) continue;
    update(run, counter, value);
    return ZUVO_SUCCESS;
  }
  if (category < category_names.size()) {
    ZUVO_LOG_ERROR(MGMT_PERF_MON, ZUVO_ERR_INVALID_PARAM,
                   "zuvo_mgmt_perf_mon_value_set: Unknown %s category counter: %d",
                   category_names[category], counter);
  } else {
    ZUVO_LOG_ERROR(MGMT_PERF_MON, ZUVO_ERR_INVALID_PARAM,
                   "zuvo_mgmt_perf_mon_value_set: Unknown category: %d", category);
  }
  return ZUVO_ERR_INVALID_PARAM;
}

sZUVO_PERF_MON_SNAPSHOT mgmt_perf_mon_update_shared_memory() {
  const std::scoped_lock lock{monitor->mutex};
  return monitor->snapshot;
}

}  // namespace zarko
