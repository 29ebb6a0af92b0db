// The two state machines together, from a connect back to idle.
#include <random>
#include <thread>

#include "runtime/vtimer.h"
#include "tests/mgmt/stack.h"

namespace zarko::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Not;
using enum media_manager;

// Runs the real system and session managers through whole sessions while a script stands in for
// the signalling, the media transport and the media managers. A test connects, often holds the
// script at a named call such as "img.open", posts an event there, and then compares the reports
// given to the session callback, the calls that reached the script, and the log. On the client
// side outcome() is the usual meeting point: it waits for idle and for the callbacks before it
// returns the reports. Script and reports outlive a single session, so forget() has to clear them
// between rounds, or the exact lists would include the round before. The host tests wait for a log
// line or for the session manager to be idle instead.
class client_session : public stack {
 protected:
  // What start-up itself recorded is dropped, so that exact lists begin with the connect. The
  // managers negotiated in start() survive this: the first test still sees all six of them opened.
  void SetUp() override {
    start();
    forget();
  }
};

TEST_F(client_session, comes_up_and_goes_down_in_order) {
  ASSERT_OK(connect());
  ASSERT_TRUE(wait_for_report(ACTIVE));
  EXPECT_THAT(script().calls(),
              ElementsAre("data.prepare server", "ssig.open", "data.open", "usb.open", "kmp.open",
                          "img.open", "hda.open", "ddc.open", "vchan.open", "data.activate",
                          "usb.activate", "kmp.activate", "img.activate", "hda.activate",
                          "ddc.activate", "vchan.activate", "data.notify"));
  // Both calls are refused once the session is active. During teardown the same activate is
  // accepted, as the test that holds "data.reset" shows.
  EXPECT_EQ(zuvo_mgmt_sess_activate(0), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(zuvo_mgmt_sess_client_open(0, {}), ZUVO_ERR_NOT_READY);

  // Clears the script alone, not the reports, so outcome() below still begins with OPEN and ACTIVE
  // while the calls are those of the teardown only.
  script().reset();
  EXPECT_OK(zuvo_zarko_disconnect());
  EXPECT_THAT(outcome(), ElementsAre(report{OPEN}, report{ACTIVE}, report{RESET, 0x300}));
  // Order matters here: the media transport is reset first, then the managers, and the signalling
  // only after them. Both transports are given the cause that is reported.
  EXPECT_THAT(script().calls(),
              ElementsAre("data.reset 0x300", "usb.reset", "kmp.reset", "img.reset", "hda.reset",
                          "ddc.reset", "vchan.reset", "ssig.reset 0x300", "data.release"));
  for (const char* line :
       {"Connecting with host (server, 00-00-00-00-00-00)", "CONNECTED (server, ", "SESSION ACTIVE",
        "DISCONNECTED", "SESSION_EVENT=ZUVO_MGMT_SYS_SESS_EVENT_RESET, disconnect cause (0x300)",
        "Session teardown completed."}) {
    EXPECT_TRUE(log_contains(line)) << line;
  }
  EXPECT_THAT(log_text(), Not(testing::HasSubstr("UNRECOGNIZED")));
}

TEST_F(client_session, has_only_the_managers_that_were_negotiated) {
  for (const auto& managers : {std::vector<media_manager>{}, {img}}) {
    script().negotiate(managers);
    ASSERT_OK(connect());
    ASSERT_TRUE(wait_for_report(ACTIVE));
    // Five calls do not depend on the managers: data.prepare, ssig.open, data.open, data.activate
    // and data.notify. Each manager adds an open and an activate, so the empty list gives 5 and
    // img alone gives 7; all six would give the 17 of the first test.
    EXPECT_EQ(script().calls().size(), 5 + 2 * managers.size());
    zuvo_zarko_disconnect();
    EXPECT_EQ(outcome().back(), (report{RESET, 0x300}));
    forget();
  }
}

TEST_F(client_session, needs_no_second_callback) {
  // With an empty callback registered, this test follows the session through the log and
  // client_is_idle, not through the list of reports.
  zuvo_mgmt_sys_register_sess_cback({});
  ASSERT_OK(connect());
  EXPECT_TRUE(
      wait_until([] { return log_contains("SESSION_EVENT=ZUVO_MGMT_SYS_SESS_EVENT_ACTIVE"); }));
  EXPECT_OK(zuvo_zarko_disconnect());
  EXPECT_TRUE(log_contains("Session teardown completed."));
  EXPECT_TRUE(wait_until(sys::client_is_idle));
}

// The session is stopped at a call that goes unanswered, and then something happens.
struct ending {
  // Name of the scripted call that is held. The session has come exactly this far when the event
  // strikes, and that decides how the ending is reported.
  const char* stopped_at;
  std::function<void()> happening;
  // The one report that must remain after OPEN and ACTIVE are taken out.
  report closing;
  // Calls that must be among those made, in any order and with others between them. A row that
  // leaves this empty checks nothing about resets.
  std::vector<std::string> resets = {};
};

// This and the three makers below return an action instead of acting, because the table is built
// before its sessions exist. The arguments are captured by copy, as the parameters are gone by the
// time a row runs.
std::function<void()> signalling(uint32_t event, uint32_t cause = 0) {
  return [=] { script().signalling(event, cause); };
}
std::function<void()> transport(eZUVO_ZARKO_DATA_EVENT event, uint32_t cause = 0) {
  return [=] { script().transport(event, cause); };
}
// The bits belong to each manager and do not mean the same across them: in the table, a pending
// open is ended by 0x8 from img but by 0x4 from the other five.
std::function<void()> manager(media_manager id, uint32_t events, uint32_t cause = 0) {
  return [=] { script().manager(id, events, cause); };
}
// The reason is not reported as given but turned into a cause: in the rows below 0 becomes 0x403,
// and 3 to 6 become 0x500 to 0x503.
std::function<void()> terminated(uint32_t reason) {
  return [=] { schan_terminate_session(terminate_cause{reason}, nullptr); };
}

// One process runs them all, so each also shows that the one before left nothing behind.
TEST_F(client_session, every_ending_is_reported_once_and_leads_back_to_idle) {
  // A disconnect before the session is active is reported with cause 0x301, where one that is up
  // gives 0x300. The rows that use this all stop ahead of ACTIVE.
  const auto user = zuvo_mgmt_sys_sess_disconnect;
  // The same event is reported differently by stage. A signalling LOST is OPEN_TIMEOUT at
  // "img.open" but LOST at "data.notify"; a CLOSED with a cause is OPEN_TIMEOUT with that cause at
  // "img.open", OPEN_TIMEOUT with cause 0 at "data.open", and CLOSED from "data.activate" on.
  // Where resets are listed for a transport that went down by itself, they are those of the other
  // transport.
  const ending endings[] = {
      {"ssig.open", signalling(ZUVO_MGMT_SSIG_EVENT_OPEN_TIMEOUT), {OPEN_TIMEOUT}},
      {"ssig.open", signalling(ZUVO_MGMT_SSIG_EVENT_OPEN_INVALID, 0x405), {OPEN_INVALID}},
      {"ssig.open", signalling(ZUVO_MGMT_SSIG_EVENT_LOST), {OPEN_TIMEOUT}},
      {"ssig.open", user, {RESET, 0x301}, {"ssig.reset 0x301"}},
      {"ssig.open", terminated(0), {RESET, 0x403}},
      {"ssig.open", terminated(3), {RESET, 0x500}},
      {"ssig.open", terminated(4), {RESET, 0x501}},
      {"ssig.open", terminated(5), {RESET, 0x502}},
      {"ssig.open", terminated(6), {RESET, 0x503}},

      {"data.open",
       transport(ZUVO_ZARKO_DATA_EVENT_OPEN_TIMEOUT),
       {OPEN_TIMEOUT},
       {"ssig.reset 0x402"}},
      {"data.open", signalling(ZUVO_MGMT_SSIG_EVENT_LOST), {OPEN_TIMEOUT}, {"data.reset 0x0"}},
      {"data.open", signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED, 0x101), {OPEN_TIMEOUT}},
      {"data.open", user, {RESET, 0x301}, {"data.reset 0x301", "ssig.reset 0x301"}},

      {"img.open",
       manager(img, 0x8),
       {OPEN_TIMEOUT},
       {"data.reset 0x401", "kmp.reset", "ssig.reset 0x401"}},
      {"usb.open", manager(usb, 0x4), {OPEN_TIMEOUT}, {"ssig.reset 0x401"}},
      {"kmp.open", manager(kmp, 0x4), {OPEN_TIMEOUT}, {"ssig.reset 0x401"}},
      {"hda.open", manager(hda, 0x4), {OPEN_TIMEOUT}, {"ssig.reset 0x401"}},
      {"ddc.open", manager(ddc, 0x4), {OPEN_TIMEOUT}, {"ssig.reset 0x401"}},
      {"vchan.open", manager(vchan, 0x4), {OPEN_TIMEOUT}, {"ssig.reset 0x0"}},
      {"img.open", signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED, 0x102), {OPEN_TIMEOUT, 0x102}},
      {"img.open", signalling(ZUVO_MGMT_SSIG_EVENT_LOST), {OPEN_TIMEOUT}},
      {"img.open", transport(ZUVO_ZARKO_DATA_EVENT_LOST), {OPEN_TIMEOUT}, {"ssig.reset 0x403"}},
      {"img.open", transport(ZUVO_ZARKO_DATA_EVENT_CLOSED, 0x103), {OPEN_TIMEOUT, 0x103}},
      {"img.open", user, {RESET, 0x301}, {"img.reset"}},

      {"data.activate", user, {RESET, 0x301}},
      {"data.activate", signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED, 0x104), {CLOSED, 0x104}},
      {"img.activate", transport(ZUVO_ZARKO_DATA_EVENT_LOST), {LOST}},
      {"img.activate", manager(img, 0x80, 0x404), {RESET, 0x404}},

      {"data.notify",
       signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED, 0x105),
       {CLOSED, 0x105},
       {"data.reset 0x0"}},
      {"data.notify", signalling(ZUVO_MGMT_SSIG_EVENT_LOST), {LOST}},
      {"data.notify", signalling(ZUVO_MGMT_SSIG_EVENT_RESET), {LOST}},
      {"data.notify",
       transport(ZUVO_ZARKO_DATA_EVENT_CLOSED, 0x200),
       {CLOSED, 0x200},
       {"ssig.reset 0x0"}},
      {"data.notify", transport(ZUVO_ZARKO_DATA_EVENT_RESET), {LOST}, {"ssig.reset 0x403"}},
      {"data.notify", manager(img, 0x80, 0x404), {RESET, 0x404}, {"data.reset 0x404"}},
  };
  for (const ending& end : endings) {
    SCOPED_TRACE(testing::Message{} << "row " << &end - endings);
    // The hold has to be in place before the connect, or the session could run past the call
    // before the event is posted.
    script().hold(end.stopped_at);
    ASSERT_OK(connect());
    ASSERT_TRUE(script().wait_for(end.stopped_at));
    end.happening();

    std::vector<report> closing = outcome();
    // Whether OPEN and ACTIVE were reported depends on how far the row got, so they are removed.
    // What is left must be exactly one report, which is how a second closing event would show.
    std::erase_if(closing, [](report r) { return r.event == OPEN || r.event == ACTIVE; });
    EXPECT_THAT(closing, ElementsAre(end.closing));
    EXPECT_THAT(script().calls(), IsSupersetOf(end.resets));
    // Last of all, whether or not the media transport was ever opened.
    EXPECT_EQ(script().calls().back(), "data.release");
    forget();
  }
}

TEST_F(client_session, a_signalling_timeout_without_aes_128_on_offer_says_so) {
  // Takes back the AES-128 support that start() put on offer, so it must come after SetUp and
  // before the connect. The same time-out with AES-128 on offer is the first row of the table
  // above, with cause 0 in place of 0x407.
  zuvo_pri_ctxt_get(0)->local_interop_ctxt = {};
  script().hold("ssig.open");
  ASSERT_OK(connect());
  ASSERT_TRUE(script().wait_for("ssig.open"));
  script().signalling(ZUVO_MGMT_SSIG_EVENT_OPEN_TIMEOUT);
  EXPECT_THAT(outcome(), ElementsAre(report{OPEN_TIMEOUT, 0x407}));
  EXPECT_TRUE(log_contains("Connect timeout (server, "));
}

TEST_F(client_session, an_open_that_fails_ends_the_session) {
  // Here the call itself returns an error instead of going unanswered. The status matters for
  // "data.open": ZUVO_ERR_ABORT gives cause 0x405, the other two give 0x402.
  const std::tuple<const char*, eZUVO_ERR, report> failures[] = {
      {"data.open", ZUVO_ERR_ABORT, {RESET, 0x405}},
      {"data.open", ZUVO_ERR_BAD_HANDLE, {RESET, 0x402}},
      {"data.open", ZUVO_ERR_FAILURE, {RESET, 0x402}},
      {"img.open", ZUVO_ERR_FAILURE, {OPEN_TIMEOUT}},
      {"ssig.open", ZUVO_ERR_INVALID_PARAM, {OPEN_INVALID}},
  };
  for (const auto& [call, status, closing] : failures) {
    script().fail(call, status);
    // The connect still succeeds, since the failing call is made after it has been accepted; the
    // failure is seen only in the report.
    ASSERT_OK(connect());
    // Nothing is filtered out here, so the exact match also shows that OPEN is not reported when
    // one of these calls fails.
    EXPECT_THAT(outcome(), ElementsAre(closing)) << call;
    forget();
  }
}

TEST_F(client_session, other_failures_leave_the_end_to_the_peer) {
  for (const char* call : {"data.activate", "img.activate", "data.notify"}) {
    script().fail(call, ZUVO_ERR_NOT_READY);
    // A manager that fails its reset must not keep the teardown from finishing: outcome() below
    // still has to see the client idle.
    script().fail("kmp.reset", ZUVO_ERR_FAILURE);
    ASSERT_OK(connect());
    // The loss must follow the failed call. Posted earlier, it could meet the session while it is
    // still opening and be reported as OPEN_TIMEOUT, as at "img.open" in the table.
    ASSERT_TRUE(script().wait_for(call));
    script().transport(ZUVO_ZARKO_DATA_EVENT_LOST);
    EXPECT_EQ(outcome().back(), report{LOST}) << call;
    forget();
  }
}

TEST_F(client_session, teardown_waits_for_the_transport_however_it_goes_down) {
  // Each of these events, sent while the transport's reset is outstanding, has to count as the
  // answer to it.
  for (const auto event : {ZUVO_ZARKO_DATA_EVENT_CLOSED, ZUVO_ZARKO_DATA_EVENT_LOST,
                           ZUVO_ZARKO_DATA_EVENT_OPEN_TIMEOUT}) {
    connect_until_active();
    script().hold("data.reset");
    zuvo_mgmt_sys_sess_disconnect();
    // The last of the manager resets is reached although "data.reset" is unanswered, so the
    // managers do not wait for the transport. Only the signalling does, as the next check shows.
    ASSERT_TRUE(script().wait_for("vchan.reset"));
    EXPECT_THAT(script().calls(), Not(Contains("ssig.reset 0x300")));
    EXPECT_TRUE(zuvo_mgmt_sess_in_teardown());
    EXPECT_OK(zuvo_mgmt_sess_activate(0));

    script().transport(event);
    // The event that completes the reset adds no report of its own: even LOST leaves the single
    // RESET with the cause of the disconnect.
    EXPECT_THAT(outcome(), ElementsAre(report{RESET, 0x300}));
    EXPECT_THAT(script().calls(), Contains("ssig.reset 0x300"));
    forget();
  }
}

// ---- Events that arrive together

TEST_F(client_session, a_session_that_opens_and_ends_within_one_wait) {
  for (const auto& [event, closing] :
       {std::pair{ZUVO_MGMT_SSIG_EVENT_CLOSED, CLOSED}, {ZUVO_MGMT_SSIG_EVENT_LOST, LOST}}) {
    script().hold("ssig.open");
    ASSERT_OK(connect());
    ASSERT_TRUE(script().wait_for("ssig.open"));
    // The reports arrive while "mgmt_sys" is held, so waiting for each one shows that the session
    // manager has passed the event on before the next is sent. The system manager then finds the
    // opening and the ending together and must handle both.
    in_one_wait([&, event = event, closing = closing] {
      script().signalling(ZUVO_MGMT_SSIG_EVENT_OPEN);
      // A failed ASSERT returns from this lambda only; the checks after in_one_wait still run.
      ASSERT_TRUE(wait_for_report(OPEN));
      script().signalling(event);
      ASSERT_TRUE(wait_for_report(closing));
    });
    EXPECT_THAT(outcome(), ElementsAre(report{OPEN}, report{closing}));
    forget();
  }
}

TEST_F(client_session, a_closing_event_counts_whatever_comes_with_it) {
  const std::function<void()> companions[] = {zuvo_mgmt_sys_sess_disconnect, [] {
                                                // A request for no standby on a session without any
                                                // is still answered with a STANDBY report, which
                                                // gives the close an event to arrive with.
                                                zuvo_mgmt_sess_standby(0, 0);
                                                ASSERT_TRUE(wait_for_report(STANDBY));
                                              }};
  for (const auto& companion : companions) {
    connect_until_active();
    in_one_wait([&] {
      companion();
      script().signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED, 0x103);
      ASSERT_TRUE(wait_for_report(CLOSED));
    });
    // In the first round the disconnect was asked for before the close, and the close is still
    // what is reported, with its cause.
    EXPECT_EQ(outcome().back(), (report{CLOSED, 0x103}));
    forget();
  }
}

// A host may leave as soon as it hears that the server ended the session: its disconnect, or its
// Exit, then meets that end on its way, and the end keeps its cause and its notice. Each row forces
// one such meeting; the last is a session that is still up, which the disconnect ends.
TEST_F(client_session, a_disconnect_does_not_replace_an_end_that_came_first) {
  const auto disconnect = [] { zuvo_mgmt_sys_sess_disconnect(); };
  const auto in_the_same_wait = [disconnect](const std::function<void()>& end, uint32_t closing) {
    return [=] {
      in_one_wait([&] {
        end();
        ASSERT_TRUE(wait_for_report(closing));
        disconnect();
      });
    };
  };
  // The session manager has begun to end the session, and is held there while the disconnect is
  // taken; the close is reported after it.
  const auto while_torn_down = [disconnect](const std::function<void()>& end) {
    return [=] {
      script().hold("img.reset");
      end();
      ASSERT_TRUE(script().wait_for("img.reset"));
      disconnect();
      // Waiting for this line makes sure that the session manager has taken the disconnect before
      // the reset is answered. Without it the teardown could finish first and the two would not
      // meet.
      ASSERT_TRUE(log_contains("SESSION_ACTIVE: transition 26 into TEARDOWN"));
      // 0x1 from img answers the held reset and lets the teardown go on.
      script().manager(img, 0x1);
    };
  };
  // The launch fails in the session manager before it takes the disconnect, which the system
  // manager has taken alone: the session manager is kept in the first line that it logs of the
  // failure, with nothing yet reported.
  const auto while_the_launch_fails = [disconnect](const std::function<void()>& end) {
    return [=] {
      hold_in_its_next_log_line("mgmt_sess", end, [&] {
        disconnect();
        EXPECT_TRUE(log_contains("SESSION_LAUNCH: transition 10 into TEARDOWN"));
      });
    };
  };
  const struct {
    const char* name;
    bool active;  // or still at the signalling's open
    std::function<void()> happening;
    report closing;
    // Compared in full, so the empty text of the last row means that a plain disconnect prints
    // nothing.
    const char* notice;  // on the standard output
    // A fragment that must occur in the log written since the row began.
    const char* logged;
  } rows[] = {
      {"closed, then a disconnect in the same wait",
       true,
       in_the_same_wait(signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED, 0x103), CLOSED),
       {CLOSED, 0x103},
       "OSD ERROR: Session closed remotely!\n",
       "Session closed remotely!"},
      {"lost, then a disconnect in the same wait",
       true,
       in_the_same_wait(transport(ZUVO_ZARKO_DATA_EVENT_LOST), LOST),
       {LOST},
       "OSD ERROR: Session lost!\n",
       "Session lost!"},
      {"refused while opening, then a disconnect in the same wait",
       false,
       in_the_same_wait(signalling(ZUVO_MGMT_SSIG_EVENT_OPEN_INVALID, 0x405), OPEN_INVALID),
       {OPEN_INVALID},
       "OSD ERROR: Session refused!\n",
       "Connection denied (server, "},
      {"a disconnect while the close is torn down",
       true,
       while_torn_down(signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED, 0x104)),
       {CLOSED, 0x104},
       "OSD ERROR: Session closed remotely!\n",
       "Session closed remotely!"},
      {"a disconnect while the loss is torn down",
       true,
       while_torn_down(transport(ZUVO_ZARKO_DATA_EVENT_LOST)),
       {LOST},
       "OSD ERROR: Session lost!\n",
       "Session lost!"},
      {"a disconnect during the launch, while its refusal is on its way",
       false,
       while_the_launch_fails(signalling(ZUVO_MGMT_SSIG_EVENT_OPEN_INVALID, 0x405)),
       {OPEN_INVALID},
       "OSD ERROR: Session refused!\n",
       "Connection denied (server, "},
      {"a disconnect during the launch, while its time-out is on its way",
       false,
       while_the_launch_fails(signalling(ZUVO_MGMT_SSIG_EVENT_OPEN_TIMEOUT)),
       {OPEN_TIMEOUT},
       "OSD ERROR: Session timeout!\n",
       "Connect timeout (server, "},
      {"a disconnect of a session that is up",
       true,
       disconnect,
       {RESET, 0x300},
       "",
       "DISCONNECTED"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The log keeps growing over the rows, and several expect the same line, such as "Session
    // lost!". Searching only beyond this length keeps an earlier row from satisfying a later one.
    const size_t logged_before = log_so_far().size();
    if (row.active) {
      connect_until_active();
    } else {
      script().hold("ssig.open");
      ASSERT_OK(connect());
      ASSERT_TRUE(script().wait_for("ssig.open"));
    }
    // Capture begins once the session stands where the row needs it, so only what the ending
    // prints is compared. It is read after outcome(), when the callbacks have been waited for.
    testing::internal::CaptureStdout();
    row.happening();
    std::vector<report> closing = outcome();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.notice);
    std::erase_if(closing, [](report r) { return r.event == OPEN || r.event == ACTIVE; });
    EXPECT_THAT(closing, ElementsAre(row.closing));
    const std::string log = log_so_far().substr(logged_before);
    EXPECT_NE(log.find(row.logged), log.npos) << "the log has no \"" << row.logged << '"';
    // When something else ended the session, the late disconnect must not be logged as its end.
    // Only the RESET row may have this line.
    if (row.closing.event != RESET) {
      EXPECT_EQ(log.find("MGMT_SYS :DISCONNECTED\r\n"), log.npos);
    }
    forget();
  }
}

// Exit asks for a disconnect when the stack is not at rest; the server's close, already under way,
// still ends the session, and Exit returns after its notice.
TEST_F(client_session, exit_lets_a_close_under_way_end_with_its_notice) {
  connect_until_active();
  script().hold("img.reset");
  script().signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED, 0x103);
  ASSERT_TRUE(script().wait_for("img.reset"));
  testing::internal::CaptureStdout();
  // Exit does not return until the session has ended, and that needs the reset answered below, so
  // it runs on a thread of its own.
  std::thread exiting{[] { EXPECT_OK(zuvo_zarko_exit()); }};
  // Shows that the disconnect made by Exit was taken while the close was still being torn down;
  // only then is the reset answered.
  EXPECT_TRUE(log_contains("SESSION_ACTIVE: transition 26 into TEARDOWN"));
  script().manager(img, 0x1);
  exiting.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OSD ERROR: Session closed remotely!\n");
  EXPECT_THAT(reports(), ElementsAre(report{CLOSED, 0x103}));
  const std::string log = log_so_far();
  EXPECT_NE(log.find("MGMT_SYS :Session closed remotely!\r\n"), log.npos);
  EXPECT_EQ(log.find("MGMT_SYS :DISCONNECTED\r\n"), log.npos);
}

TEST_F(client_session, a_disconnect_on_the_heels_of_active_is_that_of_an_active_session) {
  script().hold("img.activate");
  ASSERT_OK(connect());
  ASSERT_TRUE(script().wait_for("img.activate"));
  in_one_wait([] {
    // 0x20 from img answers the held activate, the last thing between this session and ACTIVE.
    script().manager(img, 0x20);
    ASSERT_TRUE(wait_for_report(ACTIVE));
    zuvo_mgmt_sys_sess_disconnect();
  });
  // The system manager had not yet handled ACTIVE when the disconnect was posted, and still the
  // cause is 0x300, not the 0x301 of a session that is coming up.
  EXPECT_EQ(outcome().back(), (report{RESET, 0x300}));
}

TEST_F(client_session, of_a_connect_and_a_disconnect_the_later_wins) {
  // The two requests reach the system manager in one wait, so their order must be kept by
  // something other than their arrival: connect then disconnect ends in RESET, and the reverse
  // below ends in a live session.
  in_one_wait([] {
    EXPECT_OK(connect());
    zuvo_mgmt_sys_sess_disconnect();
  });
  EXPECT_EQ(outcome().back().event, RESET);

  forget();
  in_one_wait([] {
    zuvo_mgmt_sys_sess_disconnect();
    EXPECT_OK(connect());
  });
  EXPECT_TRUE(wait_for_report(ACTIVE));
  EXPECT_TRUE(mgmt_sys_session_is_live());
}

TEST_F(client_session, any_race_of_endings_gives_exactly_one_closing_event) {
  // A fixed seed repeats the same choices on each run, though the timing of the threads still
  // varies. Numbers are drawn on this thread alone, before the other one starts.
  std::mt19937 random{1};
  const std::function<void()> enders[] = {zuvo_mgmt_sys_sess_disconnect,
                                          signalling(ZUVO_MGMT_SSIG_EVENT_LOST),
                                          signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED), terminated(0)};
  zuvo_event_set_filter_mode(1);
  for (int round = 0; round < 300; ++round) {
    ASSERT_OK(connect());
    // Gives 2 to 17 calls. The second call of a launch is "ssig.open" and the seventeenth
    // "data.notify", so the endings strike anywhere from the first open to the last step.
    const size_t progress = 2 + random() % 16;
    while (script().calls().size() < progress) std::this_thread::yield();
    std::thread other{enders[random() % 4]};
    enders[random() % 4]();
    other.join();
    const auto heard = outcome();
    ASSERT_EQ(
        std::ranges::count_if(heard, [](report r) { return r.event & closing_session_events; }), 1)
        << round;
    // The closing event must also be the last report, so nothing may trail behind it.
    ASSERT_TRUE(heard.back().event & closing_session_events);
    forget();
  }
}

// ---- A connect out of turn

TEST_F(client_session, a_connect_is_refused_while_live_and_held_during_teardown) {
  connect_until_active();
  EXPECT_EQ(connect("second"), ZUVO_ERR_NOT_READY);
  EXPECT_THAT(script().calls(), IsEmpty());

  script().hold("img.reset");
  script().signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED);
  ASSERT_TRUE(script().wait_for("img.reset"));
  // A connect during teardown is accepted and kept until the old session is gone. There is room
  // for one: the next is refused.
  EXPECT_OK(connect("third;tag"));
  EXPECT_EQ(connect("fourth"), ZUVO_ERR_NOT_READY);
  EXPECT_THAT(script().calls(), Not(Contains("data.prepare third")));
  // The waiting connect has not touched the context yet, neither its tag nor, as the line above
  // shows, the transport. The part before the semicolon becomes the peer address once it runs.
  EXPECT_EQ(zuvo_pri_ctxt_get(0)->session_tag, "pri0");

  script().manager(img, 0x1);
  ASSERT_TRUE(wait_for_report(ACTIVE));
  // The end of the old session is reported before the new one opens.
  EXPECT_THAT(reports(), ElementsAre(report{CLOSED}, report{OPEN}, report{ACTIVE}));
  EXPECT_EQ(zuvo_pri_ctxt_get(0)->peer_address, "third");
}

TEST_F(client_session, a_held_connect_can_be_withdrawn_or_fail) {
  for (const bool withdrawn : {true, false}) {
    connect_until_active();
    script().hold("img.reset");
    // Set after the first session is up, so it strikes the held connect. That connect is accepted
    // all the same, and its failure appears later as OPEN_INVALID.
    script().fail("data.prepare", ZUVO_ERR_FAILURE);
    zuvo_mgmt_sys_sess_disconnect();
    EXPECT_OK(connect());
    if (withdrawn) zuvo_mgmt_sys_sess_disconnect();
    ASSERT_TRUE(script().wait_for("img.reset"));
    script().manager(img, 0x1);

    // A withdrawn connect leaves only the RESET; had it been tried, the failing "data.prepare"
    // would have added OPEN_INVALID.
    std::vector<report> expected{{RESET, 0x300}};
    if (!withdrawn) {
      expected.push_back({OPEN_INVALID});
      ASSERT_TRUE(wait_for_report(OPEN_INVALID));
    }
    EXPECT_EQ(outcome(), expected);
    forget();
  }
}

// ---- Standby

TEST_F(client_session, standby_requests_take_turns) {
  EXPECT_EQ(zuvo_mgmt_sess_standby(0, 1), ZUVO_ERR_NOT_READY);
  connect_until_active();
  // Returns the reports and the calls of one request and clears both, so that each expectation
  // below concerns its own request alone.
  const auto request = [](uint32_t mask) {
    EXPECT_OK(zuvo_mgmt_sess_standby(0, mask));
    EXPECT_TRUE(wait_for_report(STANDBY));
    auto heard = std::pair{reports(), script().calls()};
    forget();
    return heard;
  };
  // Bit 1 of the mask stands for img and bit 2 for hda. The argument 0 in the calls is for
  // entering standby; leaving it is 1.
  EXPECT_THAT(request(3), testing::Pair(ElementsAre(report{STANDBY, 3}),
                                        ElementsAre("img.standby 0", "hda.standby 0")));
  // Asking for the state already reached is reported again but calls no manager.
  EXPECT_THAT(request(3), testing::Pair(ElementsAre(report{STANDBY, 3}), IsEmpty()));
  script().fail("hda.standby", ZUVO_ERR_FAILURE);
  // From mask 3 everything is asked to leave; img does and hda fails, so 3 without 1 leaves 2 in
  // the report. Asked again, hda leaves too and the mask is 0.
  EXPECT_THAT(request(0).first, ElementsAre(report{STANDBY, 2}));
  EXPECT_THAT(request(0).first, ElementsAre(report{STANDBY, 0}));

  // A request for no standby at all waits behind one in progress like any other.
  script().hold("img.standby");
  EXPECT_OK(zuvo_mgmt_sess_standby(0, 1));
  EXPECT_OK(zuvo_mgmt_sess_standby(0, 0));
  // 0x200 answers the entry into standby, which lets the waiting request start; 0x400 then answers
  // the exit.
  script().manager(img, 0x200);
  ASSERT_TRUE(script().wait_for("img.standby 1"));
  script().manager(img, 0x400);
  ASSERT_TRUE(wait_for_report(STANDBY));
  // Two requests but one report: the first, overtaken by the one waiting behind it, is not
  // reported by itself.
  EXPECT_THAT(reports(), ElementsAre(report{STANDBY, 0}));
}

TEST_F(client_session, a_flood_of_standby_answers_neither_blocks_nor_hides_the_end) {
  connect_until_active();
  // These answer no request. None may turn into a STANDBY report, and the loss posted behind them
  // must still get through.
  for (int i = 0; i < 2000; ++i) script().manager(hda, 0x80);
  script().transport(ZUVO_ZARKO_DATA_EVENT_LOST);
  EXPECT_THAT(outcome(), ElementsAre(report{LOST}));
}

TEST_F(stack, routes_are_traced_periodically_only_while_a_session_is_up) {
  start(zarko_role::client, "zarko.periodic_traceroute_interval = 60\n");
  const auto traces = [] {
    vtimer_advance(36'000);
    // The mark is waited for so that what was logged before it is in the text read next. The count
    // makes it differ between the two uses, "mark 0" and then "mark 1" after the close; otherwise
    // the old mark would satisfy the second wait.
    ZUVO_LOG_INFO(COMMON, "mark %zu", reports().size());
    EXPECT_TRUE(log_contains("mark " + std::to_string(reports().size())));
    const std::string log = log_text();
    const char* line = "Starting a trace route process";
    // Gives 0 for no such line, 1 for one and 2 for more than one, since the first and last
    // positions are equal unless there are several.
    return (log.find(line) != log.npos) + (log.find(line) != log.rfind(line));
  };
  connect_until_active();
  EXPECT_TRUE(log_contains("Errors found in trace route.  Result: 2"));
  EXPECT_EQ(traces(), 1);
  script().signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED);
  outcome();
  // Still 1 although the timers were advanced again: the count covers the earlier trace, so none
  // was added after the close.
  EXPECT_EQ(traces(), 1);
}

// ---- The host role

class blade_session : public stack {
 protected:
  void SetUp() override {
    start(zarko_role::host);
    // A host starts listening without being asked. Waiting for that call lets forget() remove it,
    // so it cannot turn up later in a test's list.
    ASSERT_TRUE(script().wait_for("ssig.listen"));
    forget();
  }

  // After a session the host goes back to waiting for a client, and this log line is taken as the
  // sign of it.
  static bool waits_for_a_client_again() { return log_contains("transition 79 (all chan reset)"); }
};

TEST_F(blade_session, activates_by_itself_and_ends_on_request) {
  // The client's connect and disconnect calls are refused in the host role; this test ends the
  // session through the system manager's own call further down.
  EXPECT_EQ(connect(), ZUVO_ERR_FAILURE);
  EXPECT_EQ(zuvo_zarko_disconnect(), ZUVO_ERR_FAILURE);
  script().signalling(ZUVO_MGMT_SSIG_EVENT_OPEN);
  ASSERT_TRUE(wait_for_report(ACTIVE));
  EXPECT_THAT(script().calls(), Not(Contains("data.notify")));
  ASSERT_TRUE(log_contains("SESSION ACTIVE"));

  zuvo_mgmt_sys_sess_disconnect();
  EXPECT_TRUE(waits_for_a_client_again());
  mgmt_sys_wait_for_cbacks();
  // The same request that gives 0x300 on an active client session gives 0x302 on the host.
  EXPECT_THAT(reports(), ElementsAre(report{OPEN}, report{ACTIVE}, report{RESET, 0x302}));
}

TEST_F(blade_session, a_session_that_opens_and_closes_within_one_wait) {
  in_one_wait([] {
    script().signalling(ZUVO_MGMT_SSIG_EVENT_OPEN);
    ASSERT_TRUE(wait_for_report(OPEN));
    script().signalling(ZUVO_MGMT_SSIG_EVENT_CLOSED, 0x300);
    ASSERT_TRUE(wait_for_report(CLOSED));
  });
  EXPECT_TRUE(waits_for_a_client_again());
}

TEST_F(blade_session, a_session_that_never_opened_ends_unreported) {
  script().hold("img.open");
  script().signalling(ZUVO_MGMT_SSIG_EVENT_OPEN);
  ASSERT_TRUE(script().wait_for("img.open"));
  script().manager(img, 0x8);
  // No report is due that could be waited for, so the session manager is asked directly.
  EXPECT_TRUE(wait_until(mgmt_sess_is_idle));
  EXPECT_THAT(script().calls(), Contains("ssig.reset 0x401"));
  // On a client the same event is reported as OPEN_TIMEOUT; the host keeps it to itself, though
  // the signalling is still reset with 0x401.
  EXPECT_THAT(reports(), IsEmpty());
}

TEST_F(blade_session, teardown_and_exit_gives_the_peer_its_cause) {
  // Static, so that the callback can reach it without a capture and it outlives the test body. It
  // starts at 0 and is put only by a closing event.
  static immortal<sZUVO_RTOS_SEM> ended{"ended", 0u};
  script().signalling(ZUVO_MGMT_SSIG_EVENT_OPEN);
  ASSERT_TRUE(wait_for_report(ACTIVE));
  zuvo_mgmt_sys_register_sess_cback([](uint32_t event, uint32_t) {
    if (event & closing_session_events) zuvo_rtos_sem_put(*ended);
  });
  EXPECT_OK(
      zuvo_zarko_teardown_and_exit(&*ended, true, ZUVO_DISCONNECT_CAUSE_HOST_BROKER_RECONNECT));
  // The requested cause reaches both transports as 0x105, and "hda.exit" shows that the components
  // were shut down as well.
  EXPECT_THAT(script().calls(), IsSupersetOf({"data.reset 0x105", "ssig.reset 0x105", "hda.exit"}));
  EXPECT_TRUE(log_contains("Session was successfully torn down."));
}

}  // namespace
}  // namespace zarko::test
