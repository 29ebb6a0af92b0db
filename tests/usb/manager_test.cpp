// The USB manager over a real fcc between two processes. Each test runs the manager of one role,
// and the other process speaks for the peer's manager in bytes.
#include <chrono>
#include <functional>

#include "pri/pri.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "testbed/session/config.h"
#include "testbed/session/media_end.h"
#include "transport/control/control_channels.h"
#include "usb/manager.h"
#include "usb/usb.h"

namespace zarko::test {
namespace {

using namespace usb;

constexpr auto user = ZUVO_MGMT_FCC_USER_USB;

// Any stand-in for the peer's manager: the USB user of the fcc, connected on construction.
class raw_usb_user {
 public:
  raw_usb_user() {
    EXPECT_OK(zuvo_mgmt_fcc_connect(
        user, 0, [](uint32_t, uint32_t event) { events->put_beyond_capacity(event); }));
  }

  void wait_open() { EXPECT_EQ(next_event(), ZUVO_MGMT_FCC_EVENT_OPEN); }

  void send(const bytes& apdu) {
    uint32_t sent = 0;
    EXPECT_OK(zuvo_mgmt_fcc_send(user, 0, apdu, sent));
    EXPECT_EQ(sent, apdu.size());
  }

  bytes receive() {
    if (next_event() != ZUVO_MGMT_FCC_EVENT_RX_DATA) return {};
    bytes apdu(fcc_largest_apdu);
    uint32_t copied = 0;
    uint32_t remaining = 0;
    EXPECT_OK(zuvo_mgmt_fcc_receive(user, 0, apdu, copied, remaining));
    apdu.resize(copied);
    return apdu;
  }

 private:
  static uint32_t next_event() {
    return events->get(static_cast<uint32_t>(patience.count())).value_or(0);
  }

  static inline immortal<sZUVO_RTOS_QUEUE<uint32_t>> events{"raw_usb_user", 64u};
};

// What the manager reports to the session manager.
immortal<sZUVO_RTOS_QUEUE<uint32_t>> reports{"usb_reports", 64u};

void record_report(uint32_t, uint32_t events, eZUVO_DISCONNECT_CAUSE) {
  reports->put_beyond_capacity(events);
}

uint32_t next_report() { return reports->get(static_cast<uint32_t>(patience.count())).value_or(0); }

void show_usb_details() {
  zuvo_event_set_log_level(ZUVO_EVENT_CAT_MGMT_USB, ZUVO_EVENT_LEVEL_DETAIL);
}

void offer_urb(interop_ctxt& record) {
  enable_every_channel(record);
  auto& usb = record.usb_interop_ctxt;
  usb.encodings.zarko_usb_urb_1.supported = true;
  usb.encodings.zarko_usb_urb_1.caps.cap_num_chans = {true, 1};
}

size_t times_logged(std::string_view line) {
  const std::string text = log_text();
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// ---- The client's manager, and a host in bytes

PEER(host_in_bytes) {
  media_end end{role::host};
  end.start();
  end.accept();
  raw_usb_user usb;
  say("connected");
  while (const auto line = hear()) {
    if (*line == "open") {
      usb.wait_open();
    } else if (line->starts_with("send ")) {
      usb.send(hex(line->substr(5)));
    } else {
      ASSERT_EQ(*line, "receive");
      say(to_hex(usb.receive()));
    }
  }
}

class usb_client : public testing::Test {
 protected:
  void SetUp() override {
    host_.emplace(start_peer("host_in_bytes"));
    end_.emplace(role::client);
    show_usb_details();
    ASSERT_OK(zuvo_mgmt_usb_init());
    end_->start();
    end_->connect(*host_);
    ASSERT_EQ(host_->hear(), "connected");
    ASSERT_OK(zuvo_mgmt_usb_open(0, record_report));
    host_->say("open");
    ASSERT_EQ(next_report(), ZUVO_MGMT_USB_EVENT_OPEN);
  }

  void send(const std::string& apdu) { host_->say("send " + apdu); }

  std::string receive() {
    host_->say("receive");
    return host_->hear().value_or("nothing");
  }

  void activate() {
    ASSERT_OK(zuvo_mgmt_usb_activate(0));
    ASSERT_EQ(next_report(), ZUVO_MGMT_USB_EVENT_ACTIVE);
  }

  std::optional<process> host_;
  std::optional<media_end> end_;
};

const std::string client_control =
    "00000040"
    "00000000";
const std::string ack = "00000042";
const std::string update =
    "00000041"
    "00000001"
    "046D0A12" +
    std::string(2 * 168, '0');

TEST_F(usb_client, acknowledges_tables_that_came_before_activation) {
  send(client_control);
  send(update);
  send(update.substr(0, 2 * 172));  // an older host's
  EXPECT_TRUE(wait_until([] {
    return times_logged("inactive_processing: Processing EVENT_USB_FCC_RX_DATA. [pri = 0]") == 3;
  }));
  activate();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(receive(), ack);
  EXPECT_TRUE(log_contains("Processing auth table update [pri=0]"));

  EXPECT_EQ(zuvo_mgmt_usb_activate(0), ZUVO_ERR_NOT_READY);
  EXPECT_TRUE(log_contains("ERROR: Cannot activate for chan 0 in 3 state!"));
  ASSERT_OK(zuvo_mgmt_usb_reset(0));
  EXPECT_EQ(next_report(), ZUVO_MGMT_USB_EVENT_RESET);
  EXPECT_EQ(mgmt_usb_get_cblk().chans[0].state, eZUVO_MGMT_USB_STATE::init);
}

TEST_F(usb_client, answers_a_ping_after_its_interval_with_the_latest_session) {
  activate();
  const auto sent = std::chrono::steady_clock::now();
  send(
      "00000050"
      "00000007"
      "000000C8");  // 200 ms
  EXPECT_EQ(receive(),
            "00000050"
            "00000007"
            "00000000");
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds{200});

  send(
      "00000050"
      "00000008"
      "00000000");
  EXPECT_EQ(receive(),
            "00000050"
            "00000008"
            "00000000");
  // The log is written behind the answer.
  EXPECT_TRUE(wait_until(
      [] { return times_logged("ACTIVE: Ping session_id mismatch (restart) [pri=0]") == 2; }));

  // A second ping before the first is answered replaces it.
  send(
      "00000050"
      "00000009"
      "00007530");  // 30 s
  send(
      "00000050"
      "00000009"
      "00000001");
  EXPECT_EQ(receive(),
            "00000050"
            "00000009"
            "00000000");
}

TEST_F(usb_client, skips_what_it_cannot_read_and_keeps_reading) {
  activate();
  send(update.substr(0, 2 * 171));
  send("00000099");
  send("000000");
  send(
      "00000050"
      "0000");
  send("00000040" + std::string(2 * 196, 'F'));  // longer than any USB APDU: the rest is dropped
  send(client_control);
  EXPECT_EQ(receive(), ack);
  EXPECT_EQ(receive(), ack);
  for (const char* line :
       {"ERROR: APDU length 171 is less than minimum auth table update length 172",
        "ERROR: mgmt_usb_apdu_fcc_receive_and_decode: Unknown eMGMT_USB_APDU_TYPE[153]",
        "ERROR: APDU length 6 is less than ping length 12"}) {
    EXPECT_TRUE(log_contains(line)) << line;
  }
  send(
      "00000050"
      "00000001"
      "00000000");
  EXPECT_EQ(receive(),
            "00000050"
            "00000001"
            "00000000");  // and no third acknowledgement
}

// More receive events than the manager's queue holds, all while inactive: it must neither wait on
// its own queue to replay them nor lose an APDU.
TEST_F(usb_client, replays_more_held_receive_events_than_its_queue_holds) {
  constexpr int apdus = 100;
  for (int i = 0; i < apdus; ++i) send(client_control);
  EXPECT_TRUE(wait_until([] {
    return times_logged("inactive_processing: Processing EVENT_USB_FCC_RX_DATA. [pri = 0]") >
           queue_depth;
  }));
  activate();
  for (int i = 0; i < apdus; ++i) ASSERT_EQ(receive(), ack) << i;
  ASSERT_OK(zuvo_mgmt_usb_reset(0));
  EXPECT_EQ(next_report(), ZUVO_MGMT_USB_EVENT_RESET);
}

TEST(usb_front_end, refuses_calls_before_init_and_bad_arguments) {
  start_runtime();
  start_env();
  ASSERT_OK(zuvo_pri_init(ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT));
  uint32_t status = 0;
  EXPECT_EQ(zuvo_mgmt_usb_open(0, record_report), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(zuvo_mgmt_usb_reset(0), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(zuvo_mgmt_usb_activate(0), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(zuvo_mgmt_usb_get_mass_storage_status(0, &status), ZUVO_ERR_NOT_READY);

  {
    const auto ctxt = zuvo_pri_ctxt_get(0);
    ctxt->local_interop_ctxt.usb_interop_ctxt.supported = true;
    ctxt->local_interop_ctxt.usb_interop_ctxt.enable = true;
  }
  ASSERT_OK(zuvo_mgmt_usb_init());
  EXPECT_EQ(zuvo_mgmt_usb_init(), ZUVO_ERR_NOT_READY);
  EXPECT_FALSE(zuvo_pri_ctxt_get(0)->local_interop_ctxt.usb_interop_ctxt.enabled());

  EXPECT_EQ(zuvo_mgmt_usb_open(1, record_report), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zuvo_mgmt_usb_open(0, nullptr), ZUVO_ERR_NULL_POINTER);
  EXPECT_EQ(zuvo_mgmt_usb_reset(1), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zuvo_mgmt_usb_activate(1), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zuvo_mgmt_usb_get_mass_storage_status(1, &status), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zuvo_mgmt_usb_get_mass_storage_status(0, nullptr), ZUVO_ERR_NULL_POINTER);
  EXPECT_EQ(zuvo_mgmt_usb_get_mass_storage_status(0, &status), ZUVO_ERR_INVALID_PARAM);
  EXPECT_TRUE(log_contains("ERROR: get_mass_storage_status should only be called on a blade!"));
}

// ---- The host's manager, and a client in bytes

// The soft-USB host takes no protocol, so each one chosen is reported as failed; with none to
// choose the hook is not asked.
TEST(usb_host_protocol, is_chosen_from_the_negotiated_record) {
  start_runtime(role::host);
  start_env();
  ASSERT_OK(zuvo_pri_init(ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST));
  show_usb_details();
  const auto urb = [](usb_capabilities& usb, uint16_t channels) {
    usb.encodings.supported = true;
    usb.encodings.zarko_usb_urb_1.supported = true;
    usb.encodings.zarko_usb_urb_1.caps.cap_num_chans = {true, channels};
  };
  const auto ohci = [](usb_capabilities& usb) {
    usb.encodings.supported = true;
    usb.encodings.zarko_usb_ohci.supported = true;
  };
  const auto ehci = [](usb_capabilities& usb) {
    usb.ext_encodings.supported = true;
    usb.ext_encodings.zarko_usb_ehci.supported = true;
  };
  const struct {
    const char* name;
    bool enabled;
    std::function<void(usb_capabilities&)> offer;
    eZUVO_ERR result;
    const char* logged;
  } cases[] = {
      {"urb", true, [&](auto& usb) { urb(usb, 1); }, eZUVO_ERR{1},
       "mgmt_usb_blade_set_soft_usb_protocol: Setting protocol to URBoIP URB"},
      {"urb and ohci", true, [&](auto& usb) { urb(usb, 2), ohci(usb); }, eZUVO_ERR{1},
       "for capability(1) failed"},
      {"ohci", true, ohci, eZUVO_ERR{1}, "for capability(2) failed"},
      {"ehci", true, ehci, eZUVO_ERR{1}, "for capability(3) failed"},
      {"ohci and ehci", true, [&](auto& usb) { ohci(usb), ehci(usb); }, eZUVO_ERR{1},
       "for capability(4) failed"},
      {"urb without channels", true, [&](auto& usb) { urb(usb, 0); }, ZUVO_SUCCESS,
       "No compatible usb protocol is detected. Capabitiy is not set"},
      {"not enabled", false, [&](auto& usb) { ohci(usb), ehci(usb); }, ZUVO_SUCCESS,
       "No compatible usb protocol is detected. Capabitiy is not set"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    {
      const auto ctxt = zuvo_pri_ctxt_get(0);
      usb_capabilities usb{};
      usb.supported = true;
      usb.enable = each.enabled;
      each.offer(usb);
      ctxt->negotiated_interop_ctxt.usb_interop_ctxt = usb;
    }
    EXPECT_EQ(mgmt_usb_blade_set_soft_usb_protocol(mgmt_usb_get_cblk(), 0), each.result);
    EXPECT_TRUE(log_contains(each.logged));
  }
  // The log is written behind: wait for the last line, then count.
  EXPECT_TRUE(wait_until([] { return times_logged("Capabitiy is not set") == 2; }));
  EXPECT_EQ(times_logged("zuvo_soft_usbh_set_protocol() for capability("), 5u);
}

// The first argument is the authorised list and the second the unauthorised one.
PEER(usb_host) {
  media_end end{role::host};
  show_usb_details();
  set_key("zarko.usb_auth_table", args.at(0));
  set_key("zarko.usb_unauth_table", args.at(1));
  ASSERT_OK(zuvo_mgmt_usb_init());
  const auto local = zuvo_pri_ctxt_get(0)->local_interop_ctxt.usb_interop_ctxt;
  EXPECT_TRUE(local.enabled() && local.encodings.zarko_usb_urb_1.supported);
  end.start();
  end.accept(offer_urb);
  // Without a USB stack the protocol cannot be set, and the open goes on.
  ASSERT_OK(zuvo_mgmt_usb_open(0, record_report));
  EXPECT_TRUE(log_contains("mgmt_usb_blade_set_soft_usb_protocol: Setting protocol to URBoIP URB"));
  EXPECT_TRUE(
      log_contains("mgmt_usb_blade_set_soft_usb_protocol: zuvo_soft_usbh_set_protocol() "
                   "for capability(1) failed"));
  EXPECT_EQ(next_report(), ZUVO_MGMT_USB_EVENT_OPEN);
  say("open");
  while (const auto line = hear()) {
    if (*line == "activate") {
      ASSERT_OK(zuvo_mgmt_usb_activate(0));
      say(next_report() == ZUVO_MGMT_USB_EVENT_ACTIVE ? "active" : "not active");
    } else if (*line == "acknowledged?") {
      say(log_contains("ACTIVE: received MGMT_USB_APDU_TYPE_AUTH_TABLE_UPDATE_ACK APDU [pri=0]")
              ? "yes"
              : "no");
    } else {
      ASSERT_EQ(*line, "reset");
      ASSERT_OK(zuvo_mgmt_usb_reset(0));
      say(next_report() == ZUVO_MGMT_USB_EVENT_RESET ? "reset" : "not reset");
    }
  }
}

std::string zero_entries(size_t count) { return std::string(2 * count * auth_entry_size, '0'); }

void expect_tables_sent(const std::string& authorized, const std::string& unauthorized,
                        const std::string& sent) {
  process host = start_peer("usb_host", {authorized, unauthorized});
  media_end end{role::client};
  end.start();
  end.connect(host, offer_urb);
  raw_usb_user usb;
  ASSERT_EQ(host.hear(), "open");
  usb.wait_open();
  host.say("activate");
  EXPECT_EQ(host.hear(), "active");
  EXPECT_EQ(to_hex(usb.receive()), sent);
  usb.send(hex(ack));
  host.say("acknowledged?");
  EXPECT_EQ(host.hear(), "yes");
  host.say("reset");
  EXPECT_EQ(host.hear(), "reset");
  EXPECT_EQ(host.wait(), 0);
}

TEST(usb_host, sends_its_tables_on_activation) {
  expect_tables_sent("1046D0A12|2203|23", "210801|x|20030102",
                     "00000041"
                     "00000001"
                     "046d0a12"
                     "00000002"
                     "03000002"
                     "00000002"
                     "00000003" +
                         zero_entries(7) +
                         "00000002"
                         "08010001" +
                         zero_entries(1) +
                         "00000002"
                         "03010200" +
                         zero_entries(9));
}

TEST(usb_host, sends_the_client_control_word_when_no_table_is_configured) {
  expect_tables_sent("NOT_CONFIGURED", "NOT_CONFIGURED", client_control);
}

}  // namespace
}  // namespace zarko::test
