// The real plug-in and managers in the test bed's host application, over scripted components, with
// what it hands to the media managers written down.
#pragma once

#include <future>
#include <memory>

#include "mgmt/session/session_manager.h"
#include "plugin/plugin.h"
#include "runtime/immortal.h"
#include "testbed/host/host.h"
#include "testbed/session/config.h"
#include "tests/support/scripted_session.h"

namespace zarko::testbed {

// Puts a test at both ends of the plug-in: it acts as the host application on one side and as the
// media managers on the other. start() writes the settings and makes the host, whose library entry
// for construction is replaced by construct(); that passes the plug-in a table of calls which
// write into one shared, locked set of records. Tests then connect(), call the plug-in through the
// host, and read a copy of the records. The printer here makes a failed comparison of connection
// results readable.
inline void PrintTo(const connect_result& result, std::ostream* out) {
  *out << (result.connected ? "connected, " : "not connected, ") << result.code;
}

}  // namespace zarko::testbed

namespace zarko::test {

using api = sZUVO_RMQ_PLUGIN_API;
using testbed::connect_result;
using testbed::host_state;

struct manager_records {
  // The plug-in's own functions, which a test calls as a manager would. A later registration
  // replaces the earlier one, whereas the lists below grow with each call.
  display_host display;
  input_cbacks input;
  std::vector<std::vector<sZUVO_KMP_KBD_EVENT>> keys;
  std::vector<sZUVO_KMP_MOUSE_EVENT> mouse;
  std::vector<sZUVO_KMP_TOUCH_FRAME> touch;
  std::vector<sZUVO_KMP_KBD_LOCALE> locales;
  std::vector<sZUVO_KMP_LOCALE_LIST> locale_lists;
  std::vector<kmp_mouse_mode> mouse_modes;
  std::vector<std::vector<sZUVO_DISPLAY_TOPOLOGY>> topologies;
  std::vector<bool> audio_disabled;

  // What the managers answer.
  uint32_t negotiated_caps = 0;
  uint32_t quality = 100;
  sZUVO_ZARKO_DATA_STATS totals;
};

struct guarded_manager_records {
  std::mutex mutex;
  manager_records records;
};

// The calls in construct's table carry no pointer to a fixture, so they reach the records through
// this one instance.
inline immortal<guarded_manager_records> managers_side;

class hosted : public testing::Test {
 protected:
  // The function runs with the mutex held, and the mutex is not recursive: calling managers() or
  // with_managers() from inside it would deadlock.
  template <typename Use>
  static auto with_managers(Use use) {
    const std::scoped_lock lock{managers_side->mutex};
    return use(managers_side->records);
  }
  // A copy, so that a plug-in function taken from it runs with the mutex free and the managers'
  // calls can write their records meanwhile.
  static manager_records managers() {
    return with_managers([](const manager_records& records) { return records; });
  }

  // Settings are lines of the settings file.
  void start(testbed::host_options options = {}, const std::string& settings = {}) {
    write_settings("zarko.event_filter_mode = 3\n" + settings);
    options.library = {NebrixRMQPlugin_Init, NebrixRMQPlugin_Init_Customized,
                       NebrixRMQPlugin_GetVersion, construct, NebrixRMQPlugin_Exit};
    host = std::make_unique<testbed::host_application>(std::move(options));
    if (host->constructed()) script().negotiate_all();
  }

  void connect() {
    // The next result is taken to be this connection's, so a test that disconnects must take that
    // result with next_result() before it connects again.
    script().reset();
    host->connect("server");
    ASSERT_EQ(host->next_result(), (connect_result{true, RMQCONNECT_SUCCESS}));
  }

  // The host's state once it has run all that is posted.
  host_state settled() {
    host->run([] {});
    return host->state();
  }

  void TearDown() override {
    // A test need not have started a host.
    if (host) {
      EXPECT_EQ(host->state().calls_off_thread, 0u);
    }
  }

  std::unique_ptr<testbed::host_application> host;

 private:
  template <auto List, typename Item>
  static eZUVO_ERR note(Item item) {
    with_managers([&](manager_records& records) { (records.*List).push_back(std::move(item)); });
    return ZUVO_SUCCESS;
  }

  template <auto List, typename Item>
  static eZUVO_ERR note_for_pri(uint32_t pri, Item item) {
    // Another value fails the test, but the item is still recorded.
    EXPECT_EQ(pri, 0u);
    return note<List>(item);
  }

  static bool construct(const char* args, const sZUVO_RMQ_HOST_API* table, api** plugin) {
    using r = manager_records;
    const manager_calls calls{
        .set_display_host =
            [](display_host display) { managers_side->records.display = std::move(display); },
        .register_input_cbacks =
            [](const input_cbacks& cbacks) { managers_side->records.input = cbacks; },
        .send_kbd =
            [](uint32_t, std::span<const sZUVO_KMP_KBD_EVENT> keys) {
              // The span only lends the keys, so they are copied before they are kept.
              return note<&r::keys>(std::vector(keys.begin(), keys.end()));
            },
        .send_mouse = note_for_pri<&r::mouse>,
        .send_touch = note_for_pri<&r::touch>,
        .set_kbd_locale = note_for_pri<&r::locales>,
        .set_multiple_locale = note_for_pri<&r::locale_lists>,
        .get_negotiated_caps =
            [](uint32_t, uint32_t& caps) {
              // Read afresh at each call, so a test can change the answer between sessions.
              caps = managers().negotiated_caps;
              return ZUVO_SUCCESS;
            },
        .set_mouse_mode = note_for_pri<&r::mouse_modes>,
        .set_topology =
            [](std::span<const sZUVO_DISPLAY_TOPOLOGY> displays) {
              return note<&r::topologies>(std::vector(displays.begin(), displays.end()));
            },
        .disable_outgoing_audio = note<&r::audio_disabled>,
        .get_connection_quality = [] { return managers().quality; },
        .get_statistics = [] { return managers().totals; },
    };
    return plugin::construct_plugin(args, table, plugin, scripted_session::components(), calls);
  }
};

}  // namespace zarko::test
