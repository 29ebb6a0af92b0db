// USB-redirection control in a whole session. The client never offers USB, so the test switches it
// on in the client's record; the server offers it of itself.
#include "pri/pri.h"
#include "runtime/event_log.h"
#include "testbed/session/config.h"
#include "testbed/session/session.h"
#include "transport/control/control_channels.h"

namespace zarko::test {
namespace {

// Once a session with USB is active it pings the client (session 5, at once), and then answers
// "usb?" with what it has seen of the client's answers.
PEER(usb_server) {
  struct pinging_part : testbed::server_part {
    void configure(testbed::key_settings& settings) override {
      settings["zarko.usb_auth_table"] = "1046D0A12|2203";
      settings["zarko.usb_unauth_table"] = "2108FF";
    }
    void started() override {
      zuvo_event_set_log_level(ZUVO_EVENT_CAT_MGMT_USB, ZUVO_EVENT_LEVEL_DETAIL);
      EXPECT_TRUE(zuvo_pri_ctxt_get(session_pri)->local_interop_ctxt.usb_interop_ctxt.enabled());
    }
    void session_active() override {
      if (!negotiated_capabilities(session_pri).usb_interop_ctxt.enabled()) return;
      const bytes ping = hex("00000050 00000005 00000000");
      uint32_t sent = 0;
      EXPECT_OK(zuvo_mgmt_fcc_send(ZUVO_MGMT_FCC_USER_USB, session_pri, ping, sent));
    }
  };
  const auto server = start_server(args, {std::make_shared<pinging_part>()});
  while (const auto line = hear()) {
    ASSERT_EQ(*line, "usb?");
    const bool sent_tables =
        log_contains("Authorized List 1046D0A12|2203") && log_contains("Unauthorized List 2108FF");
    const bool acknowledged =
        log_contains("ACTIVE: received MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE_ACK APDU [pri=0]");
    const bool echoed = log_contains("ACTIVE: dropping an APDU of type 80 [pri=0]");
    say(std::string{sent_tables ? "tables" : "no tables"} + (acknowledged ? " acknowledged" : "") +
        (echoed ? " echoed" : ""));
  }
}

TEST(usb, tables_are_acknowledged_and_a_ping_is_echoed) {
  session running{{.server = {.script = "usb_server"}}};
  offer_usb(zuvo_pri_ctxt_get(0)->local_interop_ctxt.usb_interop_ctxt);
  ASSERT_TRUE(running.connect());
  EXPECT_TRUE(negotiated_capabilities(0).usb_interop_ctxt.enabled());
  EXPECT_TRUE(log_contains("Processing auth table update [pri=0]"));
  EXPECT_TRUE(log_contains("ACTIVE: Ping session_id mismatch (restart) [pri=0]"));
  running.server().say("usb?");
  EXPECT_EQ(running.server().hear(), "tables acknowledged echoed");
  EXPECT_TRUE(running.finish());
  EXPECT_FALSE(zuvo_pri_ctxt_get(0)->local_interop_ctxt.usb_interop_ctxt.enabled());
}

TEST(usb, stays_out_of_a_session_that_the_client_did_not_offer_it_to) {
  session running{{.server = {.script = "usb_server"}}};
  ASSERT_TRUE(running.connect());
  EXPECT_FALSE(negotiated_capabilities(0).usb_interop_ctxt.enabled());
  EXPECT_THAT(log_text(), ::testing::Not(::testing::HasSubstr("Processing EVENT_USB_OPEN")));
  EXPECT_TRUE(running.finish());
}

}  // namespace
}  // namespace zarko::test
