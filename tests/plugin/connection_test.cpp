// Construction, connect, disconnect and exit, as the host application sees them.
#include "mgmt/system/connect.h"
#include "mgmt/system/system_manager.h"
#include "pri/pri.h"
#include "tests/plugin/hosted.h"

namespace zarko::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

TEST_F(hosted, construction_hands_back_the_call_table) {
  start({.log_folder = root() / "logs", .config_file = "my.cfg", .args = "a=1"});
  ASSERT_TRUE(host->constructed());
  // The table is a header of 16 bytes followed by 17 pointers of 8 bytes: 16 + 17 * 8 = 152. A
  // slot added or removed changes this size and the copy below together.
  EXPECT_EQ(host->plugin().version, 1u);
  EXPECT_EQ(host->plugin().size, 152u);
  std::array<void*, 17> slots;
  std::memcpy(&slots, reinterpret_cast<const char*>(&host->plugin()) + 16, sizeof slots);
  // Slots are counted from 1. Comparing the two truths checks both directions at once: slot 14
  // must be null, and each of the other sixteen must be filled.
  for (size_t slot = 1; slot <= slots.size(); ++slot)
    EXPECT_EQ(slots[slot - 1] == nullptr, slot == 14) << slot;

  EXPECT_THAT(script().calls(), Contains("vchan.init a=1"));
  EXPECT_TRUE(log_contains("NebrixRMQPlugin_Construct args=a=1."));
  EXPECT_TRUE(log_contains("config file path my.cfg."));
  EXPECT_FALSE(std::filesystem::is_empty(root() / "logs"));
}

TEST_F(hosted, a_table_of_another_version_is_refused_and_nothing_is_started) {
  start({.edit_table = [](auto& table) { table.version = 2; }});
  EXPECT_FALSE(host->constructed());
  EXPECT_THAT(script().calls(), IsEmpty());
}

TEST_F(hosted, a_stack_that_does_not_start_gives_false) {
  // The failure has to be scripted before start(), because the plugin is constructed in there.
  script().fail("network.init", ZUVO_ERR_FAILURE);
  start();
  EXPECT_FALSE(host->constructed());
  EXPECT_TRUE(log_contains("client main: zuvo_zarko_init failed."));
}

TEST_F(hosted, what_lies_beyond_a_short_table_is_never_called) {
  // The host does fill in a name, a digest and a setting, but declares only 200 bytes of its
  // table. The plugin must go by the declared size, so the checks at the end expect the defaults:
  // a setting of 1 rather than 2, the built-in server name rather than "desk", and no digest.
  start({.target_fqdn = "desk",
         .broker_digest = {1},
         .security_setting = 2,
         .edit_table = [](auto& table) { table.size = 200; }});
  connect();
  // Both calls would lead to host functions that lie past the declared size. They end in a log
  // line instead of a jump through a pointer that the host never promised.
  host->call(&api::DARequestStandby, 1u);
  host->call(&api::DAEnablePointerLocationUpdates);
  EXPECT_OK(managers().input.kbd_state({.update_locks = true}));
  EXPECT_OK(managers().input.ptr_location({}));
  for (const char* line :
       {"does not support notifyStandby()!", "does not support warpCursorPosition()!",
        "no FQDN supplied.", "args is NULL."}) {
    EXPECT_TRUE(log_contains(line)) << line;
  }
  const host_state seen = settled();
  // The two sets are joined by a bitwise or, so the sum is zero only if both are empty.
  EXPECT_EQ(seen.capabilities | seen.extended_capabilities, 0u);
  EXPECT_THAT(seen.keyboard_updates, IsEmpty());
  EXPECT_EQ(env_uint8("zarko.omra_security_setting"), 1);
  const auto ctxt = zuvo_pri_ctxt_get(0);
  EXPECT_EQ(ctxt->server_name, "zarko-default-sni");
  EXPECT_THAT(ctxt->broker_digest, IsEmpty());
}

TEST_F(hosted, a_connect_carries_what_the_host_knows) {
  start({.target_fqdn = "bücher.example",
         .broker_name = "münchen.example",
         .broker_digest = random_bytes(32, 1),
         .security_setting = 2},
        "zarko.default_target_sni = \"configured\"\n");
  // The setting is in place even for a connect that gets no further than this.
  script().fail("data.prepare", ZUVO_ERR_FAILURE);
  host->connect("server");
  EXPECT_EQ(env_uint8("zarko.omra_security_setting"), 2);
  const auto ctxt = zuvo_pri_ctxt_get(0);
  // The host's name wins over the configured one and serves as both server name and certificate
  // name. Names outside ASCII are carried in their Punycode form, so "bücher" becomes
  // "xn--bcher-kva".
  EXPECT_EQ(ctxt->server_name, "xn--bcher-kva.example");
  EXPECT_EQ(ctxt->certificate_name, "xn--bcher-kva.example");
  EXPECT_EQ(ctxt->broker_name, "xn--mnchen-3ya.example");
  EXPECT_EQ(ctxt->broker_digest, random_bytes(32, 1));
}

TEST_F(hosted, without_a_name_from_the_host_the_configured_one_is_used) {
  start({.security_setting = 7},
        "zarko.default_target_sni = \"configured\"\nzarko.omra_security_setting = 0\n");
  connect();
  // The configured name stands in for the server name only; the certificate name does not follow
  // it. Neither the host's 7 nor the configured 0 is taken as the setting, which ends up as 1.
  EXPECT_EQ(zuvo_pri_ctxt_get(0)->server_name, "configured");
  EXPECT_EQ(zuvo_pri_ctxt_get(0)->certificate_name, "server");
  EXPECT_EQ(env_uint8("zarko.omra_security_setting"), 1);
}

TEST_F(hosted, each_cause_of_the_peer_reaches_the_host_as_its_code) {
  // Pairs of the cause sent by the peer and the code the host must be given. Several causes share
  // a code, and the last value, which is no listed cause, gives 6 just as 0x000 does.
  const std::pair<uint32_t, uint32_t> codes[] = {
      {0x000, 6},  {0x100, 7},  {0x101, 6},  {0x102, 10}, {0x103, 11},    {0x104, 12},
      {0x105, 13}, {0x200, 15}, {0x201, 16}, {0x300, 11}, {0x301, 11},    {0x302, 12},
      {0x303, 12}, {0x304, 1},  {0x305, 12}, {0x306, 12}, {0x400, 5},     {0x401, 2},
      {0x402, 2},  {0x403, 5},  {0x404, 14}, {0x405, 17}, {0x406, 6},     {0x407, 18},
      {0x500, 19}, {0x501, 20}, {0x502, 21}, {0x503, 22}, {0xFFFFFFFF, 6}};
  start();
  for (const auto& [cause, code] : codes) {
    // Each cause ends its session, so each needs a new one. The success has already been taken
    // inside connect(), which leaves the ending as the next result.
    connect();
    script().signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED, cause);
    EXPECT_EQ(host->next_result(), (connect_result{false, code})) << std::hex << cause;
  }
  EXPECT_TRUE(
      log_contains("ZUVO_DISCONNECT_CAUSE_HOST_BROKER_MANUAL_ADMIN_DISCONNECT -> "
                   "RMQCONNECT_SERVER_DISCONNECTED_ADMIN_MANUAL"));
  EXPECT_TRUE(log_contains("map_zuvo_to_rmq() failed."));
}

TEST_F(hosted, each_other_ending_reaches_the_host_as_its_code) {
  start();
  // Ends a connect while it is still held at the opening of signalling, and returns what the host
  // was told. The reset clears the calls recorded in the round before; without it, the wait could
  // be satisfied by an old "ssig.open" and the ending could come too early.
  const auto ends_with = [this](const std::function<void()>& happening) {
    script().reset();
    script().hold("ssig.open");
    host->connect("server");
    EXPECT_TRUE(script().wait_for("ssig.open"));
    happening();
    return host->next_result();
  };
  // The first pair sets the element type for the bare braces after it, and its u suffixes make
  // both halves unsigned. The codes match those for the same causes from the peer in the test
  // above: 0x403 gives 5 either way.
  for (const auto& [cause, code] : {std::pair{0x300u, 11u},
                                    {0x301, 11},
                                    {0x403, 5},
                                    {0x405, 17},
                                    {0x500, 19},
                                    {0x501, 20},
                                    {0x502, 21},
                                    {0x503, 22}}) {
    EXPECT_EQ(ends_with([=] { zuvo_mgmt_sess_reset(0, eZUVO_DISCONNECT_CAUSE{cause}); }),
              (connect_result{false, code}))
        << cause;
  }
  // As signalling refuses a server that answers in the old protocol where none may: whatever the
  // cause, a refused set-up is a failure.
  EXPECT_EQ(ends_with([] {
              script().signalling(ZUVO_MGMT_SSIG_EVENT_OPEN_INVALID,
                                  ZUVO_DISCONNECT_CAUSE_DEVICE_CERTIFICATE_REJECTED_LEGACY);
            }),
            (connect_result{false, RMQCONNECT_FAILURE}));

  const auto time_out = [] { script().signalling(ZUVO_MGMT_SSIG_EVENT_OPEN_TIMEOUT); };
  EXPECT_EQ(ends_with(time_out), (connect_result{false, 18}));
  // The code for a timeout depends on this capability in the local context: the same event gives
  // 18 before it is set and 2 after.
  zuvo_pri_ctxt_get(0)
      ->local_interop_ctxt.zarko_data_interop_ctxt.caps.cap_encryption.aes_128_gcm.supported = true;
  EXPECT_EQ(ends_with(time_out), (connect_result{false, 2}));

  connect();
  script().transport(ZUVO_ZARKO_DATA_EVENT_LOST);
  EXPECT_EQ(host->next_result(), (connect_result{false, 5}));
}

TEST_F(hosted, a_disconnect_is_reported_once) {
  start();
  connect();
  host->disconnect();
  // The settled state keeps the whole history, including the success that connect() took, so
  // exactly two entries show that the ending was not told a second time.
  EXPECT_THAT(settled().results, ElementsAre(connect_result{true, 0}, connect_result{false, 11}));
}

// Wherever the connect has got to, the user's own disconnect is told as that, and once.
TEST_F(hosted, a_disconnect_during_the_connect_is_a_manual_logout) {
  start();
  const auto results_of_one_connect = [this](const std::function<void()>& disconnect) {
    // Only results past this index belong to this connect; those of earlier rounds stay in the
    // same list.
    const size_t before = settled().results.size();
    host->connect("server");
    disconnect();
    // Wait for the client to be idle and then for its callbacks, so that a second, late report
    // would still be counted.
    EXPECT_TRUE(wait_until(sys::client_is_idle));
    mgmt_sys_wait_for_cbacks();
    const host_state seen = settled();
    return std::vector(seen.results.begin() + static_cast<ptrdiff_t>(before), seen.results.end());
  };
  const auto manual_logout = ElementsAre(connect_result{false, 11});

  // The connect is held at each of these stages in turn, and the user disconnects while it is
  // stuck there. No success may be reported at any of them.
  for (const char* stage : {"ssig.open", "data.open", "img.open", "data.activate"}) {
    script().reset();
    script().hold(stage);
    EXPECT_THAT(results_of_one_connect([&] {
                  ASSERT_TRUE(script().wait_for(stage));
                  host->disconnect();
                }),
                manual_logout)
        << stage;
  }

  // A teardown slower than the disconnect's first look: the session's own end still comes first.
  script().reset();
  script().hold("ssig.open");
  script().hold("ssig.reset");
  EXPECT_THAT(results_of_one_connect([this] {
                ASSERT_TRUE(script().wait_for("ssig.open"));
                // Counted before the disconnect, so that the wait below looks for a new report
                // only.
                const size_t told = host->state().results.size();
                // The answer comes from another thread because the disconnect may still be waiting
                // for the teardown on this one. That thread sees the reset with cause 0x301, gives
                // an early report up to 500 ms to show itself, and only then lets signalling
                // finish. Running out of that time is no error, hence the ignored result.
                auto answer = std::async(std::launch::async, [&] {
                  EXPECT_TRUE(script().wait_for("ssig.reset 0x301"));
                  (void)wait_until([&] { return host->state().results.size() > told; }, 500ms);
                  script().signalling(ZUVO_MGMT_SSIG_EVENT_RESET);
                });
                // The answering thread uses locals of this function by reference, so it must be
                // finished before they go.
                host->disconnect();
                answer.get();
              }),
              manual_logout);
}

TEST_F(hosted, a_connect_that_cannot_start_is_a_failure) {
  start();
  // The cast gives both elements the type const char*; with a bare nullptr the list would have no
  // common type to deduce.
  for (const char* target : {"[unclosed", static_cast<const char*>(nullptr)}) {
    host->call(&api::DAConnect, target);
    EXPECT_EQ(host->next_result(), (connect_result{false, RMQCONNECT_FAILURE}));
  }
}

// The session keeps its tag whole in 128 bytes: a plain tag of 127 characters connects, one more is
// refused before anything starts.
TEST_F(hosted, a_tag_of_more_than_127_characters_is_a_failure) {
  start();
  script().reset();
  // What follows the semicolon in the target is the session's tag.
  host->connect("server;" + std::string(128, 't'));
  EXPECT_EQ(host->next_result(), (connect_result{false, RMQCONNECT_FAILURE}));
  EXPECT_THAT(script().calls(), IsEmpty());

  const std::string longest(127, 't');
  host->connect("server;" + longest);
  EXPECT_EQ(host->next_result(), (connect_result{true, RMQCONNECT_SUCCESS}));
  EXPECT_EQ(zuvo_pri_ctxt_get(0)->session_tag, longest);
}

TEST_F(hosted, a_second_connect_leaves_the_live_session_alone) {
  start();
  connect();
  // Clears the calls of the first connect, so that an empty list shows that the second one started
  // nothing.
  script().reset();
  host->connect("other");
  EXPECT_THAT(script().calls(), IsEmpty());
  // Only the first connect's success is there: the second is not even reported as a failure.
  EXPECT_EQ(settled().results.size(), 1u);
  host->disconnect();
  EXPECT_EQ(host->next_result(), (connect_result{false, 11}));
}

TEST_F(hosted, the_end_of_one_session_does_not_hide_the_failure_of_the_next) {
  start();
  connect();
  script().hold("ssig.open");
  // The disconnect and the next connect share one task on the host's thread, so no other task of
  // that thread runs between them. The reset in the middle drops the first session's calls, and
  // the wait below can then be met only by the second connect.
  host->run([this] {
    host->disconnect();
    script().reset();
    script().hold("ssig.open");
    host->connect("next");
  });
  ASSERT_TRUE(script().wait_for("ssig.open"));
  EXPECT_EQ(host->next_result(), (connect_result{false, 11}));
  host->run([] {});
  script().signalling(ZUVO_MGMT_SSIG_EVENT_OPEN_INVALID);
  EXPECT_EQ(host->next_result(), (connect_result{false, RMQCONNECT_FAILURE}));
}

TEST_F(hosted, standby_goes_there_and_back) {
  start();
  host->call(&api::DARequestStandby, 1u);  // too early, and harmless
  connect();
  host->call(&api::DARequestStandby, 0x7u);
  ASSERT_TRUE(host->wait_for([](const host_state& seen) { return !seen.standby_reports.empty(); }));
  // The single report belongs to the second request; the one made before the connect leaves
  // nothing behind to be reported later.
  EXPECT_THAT(host->state().standby_reports, ElementsAre(3));
}

TEST_F(hosted, calls_during_a_teardown_never_reach_the_host) {
  start();
  connect();
  // Holds the teardown halfway, so that the calls below are sure to fall inside it and not after
  // its end.
  script().hold("img.reset");
  script().signalling(ZUVO_MGMT_SSIG_EVENT_LOST);
  ASSERT_TRUE(script().wait_for("img.reset"));
  uint32_t* pixels = nullptr;
  EXPECT_EQ(managers().display.allocate_external_fb(16, 16, pixels, {}), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(managers().input.ptr_visibility(false), ZUVO_ERR_NOT_READY);
  EXPECT_TRUE(log_contains("set_ptr_visibility_cback: call ignored - session is tearing down"));
  EXPECT_TRUE(settled().cursor_visible);
  // Gives the answer that was held back, so that the teardown can finish.
  script().manager(media_manager::img, ZUVO_MGMT_IMG_EVENT_RESET);
}

// A manager's thread waits for the host, and can report its reset only afterwards.
class waiting_manager : public hosted {
 protected:
  void SetUp() override {
    // Wraps the host's post function to count what is posted. The table holds plain function
    // pointers, so neither lambda may capture anything, which is why the original pointer and the
    // counter are static members. The original must be saved before it is replaced.
    start({.edit_table = [](sZUVO_RMQ_HOST_API& table) {
      real_post = table.post;
      table.post = [](void* context, void* argument, zuvo_rmq_posted_function function) {
        real_post(context, argument, function);
        ++posts;
      };
    }});
    connect();
    script().hold("kmp.reset");
  }

  // Occupies the host's thread with one task, so that nothing posted to it can run meanwhile. A
  // second thread then asks to hide the pointer and waits for the host, and the given action runs
  // while it waits. The action must release that call, because the thread reports the reset that
  // the teardown needs only once the call has returned. Otherwise each would wait for the other.
  eZUVO_ERR while_it_waits(const std::function<void()>& on_host_thread) {
    std::future<eZUVO_ERR> status;
    host->run([&] {
      EXPECT_TRUE(wait_until([] { return posts == 2; }));  // the mouse mode and the result
      status = std::async(std::launch::async, [] {
        const eZUVO_ERR waited = managers().input.ptr_visibility(false);
        EXPECT_TRUE(script().wait_for("kmp.reset"));
        script().manager(media_manager::kmp, ZUVO_MGMT_KMP_EVENT_RESET);
        return waited;
      });
      // The third post is the pointer call itself, so the action starts only when that call is
      // under way.
      EXPECT_TRUE(wait_until([] { return posts == 3; }));
      on_host_thread();
      // The session is idle as soon as the action returns, so the action has seen the teardown
      // through and not merely begun it.
      EXPECT_TRUE(mgmt_sess_is_idle());
    });
    return status.get();
  }

  static inline decltype(sZUVO_RMQ_HOST_API::post) real_post;
  static inline std::atomic<int> posts;
};

TEST_F(waiting_manager, does_not_hold_up_a_disconnect) {
  EXPECT_EQ(while_it_waits([this] { host->disconnect(); }), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(host->next_result(), (connect_result{false, 11}));
  // The request to hide the pointer was already posted when the session ended; run afterwards, it
  // must change nothing.
  EXPECT_TRUE(settled().cursor_visible);
}

TEST_F(waiting_manager, does_not_hold_up_exit_after_which_nothing_reaches_the_host) {
  EXPECT_EQ(while_it_waits(NebrixRMQPlugin_Exit), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(managers().input.ptr_visibility(false), ZUVO_ERR_NOT_READY);
  host->connect("server");
  host->call(&api::DARequestStandby, 1u);
  host->disconnect();
  EXPECT_TRUE(settled().cursor_visible);
  // Still the three posts from before the exit: none of the calls above posted anything to the
  // host.
  EXPECT_EQ(posts, 3);
}

}  // namespace
}  // namespace zarko::test
