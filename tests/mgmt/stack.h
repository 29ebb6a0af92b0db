// The real system and session managers over scripted components.
#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <ostream>

#include "mgmt/session/session_manager.h"
#include "mgmt/system/connect.h"
#include "mgmt/system/events.h"
#include "mgmt/zarko.h"
#include "pri/pri.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "testbed/session/config.h"
#include "tests/support/scripted_session.h"

namespace zarko::test {

struct report {
  uint32_t event;
  uint32_t cause = 0;

  bool operator==(const report&) const = default;
  friend std::ostream& operator<<(std::ostream& out, report r) {
    return out << std::hex << r.event << "/" << r.cause << std::dec;
  }
};

inline constexpr uint32_t OPEN = 0x1, OPEN_TIMEOUT = 0x2, OPEN_INVALID = 0x4, ACTIVE = 0x8,
                          RESET = 0x10, CLOSED = 0x20, LOST = 0x80, STANDBY = 0x100;

struct report_log {
  std::mutex mutex;
  std::vector<report> reports;
};

inline immortal<report_log> reported;

class stack : public testing::Test {
 protected:
  // Settings are lines of the settings file.
  static eZUVO_ERR try_start(zarko_role as, const std::string& settings = {},
                             std::string_view address = {}) {
    write_settings("zarko.event_filter_mode = 3\n" + settings,
                   as == zarko_role::client ? role::client : role::host);
    start_log();
    zuvo_mgmt_sys_register_sess_cback([](uint32_t event, uint32_t cause) {
      const std::scoped_lock lock{reported->mutex};
      reported->reports.push_back({event, cause});
    });
    return zuvo_zarko_init(as, "args", address, scripted_session::components());
  }

  static void start(zarko_role as = zarko_role::client, const std::string& settings = {}) {
    ASSERT_OK(try_start(as, settings));
    script().negotiate_all();
    zuvo_pri_ctxt_get(0)
        ->local_interop_ctxt.zarko_data_interop_ctxt.caps.cap_encryption.aes_128_gcm.supported =
        true;
  }

  // Not an address, so that no route is traced to it.
  static eZUVO_ERR connect(const std::string& target = "server") {
    return zuvo_zarko_connect({.target = target});
  }

  static std::vector<report> reports() {
    const std::scoped_lock lock{reported->mutex};
    return reported->reports;
  }

  [[nodiscard]] static bool wait_for_report(uint32_t event) {
    return wait_until([=] { return std::ranges::count(reports(), event, &report::event) > 0; });
  }

  static void forget() {
    script().reset();
    const std::scoped_lock lock{reported->mutex};
    reported->reports.clear();
  }

  static void connect_until_active() {
    ASSERT_OK(connect());
    ASSERT_TRUE(wait_for_report(ACTIVE));
    forget();
  }

  // All that was reported, once the client is idle again.
  static std::vector<report> outcome() {
    EXPECT_TRUE(wait_until(sys::client_is_idle));
    mgmt_sys_wait_for_cbacks();
    return reports();
  }

  // `start` sets the named thread going, and it is kept in the first line that it logs after that
  // while `meanwhile` runs.
  static void hold_in_its_next_log_line(const char* thread, const std::function<void()>& start,
                                        const std::function<void()>& meanwhile) {
    static std::atomic<bool> stop, stopped;
    static std::atomic<const char*> held;
    held = thread;
    stop = true;
    stopped = false;
    zuvo_event_register_post_cback([] {
      char name[16];
      pthread_getname_np(pthread_self(), name, sizeof name);
      if (!stop || name != std::string_view{held.load()}) return;
      stopped = true;
      EXPECT_TRUE(wait_until([] { return !stop; }));
    });
    start();
    const bool kept = wait_until([] { return stopped.load(); });
    EXPECT_TRUE(kept) << thread << " logged nothing";
    if (kept) meanwhile();
    stop = false;
  }

  // Whatever `happenings` posts to "mgmt_sys" reaches it in one wait. The thread is kept meanwhile
  // in the log line about an event that it does not know.
  static void in_one_wait(const std::function<void()>& happenings) {
    hold_in_its_next_log_line(
        "mgmt_sys",
        [] {
          sys::mgmt_sys_event_set({sys::MGMT_UI, 0x1000});
        },
        happenings);
  }
};

}  // namespace zarko::test
