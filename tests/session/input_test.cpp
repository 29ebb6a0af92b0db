// Keyboard, mouse, touch and locales from the host application to the server's callbacks, and the
// server's pointer and keyboard state back to the host application, through a whole session.
#include <future>
#include <sstream>

#include "input/kmp/manager.h"
#include "testbed/server/input.h"
#include "testbed/session/session.h"

namespace zarko::test {
namespace {

using api = sZUVO_RMQ_PLUGIN_API;
using testbed::host_state;
using testbed::remote_input;
using testbed::ring_pointer;

constexpr auto arrival = std::chrono::seconds{10};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

// A colour shape: a 1-bit AND mask and 1-bit XOR data, 8 by 8, a black square with a white middle.
testbed::pointer_shape square_pointer() {
  testbed::pointer_shape shape{.outline = {.type = kmp_shape_color,
                                           .hot_x = 1,
                                           .hot_y = 1,
                                           .width = 8,
                                           .height = 8,
                                           .planes = 1,
                                           .bits_per_pixel = 1}};
  for (int row = 0; row < 8; ++row) shape.data.insert(shape.data.end(), {0x00, 0, 0, 0});
  for (int row = 0; row < 8; ++row) {
    const uint8_t middle = row >= 2 && row < 6 ? 0x3C : 0x00;
    shape.data.insert(shape.data.end(), {middle, 0, 0, 0});
  }
  return shape;
}

// Answers "events N" with the first N events heard since the last answer, and obeys "shape NAME",
// "hide", "warp X Y", "locks N", "close" (the input channel), "fcc HEX", which sends those bytes
// on the input manager's control channel, and "take input", which lets a server that holds back its
// feature activation send it.
void serve_input(const std::vector<std::string>& args, bool holds_back_features) {
  const auto input = std::make_shared<remote_input>();
  const auto server = start_server(args, {input});
  // The input channel's thread calls this just before it switches the client's input on.
  const auto may_take_input = std::make_shared<std::promise<void>>();
  if (holds_back_features) {
    zuvo_mgmt_kmp_register_event_cback(
        0, ZUVO_MGMT_KMP_CBACK_ID_CAD_CONFIG,
        [taken = may_take_input->get_future().share()](eZUVO_MGMT_KMP_CBACK_ID, kmp_cback_data&) {
          taken.wait();
          return 0;
        });
  }
  bool input_taken = false;
  while (const auto line = hear()) {
    std::istringstream words{*line};
    std::string command;
    words >> command;
    if (command == "events") {
      size_t count = 0;
      words >> count;
      say(joined(input->take_events(count, arrival)));
    } else if (command == "shape") {
      std::string name;
      words >> name;
      const eZUVO_ERR status =
          input->send_pointer_shape(name == "green"    ? ring_pointer(0x30E030)
                                    : name == "square" ? square_pointer()
                                                       : ring_pointer(0xE03030));
      say(std::to_string(status));
    } else if (command == "hide") {
      say(std::to_string(input->set_pointer_visibility(false)));
    } else if (command == "warp") {
      uint32_t x = 0;
      uint32_t y = 0;
      words >> x >> y;
      say(std::to_string(input->set_pointer_location(x, y)));
    } else if (command == "locks") {
      unsigned locks = 0;
      words >> locks;
      say(std::to_string(input->update_kbd_locks(static_cast<uint8_t>(locks))));
    } else if (command == "close") {
      // What a server does to take the input channel away: comm_control(0) on the control channel.
      kmp::mgmt_kmp_app_send_comm_control(kmp::mgmt_kmp_get_pri_cblk(0).app, 0);
      say("0");
    } else if (command == "fcc") {
      std::string digits;
      std::getline(words, digits);
      say(std::to_string(kmp::mgmt_kmp_get_master().fcc.send(0, hex(digits))));
    } else if (*line == "take input") {
      input_taken = true;
      may_take_input->set_value();
      say("0");
    } else {
      ADD_FAILURE() << *line;
    }
  }
  if (holds_back_features && !input_taken) may_take_input->set_value();
}

PEER(input_server) { serve_input(args, false); }
PEER(late_input_server) { serve_input(args, true); }

class input_session : public ::testing::Test {
 protected:
  void SetUp() override {
    running.emplace(session_setup{.server = {.script = "input_server"}});
    ASSERT_TRUE(running->connect());
    // The server switches input on before it sends its keyboard's state: from here on, input
    // goes at once.
    ASSERT_TRUE(host().wait_for([](const host_state& seen) {
      return seen.keyboard_updates.size() >= 2 && seen.cursor.width == 25;
    }));
  }

  void TearDown() override {
    if (running) {
      EXPECT_TRUE(running->finish());
    }
  }

  testbed::host_application& host() { return running->host(); }

  std::string ask(const std::string& question) {
    running->server().say(question);
    return running->server().hear().value_or("no answer");
  }

  std::optional<session> running;
};

TEST_F(input_session, keys_mouse_touch_and_locales_reach_the_server_in_order) {
  const sZUVO_RMQ_KEY_EVENT a_down{0x1E, 1};
  const sZUVO_RMQ_KEY_EVENT a_up{0x1E, 0};
  host().call(&api::DASendKeyEvent, &a_down);
  host().call(&api::DASendKeyEvent, &a_up);
  const sZUVO_RMQ_KEY_ENTRY entries[] = {{ZUVO_RMQ_KEY_CODE, 0x2A, 1},
                                         {ZUVO_RMQ_KEY_UNICODE, 0x20AC, 1}};
  host().call(&api::DASendKeyEvents, entries, 2u);
  // The server role offers no Unicode keys, so it drops the second entry; the client sends both.
  EXPECT_EQ(ask("events 3"), "key 0x1e flags 0x1; key 0x1e flags 0x0; key 0x2a flags 0x1");

  sZUVO_RMQ_MOUSE_EVENT press{.x = 100, .y = 50, .absolute = 1};
  press.buttons[0] = 1;
  const sZUVO_RMQ_MOUSE_EVENT release{.x = 101, .y = 52, .wheel = 120, .absolute = 1};
  host().call(&api::DASendMouseEvent, &press);
  host().call(&api::DASendMouseEvent, &release);
  EXPECT_EQ(ask("events 2"),
            "mouse 100,50 move 0,0 wheel 0 buttons 0x1 absolute; "
            "mouse 101,52 move 0,0 wheel 120 buttons 0x0 absolute");

  sZUVO_RMQ_TOUCH_EVENT touch{.point_count = 2, .trailer = 0xABCD};
  touch.points[0] = {.id = 5, .x = 100, .y = 200, .option_count = 1};
  touch.points[1] = {.id = 6, .x = 30000, .y = 40000};
  host().call(&api::SendTouchEvents, &touch);
  EXPECT_EQ(ask("events 1"), "touch 2 points 5:100,200/1 6:30000,40000/0 trailer 0xabcd");

  const sZUVO_RMQ_KEYBOARD_STATE german{.layout = 0x0407, .language = 0x0407};
  host().call(&api::DASetKeyboardLocale, &german);
  EXPECT_EQ(ask("events 1"), "locale 0x407 0x407");
  sZUVO_RMQ_LOCALE_LIST list{.count = 2};
  list.languages[0] = 0x0409;
  list.layouts[0] = 0x0409;
  list.languages[1] = 0x040C;
  list.layouts[1] = 0x080C;
  host().call(&api::DASendLocaleList, &list);
  EXPECT_EQ(ask("events 1"), "locales 2 0x409/0x409 0x40c/0x80c");
}

TEST_F(input_session, the_servers_pointer_and_keyboard_state_reach_the_host) {
  // What the server sent when the input channel opened: its locks, then its repeat rate, raised
  // to the least the client takes.
  const host_state first = host().state();
  ASSERT_GE(first.keyboard_updates.size(), 2u);
  EXPECT_EQ(first.keyboard_updates[0].valid, ZUVO_RMQ_KEYBOARD_VALID_LOCKS);
  EXPECT_EQ(first.keyboard_updates[0].state.locks, ZUVO_RMQ_LOCK_NUM | ZUVO_RMQ_LOCK_CAPS);
  EXPECT_EQ(first.keyboard_updates[1].valid, ZUVO_RMQ_KEYBOARD_VALID_REPEAT);
  EXPECT_EQ(first.keyboard_updates[1].state.repeat_period_us, 30'000u);
  EXPECT_EQ(first.keyboard_updates[1].state.repeat_delay_us, 200'000u);

  // The ring of 32 by 32 comes without its transparent border of 4.
  const testbed::cursor_shape& red = first.cursor;
  EXPECT_EQ(red.type, ZUVO_RMQ_CURSOR_ALPHA);
  EXPECT_EQ(red.width, 25u);
  EXPECT_EQ(red.height, 25u);
  EXPECT_EQ(red.hot_x, 12u);
  EXPECT_EQ(red.hot_y, 12u);
  EXPECT_EQ(red.pixels[12 * 25 + 12], 0xFFE03030u);  // the dot at the hot spot

  // Another shape, then the first again, which the client has kept in a slot.
  const uint64_t before = first.cursor_shapes;
  EXPECT_EQ(ask("shape green"), "0");
  ASSERT_TRUE(host().wait_for([&](const host_state& seen) {
    return seen.cursor_shapes == before + 1 && seen.cursor.pixels[12 * 25 + 12] == 0xFF30E030u;
  }));
  EXPECT_EQ(ask("shape red"), "0");
  ASSERT_TRUE(host().wait_for([&](const host_state& seen) {
    return seen.cursor_shapes == before + 2 && seen.cursor.pixels == red.pixels;
  }));
  const auto& slots = kmp::mgmt_kmp_get_pri_cblk(0).app.slots;
  EXPECT_EQ(slots[0].shape.data.size(), 25u * 25 * 4);
  EXPECT_EQ(slots[1].shape.data.size(), 25u * 25 * 4);

  EXPECT_EQ(ask("shape square"), "0");
  ASSERT_TRUE(host().wait_for([&](const host_state& seen) {
    return seen.cursor_shapes == before + 3 && seen.cursor.type == ZUVO_RMQ_CURSOR_COLOR;
  }));
  const testbed::cursor_shape square = host().state().cursor;
  EXPECT_EQ(square.and_bits_per_pixel, 1u);
  EXPECT_EQ(square.xor_bits_per_pixel, 1u);
  EXPECT_EQ(square.width, 8u);

  EXPECT_EQ(ask("hide"), "0");
  ASSERT_TRUE(host().wait_for([](const host_state& seen) { return !seen.cursor_visible; }));

  EXPECT_EQ(ask("locks 4"), "0");
  ASSERT_TRUE(host().wait_for([](const host_state& seen) {
    const auto& last = seen.keyboard_updates.back();
    return last.valid == ZUVO_RMQ_KEYBOARD_VALID_LOCKS && last.state.locks == ZUVO_RMQ_LOCK_SCROLL;
  }));

  // Half way across the desktop; in absolute mode the client tells the server that its pointer is
  // there now.
  host().call(&api::DAEnablePointerLocationUpdates);
  EXPECT_EQ(ask("warp 32767 0"), "0");
  ASSERT_TRUE(host().wait_for(
      [](const host_state& seen) { return seen.cursor_position && seen.cursor_position->warp; }));
  EXPECT_EQ(ask("events 1"), "mouse 32767,0 move 0,0 wheel 0 buttons 0x0 absolute");
}

// The server takes the input channel away, and the session can still end: the channel that the
// client closed for it counts as closed.
TEST_F(input_session, ends_after_the_server_closed_the_input_channel) {
  EXPECT_EQ(ask("close"), "0");
  ASSERT_TRUE(wait_until(
      [] { return kmp::mgmt_kmp_get_pri_cblk(0).state == kmp::eZUVO_MGMT_KMP_STATE::hdc_idle; }));
  EXPECT_EQ(kmp::mgmt_kmp_get_pri_cblk(0).hdc, kmp::channel_status::closed);
  // The input is dropped now, not queued.
  const sZUVO_RMQ_KEY_EVENT key{0x1E, 1};
  host().call(&api::DASendKeyEvent, &key);
  kmp::sZUVO_MGMT_KMP_APP_CTXT& app = kmp::mgmt_kmp_get_pri_cblk(0).app;
  const std::scoped_lock lock{app.kmp_mutex};
  EXPECT_EQ(app.input.kbd_bytes(), 0u);
}

// Only a comm_control just read, and whole, opens or closes the input channel: not an unknown APDU
// after one, nor one of the wrong length. (The first comm_control of every session shows a whole
// one opening it.)
TEST_F(input_session, opens_the_input_channel_again_only_for_a_whole_comm_control) {
  const auto state = [] { return kmp::mgmt_kmp_get_pri_cblk(0).state.load(); };
  EXPECT_EQ(ask("close"), "0");
  ASSERT_TRUE(wait_until([&] { return state() == kmp::eZUVO_MGMT_KMP_STATE::hdc_idle; }));

  EXPECT_EQ(ask("fcc 00000002 00000001"), "0");
  EXPECT_TRUE(log_contains("received unknown FCC APDU (apdu_type=0x2)!"));
  EXPECT_EQ(ask("fcc 00000001 00000001 00"), "0");
  EXPECT_TRUE(log_contains("received comm_control APDU with invalid length (9)"));
  EXPECT_EQ(state(), kmp::eZUVO_MGMT_KMP_STATE::hdc_idle);
  EXPECT_THAT(log_text(), ::testing::Not(::testing::HasSubstr("while HDC is already idle")));
}

// A host that types as it is told that the session is active does so before the server takes
// input, and cannot know when it will: the keys wait for it.
const sZUVO_RMQ_PLUGIN_API* typing_plugin = nullptr;
void (*told_host)(void* host, uint8_t connected, uint32_t result) = nullptr;

// Types before it passes the news on, so that the keys are in once the session counts as active.
void type_once_connected(void* host, uint8_t connected, uint32_t result) {
  for (const uint16_t code : {0x1E, 0x30, 0x2E}) {
    for (const int8_t down : {1, 0}) {
      const sZUVO_RMQ_KEY_EVENT key{code, down};
      if (connected) typing_plugin->DASendKeyEvent(typing_plugin->context, &key);
    }
  }
  told_host(host, connected, result);
}

// The server takes input only once the host has typed, so that the keys must wait for it.
TEST(early_input, keys_typed_as_the_session_becomes_active_reach_the_server_in_order) {
  session running{{.server = {.script = "late_input_server"},
                   .host = {.edit_table = [](sZUVO_RMQ_HOST_API& table) {
                     told_host = table.setConnected;
                     table.setConnected = type_once_connected;
                   }}}};
  typing_plugin = &running.host().plugin();
  ASSERT_TRUE(running.connect());
  running.server().say("take input");
  EXPECT_EQ(running.server().hear(), "0");
  running.server().say("events 6");
  EXPECT_EQ(running.server().hear(),
            "key 0x1e flags 0x1; key 0x1e flags 0x0; key 0x30 flags 0x1; key 0x30 flags 0x0; "
            "key 0x2e flags 0x1; key 0x2e flags 0x0");
  EXPECT_TRUE(running.finish());
}

}  // namespace
}  // namespace zarko::test
