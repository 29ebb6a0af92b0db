// Input on its way to the managers, pointer and keyboard state on its way back, and playback.
#include <stdexcept>

#include "platform/user_interface.h"
#include "plugin/playback.h"
#include "tests/plugin/hosted.h"

namespace zarko::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;
using testing::SizeIs;
using key = sZUVO_KMP_KBD_EVENT;

// Follows input in both directions and then the playback that can replace it. Towards the
// managers, a test calls the plug-in's API through the host and compares the records that arrive;
// on the way back it calls the registered input functions and reads the host's state. Values at
// and beyond each limit show whether a call is cut short, dropped whole or passed on. The two
// playback tests share one recording, first parsed by itself and then played in a session.
TEST_F(hosted, keys_and_mouse_become_the_input_managers_records) {
  start();
  // Entry i of the six buttons becomes bit i, so entries 0, 2 and 5 make 0b100101. The 0x100 has
  // an empty low byte and would be lost if narrowed to 8 bits. The last field gives mode 1 for
  // absolute, and 2 when it is 0.
  const sZUVO_RMQ_MOUSE_EVENT absolute{1, 2, -3, 4, 5, {1, 0, 0x100, 0, 0, 7}, 0, 1};
  const sZUVO_RMQ_MOUSE_EVENT relative{};
  host->call(&api::DASendMouseEvent, &absolute);
  host->call(&api::DASendMouseEvent, &relative);
  EXPECT_THAT(managers().mouse,
              ElementsAre(FieldsAre(1, 2, -3, 4, 5, 0b100101, 1), FieldsAre(0, 0, 0, 0, 0, 0, 2)));

  const sZUVO_RMQ_KEY_EVENT single{0x1E, -1};
  host->call(&api::DASendKeyEvent, &single);
  // Raw bytes pin the packed layout of an entry: two 32-bit words, one byte and eight more, 17 in
  // all. The byte is 1 for the first key's 1 and 0 for the second key's 2.
  const bytes entries =
      hex("00000000 1e000000 01 ffffffffffffffff"
          "01000000 00f60100 00 ffffffffffffffff");
  host->call(&api::DASendKeyEvents, reinterpret_cast<const sZUVO_RMQ_KEY_ENTRY*>(entries.data()),
             2u);
  // An empty batch is passed on as an empty record, even with a null pointer.
  host->call(&api::DASendKeyEvents, nullptr, 0u);
  host->call(&api::DASendKeyEvents, std::vector<sZUVO_RMQ_KEY_ENTRY>(3001).data(), 3001u);
  EXPECT_THAT(managers().keys,
              ElementsAre(ElementsAre(key{0x1E, 0xFFFF}),
                          ElementsAre(key{0x1E, 1}, key{0x1F600, 2}), IsEmpty(), SizeIs(3000)));
  EXPECT_TRUE(log_contains(
      "DASendKeyEvents: 3001 keyboard events exceeds the limit of 3000. Dropping 1 kbd events"));
}

TEST_F(hosted, touch_and_locales_are_kept_within_their_limits) {
  start();
  sZUVO_RMQ_TOUCH_EVENT touch{.point_count = 14, .trailer = 9};
  // Two options are filled in but the count says 1, so only {5, 6} is passed on. Of the 14 points
  // 12 remain; point 11 is the last of them, and its 13 options are cut to 10.
  touch.points[0] = {1, 2, 3, 4, 1, {{5, 6}, {7, 8}}};
  touch.points[11].option_count = 13;
  host->call(&api::SendTouchEvents, &touch);
  const sZUVO_KMP_TOUCH_FRAME frame = managers().touch.at(0);
  EXPECT_EQ(std::tuple(frame.point_count, frame.points[11].option_count, frame.trailer),
            std::tuple(12, 10, 9));
  EXPECT_EQ(frame.points[0], (sZUVO_KMP_TOUCH_POINT{1, 2, 3, 4, 1, {{{5, 6}}}}));
  EXPECT_TRUE(log_contains("for point 11 to KMP. Dropping last 3 options!"));

  const sZUVO_RMQ_KEYBOARD_STATE state{.layout = 1, .language = 0x409};
  host->call(&api::DASetKeyboardLocale, &state);
  EXPECT_THAT(managers().locales, ElementsAre(FieldsAre(0x409, 1)));

  sZUVO_RMQ_LOCALE_LIST list{1, 0, {2, 3}, {4, 5}, {6, 7}};
  // No locales means no call at all. A count of 1 blanks the second entry of both lists, and the
  // huge count is cut to 10.
  for (const uint32_t count : {0u, 1u, 0xFFFFFFFFu}) {
    list.count = count;
    host->call(&api::DASendLocaleList, &list);
  }
  EXPECT_THAT(managers().locale_lists,
              ElementsAre(sZUVO_KMP_LOCALE_LIST{1, 1, {2}, {4}, {6, 7}},
                          sZUVO_KMP_LOCALE_LIST{1, 10, {2, 3}, {4, 5}, {6, 7}}));
}

TEST_F(hosted, only_a_sound_topology_is_passed_on) {
  start();
  // Edges become a corner and a size: -800 to 0 is 800 wide. The third rectangle has no width. In
  // the fourth, right minus left wraps round to 1 in 32 bits, so edges must be compared rather
  // than the difference trusted. One bad rectangle refuses the whole list, as with the count of 3.
  const sZUVO_RMQ_RECT displays[5] = {
      {-800, 10, 0, 610}, {0, 0, 1920, 1080}, {5, 0, 5, 10}, {INT32_MAX, 0, INT32_MIN, 10}};
  for (const uint32_t count : {0u, 2u, 3u, 5u})
    host->call(&api::DASetDisplayTopology, displays, count);
  host->call(&api::DASetDisplayTopology, &displays[3], 1u);
  EXPECT_THAT(managers().topologies,
              ElementsAre(ElementsAre(FieldsAre(-800, 10, 800, 600), FieldsAre(0, 0, 1920, 1080))));
  EXPECT_TRUE(log_contains("Error in DASetDisplayTopology: 3 displays requested."));

  host->call(&api::DisableAudioForwarding, uint8_t{1});
  EXPECT_THAT(managers().audio_disabled, ElementsAre(true));
}

TEST_F(hosted, pointer_shapes_are_checked_and_copied) {
  start();
  const auto show = managers().input.ptr_shape;
  EXPECT_OK(managers().input.ptr_visibility(false));
  EXPECT_FALSE(host->state().cursor_visible);

  EXPECT_OK(show({0, 1, 0, 2, 1, 0, 0, hex("01020304 05060708")}));
  EXPECT_THAT(host->state().cursor, FieldsAre(0, 2, 1, 1, 0, ElementsAre(0x04030201, 0x08070605), 0,
                                              0, IsEmpty(), IsEmpty()));
  // The pointer was hidden above; a new shape also makes it visible.
  EXPECT_TRUE(host->state().cursor_visible);

  // Rows of 3 pixels: 3 bits padded to 4 bytes, and 72 bits to 12.
  const bytes masks = random_bytes(2 * 4 + 2 * 12, 1);
  EXPECT_OK(show({1, 2, 1, 3, 2, 1, 24, masks}));
  EXPECT_THAT(host->state().cursor,
              FieldsAre(1, 3, 2, 2, 1, IsEmpty(), 1, 24, bytes(masks.begin(), masks.begin() + 8),
                        bytes(masks.begin() + 8, masks.end())));

  const bytes data(1 << 17);
  const auto first = [&](size_t size) { return byte_view{data}.first(size); };
  // The limit is 65536 bytes, which 128 by 128 pixels of 4 bytes just reach, as the last shape
  // below shows. 129 * 128 * 4 = 66048 is the right size for its shape and still too large.
  const std::pair<sZUVO_KMP_PTR_SHAPE, const char*> refused[] = {
      {{0, 0, 0, 2, 2, 0, 0, first(15)},
       "Incorrect alpha pointer bitmap size! (got=15  expected=16)"},
      {{0, 0, 0, 129, 128, 0, 0, first(66048)}, "Alpha bitmap size too large! (66048)"},
      {{1, 0, 0, 3, 2, 1, 24, first(8)},
       "Incorrect color pointer bitmap size! (got=8  expected=8+24)"},
      {{1, 0, 0, 129, 128, 32, 0, first(66048)}, "AND bitmap size too large! (66048)"},
      {{1, 0, 0, 129, 128, 0, 32, first(66048)}, "XOR bitmap size too large! (66048)"},
      {{2}, "Pointer shape bitmap type 2 is not supported by the GSN!"},
  };
  for (const auto& [shape, line] : refused) {
    // A refused shape is no error to the manager; the log tells of it, and the host's count of
    // shapes stays at 2.
    EXPECT_OK(show(shape));
    EXPECT_TRUE(log_contains(line)) << line;
  }
  EXPECT_EQ(host->state().cursor_shapes, 2u);
  EXPECT_OK(show({0, 0, 0, 128, 128, 0, 0, first(65536)}));
  EXPECT_EQ(host->state().cursor_shapes, 3u);
}

TEST_F(hosted, keyboard_state_is_put_in_the_hosts_terms) {
  start();
  const auto set = managers().input.kbd_state;
  // The lock bits change places: 0x1 becomes 0x2, 0x2 becomes 0x4, 0x4 becomes 0x1, and 0x8 stays.
  // Only the first flag is set, so the other values are not passed on and the update's mask is
  // 0x1.
  for (const uint8_t lock : {0x1, 0x2, 0x4, 0x8})
    EXPECT_OK(set({true, false, false, lock, 1, 2, 3, 4}));
  // Now the locks are left out although all four bits are given. The last two values are
  // multiplied by 1000, and the two flags make the mask 0x6.
  EXPECT_OK(set({false, true, true, 0xF, 0x409, 2, 76, 750}));
  const auto locks = [](uint32_t bits) { return FieldsAre(FieldsAre(bits, 0, 0, 0, 0), 0x1); };
  EXPECT_THAT(host->state().keyboard_updates,
              ElementsAre(locks(0x2), locks(0x4), locks(0x1), locks(0x8),
                          FieldsAre(FieldsAre(0, 750'000, 76'000, 2, 0x409), 0x6)));
}

TEST_F(hosted, a_host_operation_that_throws_still_releases_its_caller) {
  start({.edit_table = [](auto& table) {
    table.setCursorVisible = [](void*, uint8_t) { throw std::runtime_error{"host"}; };
  }});
  // The call must come back, and with success, although the host's function threw; otherwise the
  // test would hang here.
  EXPECT_OK(managers().input.ptr_visibility(true));
  EXPECT_TRUE(log_contains("set_ptr_visibility_thunk threw an exception!"));
}

TEST_F(hosted, pointer_locations_are_scaled_to_the_frame_buffer) {
  start();
  const auto place = [this](uint32_t width, uint32_t height, sZUVO_KMP_PTR_LOCATION location) {
    uint32_t* pixels = nullptr;
    EXPECT_OK(managers().display.allocate_external_fb(width, height, pixels, {}));
    EXPECT_OK(managers().input.ptr_location(location));
    return host->state().cursor_position;
  };
  using move = testbed::cursor_move;
  EXPECT_EQ(place(16, 16, {1, 1}), std::nullopt);
  host->call(&api::DAEnablePointerLocationUpdates);
  // 65535 stands for the full width, so the result is 1920 and not 1919. 32768 * 1920 / 65535 is
  // just over 960 and is rounded down. In the 40000 case the product is 2621400000, too large for
  // a signed 32-bit integer.
  EXPECT_EQ(place(1920, 1080, {65535, 65535}), (move{1920, 1080, true}));
  EXPECT_EQ(place(1920, 1080, {32768, 1}), (move{960, 0, true}));
  EXPECT_EQ(place(40000, 1, {65535, 0}), (move{40000, 0, true}));
  host->call(&api::DADisablePointerLocationUpdates);
  EXPECT_EQ(place(16, 16, {1, 1}), (move{40000, 0, true}));
}

TEST_F(hosted, the_mouse_is_relative_when_negotiated_and_wanted) {
  start();
  host->call(&api::DAEnablePointerLocationUpdates);
  const struct {
    uint32_t negotiated;
    bool configured;
    uint32_t capabilities;
    bool relative_at_first;
    bool relative_on_request;
  } cases[] = {{0x08, true, 0x2, false, false},
               {0x1C, false, 0x7, false, true},
               {0x18, true, 0x6, true, true}};
  // The host's capabilities are the negotiated bits moved down by two: 0x1C becomes 0x7. The first
  // case lacks 0x10 and stays absolute even on request; the second turns relative only when asked,
  // the third from the start.
  for (const auto& each : cases) {
    // Three views must agree: whether a location warps the cursor, the host's own mode, and the
    // mode last sent to the manager.
    const auto is_relative = [this] {
      EXPECT_OK(managers().input.ptr_location({}));
      const host_state seen = host->state();
      EXPECT_EQ(seen.cursor_position.value().warp, seen.mouse_absolute);
      EXPECT_EQ(managers().mouse_modes.back() == kmp_mouse_mode::absolute, seen.mouse_absolute);
      return !seen.mouse_absolute;
    };
    with_managers([&](auto& input) { input.negotiated_caps = each.negotiated; });
    set_key("zarko.enable_relative_mouse", each.configured);
    connect();
    EXPECT_EQ(host->state().capabilities, each.capabilities);
    EXPECT_EQ(host->state().extended_capabilities, 1u);
    EXPECT_EQ(is_relative(), each.relative_at_first);
    host->call(&api::DASetRelativeMouse, uint8_t{1});
    EXPECT_EQ(is_relative(), each.relative_on_request);
    host->disconnect();
    host->next_result();
  }
}

// ---- Playback

const bytes recording = hex(
    "e8030000 64"                    // 1000 ms: a datum
    "f2030000 01 1e00 01 00"         // 1010 ms: a key
    "05000000 07"                    // 5 ms, which is earlier: a record of no known type
    "0f000000 00 64000000 c8000000"  // 15 ms: the mouse at (100, 200), with its second button down
    "ffffffff 00000000 7800 0000"
    "00000000 01000000 00000000 00000000 00000000 00000000 00 01 0000"
    "10000000 01 1e");  // cut short

TEST(playback, reads_delays_and_whole_records) {
  std::vector<std::pair<uint32_t, size_t>> steps;
  for (const auto& step : plugin::parse_recording(recording))
    steps.emplace_back(step.delay_ms, step.input.index());
  // A delay is the time since the record before, and 0 for the first. 5 after 1010 would be
  // negative and gives 0; the next delay counts from that 5, so 15 gives 10. The record that is
  // cut short adds no step.
  EXPECT_THAT(steps,
              ElementsAre(std::pair{0, 0}, std::pair{10, 2}, std::pair{0, 0}, std::pair{10, 1}));
}

TEST_F(hosted, a_playback_takes_over_the_input_and_ends_the_session) {
  write_registry("[SOFTWARE\\Zentrivo\\Zarko]\nAutoPlayback = 1\n");
  write_file(root() / "zarko.rec", text_of(recording));
  std::filesystem::current_path(root());
  start();
  const sZUVO_RMQ_KEY_EVENT typed{0x10, 1};

  // Nobody is there to agree.
  connect();
  // Without consent there is no playback, so this key reaches the manager as the first entry of
  // the list checked below.
  host->call(&api::DASendKeyEvent, &typed);
  host->disconnect();
  host->next_result();

  static std::atomic<int32_t> cursor_x = 0;
  platform::set_message_box_hook([](std::string_view title, std::string_view text) {
    EXPECT_EQ(title, "Zentrivo");
    EXPECT_EQ(text, "Automatic Playback Mode (testing only)");
    return platform::message_box_answer::ok;
  });
  platform::set_cursor_position_hook([](int32_t x, int32_t) { cursor_x = x; });
  connect();
  // During playback the user's key is dropped: the second entry is the recording's 0x1E, not
  // another 0x10.
  host->call(&api::DASendKeyEvent, &typed);
  // The end of the recording ends the session, so waiting for this result also makes sure that all
  // the input has been played before the records are read.
  EXPECT_EQ(host->next_result(), (connect_result{false, RMQCONNECT_CONNECTION_LOST}));
  EXPECT_THAT(managers().keys, ElementsAre(ElementsAre(key{0x10, 1}), ElementsAre(key{0x1E, 1})));
  EXPECT_THAT(managers().mouse, ElementsAre(FieldsAre(100, 200, -1, 0, 120, 0b10, 1)));
  EXPECT_EQ(cursor_x, 100);
}

}  // namespace
}  // namespace zarko::test
