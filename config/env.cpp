// The environment manager's state and its two threads.
//
// "mgmt_env_thread" tells the subscribers of changes and resets; "mgmt_env_event_thread" polls the
// configuration sources. One lock guards the values and the subscribers. It is never held while a
// message is posted or a subscriber is called, so a subscriber may read any key.
#include "config/env.h"

#include <atomic>
#include <vector>

#include "config/cfg_mgr.h"
#include "config/env_value.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"

namespace zarko {
namespace {

constexpr size_t max_subscribers = 16;
constexpr size_t queue_depth = 100;
constexpr uint32_t poll_interval_ms = 500;

struct env_message {
  uint32_t event;
  uint32_t index;
};

struct value_slot {
  sZUVO_MGMT_ENV_VALUE value;
  bool forced = false;  // by the latest store
};

struct env_manager {
  std::atomic<bool> initialized{false};
  std::vector<sZUVO_MGMT_ENV_VALUE> defaults;  // by row index; constant once initialised
  sZUVO_RTOS_QUEUE<env_message> queue =
      zuvo_rtos_queue_create<env_message>("mgmt_env_msg_queue", queue_depth);

  sZUVO_RTOS_MUTEX cache_lock = zuvo_rtos_mutex_create("mgmt_env_cache_sem");
  std::vector<value_slot> slots;  // by row index
  std::array<env_event_cback, max_subscribers> subscribers;
  size_t subscriber_count = 0;
};

immortal<env_manager> env;

bool is_key(uint32_t index) { return index >= 1 && index <= mgmt_zuvo_env_get_num_entries(); }

void load_defaults() {
  const std::scoped_lock lock{env->cache_lock};
  env->slots.clear();
  for (const sZUVO_MGMT_ENV_VALUE& value : env->defaults) env->slots.push_back({value});
}

// Whether that counts as a change.
bool store(uint32_t index, bool force, sZUVO_MGMT_ENV_VALUE value) {
  const std::scoped_lock lock{env->cache_lock};
  value_slot& slot = env->slots[index];
  if (!std::exchange(slot.forced, force) && slot.value == value) return false;
  slot.value = std::move(value);
  ZUVO_LOG_INFO(MGMT_ENV, "Setting ENV variable[%3d]: %s = %s", index, env_key_at(index).name,
                mgmt_env_value_to_string(index, slot.value).c_str());
  return true;
}

void post(env_message message) { zuvo_rtos_queue_put(env->queue, message, ZUVO_RTOS_WAIT_FOREVER); }

// An entry never changes once it is counted, so it can be called without the lock.
std::span<const env_event_cback> subscribers() {
  const std::scoped_lock lock{env->cache_lock};
  return {env->subscribers.data(), env->subscriber_count};
}

[[noreturn]] void mgmt_env_thread() {
  for (;;) {
    const env_message message = zuvo_rtos_queue_get(env->queue, ZUVO_RTOS_WAIT_FOREVER).value();
    if (message.event == ZUVO_MGMT_ENV_EVENT_RESET) {
      load_defaults();
      zuvo_rtos_queue_flush(env->queue);
    }
    for (const env_event_cback& callback : subscribers()) callback(message.event, message.index);
  }
}

[[noreturn]] void mgmt_env_event_thread() {
  for (;;) {
    zuvo_mgmt_cfg_mgr_poll();
    zuvo_rtos_thread_sleep(poll_interval_ms);
  }
}

void register_user_messages() {
  static constexpr std::array texts{"Resetting to factory defaults (GPIO-initiated)"};
  for (uint32_t language = 0; language < event_language_count; ++language) {
    if (const auto status =
            zuvo_event_register_user_msg_lut(ZUVO_EVENT_CAT_MGMT_ENV, language, texts)) {
      ZUVO_LOG_CRITICAL(MGMT_ENV, status, "Cannot register customer message!");
      ZUVO_FATAL();
    }
  }
}

}  // namespace

eZUVO_ERR zuvo_mgmt_env_init(bool is_client) {
  if (env_is_initialized()) return ZUVO_ERR_NOT_READY;
  register_user_messages();
  ZUVO_LOG_INFO(MGMT_ENV, "Environment manager is enabled");

  for (uint32_t index = 0; index <= mgmt_zuvo_env_get_num_entries(); ++index) {
    env->defaults.push_back(parse_env_default(env_key_at(index), is_client));
  }
  load_defaults();
  zuvo_rtos_thread_create({.name = "mgmt_env_thread", .entry = mgmt_env_thread});
  zuvo_rtos_thread_create({.name = "mgmt_env_event_thread", .entry = mgmt_env_event_thread});

  env->initialized = true;
  return zuvo_mgmt_cfg_mgr_load_config(is_client);
}

bool env_is_initialized() { return env->initialized; }

const sZUVO_MGMT_ENV_VALUE& env_default_value(uint32_t index) { return env->defaults.at(index); }

eZUVO_ERR mgmt_zuvo_env_get_value(uint32_t index, sZUVO_MGMT_ENV_VALUE& value) {
  if (!env_is_initialized()) return ZUVO_ERR_NOT_READY;
  if (!is_key(index)) return ZUVO_ERR_NOT_FOUND;
  const std::scoped_lock lock{env->cache_lock};
  value = env->slots[index].value;
  return ZUVO_SUCCESS;
}

eZUVO_ERR mgmt_zuvo_env_set_value(uint32_t index, bool force, sZUVO_MGMT_ENV_VALUE value) {
  if (!env_is_initialized()) return ZUVO_ERR_NOT_READY;
  if (!is_key(index) || value.index() != env_default_value(index).index()) {
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (store(index, force, std::move(value)) && (mgmt_zuvo_env_get_flags(index) & env_flag_notify)) {
    post({ZUVO_MGMT_ENV_EVENT_CHANGED, index});
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_env_reset() {
  if (!env_is_initialized()) return ZUVO_ERR_NOT_READY;
  post({ZUVO_MGMT_ENV_EVENT_RESET, 0});
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_env_dump() {
  ZUVO_LOG_DETAIL(MGMT_ENV, "Environment Variables[%d]:", mgmt_zuvo_env_get_num_entries());
  sZUVO_MGMT_ENV_VALUE value;
  for (uint32_t index = 1; mgmt_zuvo_env_get_value(index, value) == ZUVO_SUCCESS; ++index) {
    ZUVO_LOG_DETAIL(MGMT_ENV, "ENV variable[%3d]:  %50s = %s", index, env_key_at(index).name,
                    mgmt_env_value_to_string(index, value).c_str());
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_env_register_event_cback(env_event_cback callback) {
  if (!env_is_initialized()) return ZUVO_ERR_NOT_READY;
  ZUVO_ASSERT(callback);
  const std::scoped_lock lock{env->cache_lock};
  if (env->subscriber_count == max_subscribers) return ZUVO_ERR_NO_ROOM;
  env->subscribers[env->subscriber_count++] = std::move(callback);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
