// The KMP APDUs byte for byte, and what the parsers refuse.
#include "input/kmp/apdu.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

// The bytes written out as to_hex writes them.
std::string hex_text(std::string_view digits) { return to_hex(hex(digits)); }

using namespace kmp;

template <size_t Size>
bytes bytes_of(const std::array<uint8_t, Size>& apdu) {
  return {apdu.begin(), apdu.end()};
}

TEST(kmp_apdus, are_built_byte_for_byte) {
  sZUVO_KMP_LOCALE_LIST list{.header = 0x11223344, .count = 2, .trailer = {0x55, 0x66}};
  list.layouts = {0x0407, 0x080C};
  list.languages = {0x0409, 0x040C};
  const sZUVO_KMP_PTR_SHAPE shape{.type = kmp_shape_color,
                                  .hot_x = 2,
                                  .hot_y = 3,
                                  .width = 4,
                                  .height = 5,
                                  .planes = 1,
                                  .bits_per_pixel = 32};
  const std::pair<bytes, std::string> cases[] = {
      // Only the low byte of the flags travels; the code kind stays 0.
      {bytes_of(kbd_update_apdu(0x01020304, {0x1E, 0x0103})),
       hex_text("000a0001 01020304 0000001e 00000000 03000000")},
      {bytes_of(mouse_update_apdu(5, {.x = 0x12345,
                                      .y = 2,
                                      .dx = -1,
                                      .dy = 3,
                                      .wheel = 0x78,
                                      .buttons = 0x21,
                                      .position_mode = kmp_position_absolute})),
       hex_text("000a0002 00000005 2345 0002 ffff 0003 0078 21 01")},
      {bytes_of(set_kbd_locale_apdu(7, {0x0409, 0x0407})), hex_text("000a000c 00000007 0409 0407")},
      {bytes_of(set_kbd_rate_apdu(7, 30, 200)), hex_text("000a0006 00000007 001e 00c8")},
      {bytes_of(set_kbd_lock_apdu(7, 0x05)), hex_text("000a0007 00000007 05000000")},
      {bytes_of(set_ptr_visibility_apdu(7, true)), hex_text("000a0008 00000007 01000000")},
      {bytes_of(set_ptr_location_apdu(7, {0x10001, 0xFFFF})),
       hex_text("000a0005 00000007 0001 ffff")},
      {bytes_of(ptr_shape_change_apdu(7, 3)), hex_text("000a0004 00000007 03000000")},
      {bytes_of(ptr_shape_header(9, shape, 0x83)),
       hex_text("000a0003 00000009 0183 0203 0405 0120")},
      {bytes_of(feature_activation_apdu(1)), hex_text("000a0000 00000001")},
      {bytes_of(feature_status_apdu(0)), hex_text("000a000b 00000000")},
      {bytes_of(feature_status_query_apdu()), "000a000a"},
      {bytes_of(kbd_repeat_query_apdu()), "000a0010"},
      {bytes_of(comm_control_apdu(1)), hex_text("00000001 00000001")},
      // Languages before layouts, though the list holds the layouts first.
      {bytes_of(set_multiple_locale_apdu(7, list)),
       hex_text("000a0011 00000007 11223344 00000002 0409 040c 0000 0000 0000 0000 0000 0000 0000 "
                "0000 0407 080c 0000 0000 0000 0000 0000 0000 0000 0000 00000055 00000066")},
  };
  for (const auto& [built, expected] : cases) EXPECT_EQ(to_hex(built), expected);
}

TEST(kmp_apdus, carry_a_touch_point_with_three_options_in_twelve_and_twenty_four_bytes) {
  sZUVO_KMP_TOUCH_FRAME frame{.time_ms = 0x0A0B0C0D, .point_count = 1, .trailer = 0xEEFF};
  frame.points[0] = {.id = 7, .x = 100, .y = 200, .flags = 3, .option_count = 3};
  frame.points[0].options[0] = {1, 2};
  frame.points[0].options[1] = {3, 4};
  frame.points[0].options[2] = {5, 6};
  std::array<uint8_t, largest_touch_tlv> out{};
  const size_t length = write_touch_tlv(frame, out);
  ASSERT_EQ(length, 4u + 8 + 12 + 24 + 4);
  EXPECT_EQ(to_hex(byte_view{out}.first(length)),
            hex_text("5002 0030 0a0b0c0d 00000001 00000007 0064 00c8 0003 0003 00000001 00000002 "
                     "00000003 00000004 00000005 00000006 0000eeff"));
}

TEST(kmp_apdus, of_the_largest_touch_frame_fill_the_scratch_area_exactly) {
  sZUVO_KMP_TOUCH_FRAME frame{.point_count = kmp_max_touch_points};
  for (sZUVO_KMP_TOUCH_POINT& point : frame.points) point.option_count = kmp_max_touch_options;
  std::array<uint8_t, largest_touch_tlv> out{};
  EXPECT_EQ(write_touch_tlv(frame, out), 1'120u);
  EXPECT_EQ(to_hex(byte_view{out}.first(4)), "5002045c");  // 1,116 bytes of value
  const auto parsed = parse_touch_value(byte_view{out}.subspan(4));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, frame);
}

TEST(kmp_apdus, of_keys_and_mice_come_in_whole_records) {
  bytes two = hex(
      "000a0001 00000000 0000001e 00000000 01000000 000a0001 00000000 00070004 00000000 02010000");
  const auto keys = parse_kbd_records(two);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].code, 0x1Eu);
  EXPECT_FALSE((*keys)[0].usb_usage);
  EXPECT_EQ((*keys)[1].code, 0x70004u);
  EXPECT_EQ((*keys)[1].flags, 0x02);
  EXPECT_TRUE((*keys)[1].usb_usage);
  for (const size_t length : {0, 19, 21, 39}) {
    EXPECT_FALSE(parse_kbd_records(byte_view{two}.first(length))) << length;
    EXPECT_FALSE(parse_mouse_records(byte_view{two}.first(length))) << length;
  }

  const auto mice = parse_mouse_records(hex("000a0002 00000000 0010 0020 fffe 0003 0078 05 02"));
  ASSERT_TRUE(mice);
  EXPECT_EQ(mice->at(0), (sZUVO_KMP_MOUSE_EVENT{16, 32, -2, 3, 0x78, 5, kmp_position_relative}));
}

TEST(kmp_apdus, of_a_fixed_length_are_refused_at_any_other) {
  const bytes twelve = hex("000a0006 00000000 001e 00c8");
  EXPECT_EQ(parse_u16_pair(twelve), (std::array<uint16_t, 2>{30, 200}));
  bytes longer = twelve;
  longer.push_back(0);
  EXPECT_FALSE(parse_u16_pair(longer));
  EXPECT_FALSE(parse_u16_pair(byte_view{twelve}.first(11)));
  EXPECT_FALSE(parse_u8_field(byte_view{twelve}.first(11)));
  EXPECT_FALSE(parse_u32_field(hex("000a0000 000001")));
  EXPECT_EQ(parse_u32_field(hex("000a0000 00000100")), 0x100u);
  EXPECT_FALSE(parse_ptr_shape_update(hex("000a0003 00000000 00800000 000000")));
  EXPECT_FALSE(parse_multiple_locale(bytes(63)));
  EXPECT_FALSE(parse_comm_control(hex("00000001 00000001 00")));
  EXPECT_FALSE(parse_comm_control(hex("00000002 00000001")));
  EXPECT_EQ(parse_comm_control(hex("00000001 00000000")), 0u);
}

TEST(kmp_apdus, of_multiple_locales_keep_at_most_ten) {
  bytes apdu = hex("000a0011 00000000 00000000 0000000c");
  for (uint16_t index = 0; index < 20; ++index) apdu.insert(apdu.end(), {0x04, uint8_t(index)});
  apdu.insert(apdu.end(), 8, 0);
  const auto received = parse_multiple_locale(apdu);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->count_sent, 12u);
  EXPECT_EQ(received->list.count, 10u);
  EXPECT_EQ(received->list.languages[1], 0x0401);
  EXPECT_EQ(received->list.layouts[1], 0x040B);
}

TEST(kmp_apdus, of_unified_input_are_walked_within_their_length) {
  const std::string touch = hex_text("5002 000c 00000001 00000000 00000009");  // no points
  // The length word must be the TLVs' length: one short, and the whole APDU goes.
  EXPECT_FALSE(parse_unified_input(hex("000a0012 0000000f" + touch)));
  const auto one = parse_unified_input(hex("000a0012 00000010" + touch));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->at(0).trailer, 9u);

  // An unknown TLV is skipped; one that runs past the end stops the walk.
  const auto skipped =
      parse_unified_input(hex("000a0012 0000001a 7777 0002 abcd" + touch + hex_text("5002 0010")));
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->size(), 1u);

  // A point that the value has no room for.
  EXPECT_FALSE(parse_touch_value(hex("00000001 00000001 00000007 0064")));
  // Thirteen points, and room for none.
  EXPECT_FALSE(parse_touch_value(hex("00000001 0000000d")));
}

}  // namespace
}  // namespace zarko::test
