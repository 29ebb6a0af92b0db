// The rings and the batch where input waits for the "mgmt_kmp" thread.
#include <memory>

#include "input/kmp/input_buffers.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

// The bytes written out as to_hex writes them.
std::string hex_text(std::string_view digits) { return to_hex(hex(digits)); }

using namespace kmp;

struct buffers_test : ::testing::Test {
  // Too large for a stack.
  std::unique_ptr<input_buffers> input = std::make_unique<input_buffers>();
  bytes out = bytes(8 + largest_input_message);

  std::string take_kbd() { return to_hex(byte_view{out}.first(input->take_kbd(out))); }
  std::string take_touch() { return to_hex(byte_view{out}.first(input->take_touch(out))); }
};

sZUVO_KMP_KBD_EVENT key(uint32_t code) { return {code, 1}; }

std::string key_record(uint32_t code) { return to_hex(kbd_update_apdu(0, key(code))); }

TEST_F(buffers_test, hold_three_thousand_keys_and_send_them_in_two_messages) {
  const std::vector<sZUVO_KMP_KBD_EVENT> keys(3'000, key(0x1E));
  EXPECT_OK(input->queue_kbd(keys, true, 0));
  EXPECT_EQ(input->kbd_bytes(), 60'000u);
  const sZUVO_KMP_KBD_EVENT one_more[] = {key(0x30)};
  EXPECT_EQ(input->queue_kbd(one_more, true, 0), ZUVO_ERR_NO_ROOM);

  EXPECT_EQ(input->take_kbd(out), 32'760u);
  EXPECT_EQ(input->take_kbd(out), 27'240u);
  EXPECT_EQ(input->take_kbd(out), 0u);
}

TEST_F(buffers_test, stop_at_the_first_key_without_room_and_skip_unicode_unless_accepted) {
  const std::vector<sZUVO_KMP_KBD_EVENT> keys(2'999, key(0x1E));
  EXPECT_OK(input->queue_kbd(keys, true, 0));
  const sZUVO_KMP_KBD_EVENT unicode{0x20AC, kmp_key_flag_unicode};
  const sZUVO_KMP_KBD_EVENT three[] = {unicode, key(0x30), key(0x31)};
  EXPECT_EQ(input->queue_kbd(three, false, 0), ZUVO_ERR_NO_ROOM);
  EXPECT_EQ(input->kbd_bytes(), 60'000u);  // 0x30 found the last place
  input->take_kbd(out);
  EXPECT_EQ(take_kbd().substr(2 * 27'220), key_record(0x30));
}

// A cleared ring starts again where it is read: what is queued next is what leaves next.
TEST_F(buffers_test, once_cleared_send_the_new_keys_and_touches_not_the_old) {
  const sZUVO_KMP_KBD_EVENT old_keys[] = {key(0x10), key(0x11), key(0x12)};
  EXPECT_OK(input->queue_kbd(old_keys, true, 0));
  input->clear_kbd();
  const sZUVO_KMP_KBD_EVENT new_key[] = {key(0x20)};
  EXPECT_OK(input->queue_kbd(new_key, true, 0));
  EXPECT_EQ(take_kbd(), key_record(0x20));

  sZUVO_KMP_TOUCH_FRAME old_touch{.point_count = 0, .trailer = 0x01};
  EXPECT_OK(input->queue_touch(old_touch));
  EXPECT_OK(input->queue_touch(old_touch));
  input->clear_touch();
  const sZUVO_KMP_TOUCH_FRAME new_touch{.point_count = 0, .trailer = 0x02};
  EXPECT_OK(input->queue_touch(new_touch));
  EXPECT_EQ(take_touch(), hex_text("000a0012 00000010 5002000c 00000000 00000000 00000002"));
}

TEST_F(buffers_test, take_124_mouse_records_and_refuse_the_125th) {
  for (int i = 0; i < 124; ++i) EXPECT_OK(input->queue_mouse({.x = uint32_t(i)}, 0));
  EXPECT_EQ(input->queue_mouse({}, 0), ZUVO_ERR_NO_ROOM);
  EXPECT_EQ(input->take_mouse(out), 2'480u);
  EXPECT_EQ(to_hex(byte_view{out}.subspan(2'460, 20)),
            hex_text("000a0002 00000000 007b 0000 0000 0000 0000 00 01"));
  EXPECT_EQ(input->take_mouse(out), 0u);
}

TEST_F(buffers_test, wrap_touches_around_the_ring_and_never_fill_it) {
  sZUVO_KMP_TOUCH_FRAME frame{.point_count = kmp_max_touch_points, .trailer = 0xAA};
  for (sZUVO_KMP_TOUCH_POINT& point : frame.points) point.option_count = kmp_max_touch_options;
  // 29 of 1,120 bytes leave 280 bytes; one more would reach the ring's size.
  for (int i = 0; i < 29; ++i) ASSERT_OK(input->queue_touch(frame));
  EXPECT_EQ(input->queue_touch(frame), ZUVO_ERR_NO_ROOM);
  EXPECT_EQ(input->take_touch(out), 8u + 29 * 1'120);

  // The ring now starts near its end, so the next TLVs wrap.
  for (int i = 0; i < 2; ++i) ASSERT_OK(input->queue_touch(frame));
  ASSERT_EQ(input->take_touch(out), 8u + 2 * 1'120);
  std::array<uint8_t, largest_touch_tlv> expected{};
  write_touch_tlv(frame, expected);
  EXPECT_EQ(to_hex(byte_view{out}.subspan(8 + 1'120, 1'120)), to_hex(expected));
}

TEST(touch_change, counts_moves_of_more_than_6553_and_new_points) {
  sZUVO_KMP_TOUCH_FRAME last{.point_count = 1};
  last.points[0] = {.id = 4, .x = 10'000, .y = 10'000};
  const auto moved = [&](int dx, int dy, uint32_t id = 4) {
    sZUVO_KMP_TOUCH_FRAME now = last;
    now.points[0] = {.id = id, .x = uint16_t(10'000 + dx), .y = uint16_t(10'000 + dy)};
    return touch_frame_changed(last, now);
  };
  EXPECT_FALSE(moved(6'553, 0));
  EXPECT_FALSE(moved(0, -6'553));
  EXPECT_TRUE(moved(6'554, 0));
  EXPECT_TRUE(moved(0, -6'554));
  EXPECT_TRUE(moved(0, 0, 5));
  sZUVO_KMP_TOUCH_FRAME none{};
  EXPECT_TRUE(touch_frame_changed(last, none));
  EXPECT_FALSE(touch_frame_changed(none, none));
}

}  // namespace
}  // namespace zarko::test
