// EDIDs as an outside decoder reads them: the default one, and the standard modes written into a
// detailed timing descriptor. Also the DDC APDUs byte for byte.
#include <cstdio>
#include <regex>

#include "input/ddc/apdu.h"
#include "input/ddc/edid.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

// The bytes written out as to_hex writes them.
std::string hex_text(std::string_view digits) { return to_hex(hex(digits)); }

constexpr char default_edid_bytes[] =
    "00ffffffffffff00 6318 5858 00000000 00 16 0104 80 4028 78 2e bb05a356479924145054 210800 8100 "
    "8140 8180 9500 b300 a9c0 a940 d1c0 565e00a0a0a029503020350080902100001a "
    "283c80a070b023403020360007442100001a 000000fd0031561d711c000a202020202020 "
    "000000fc005a55564f2044454641554c540a 00";

// edid-decode's report of a block, or none when it cannot be run.
std::optional<std::string> decode(byte_view edid) {
  const auto file = root() / "edid.bin";
  write_file(file, {reinterpret_cast<const char*>(edid.data()), edid.size()});
  FILE* pipe = popen(("edid-decode '" + file.string() + "' 2>&1").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char chunk[4096];
  while (const size_t got = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, got);
  const int status = pclose(pipe);
  if (text.find("Block 0") == text.npos) return std::nullopt;
  (void)status;  // it fails a block that its strictest checks object to, and still reads it
  return text;
}

TEST(edids, default_is_the_one_the_server_is_sent_with_its_display_number) {
  bytes expected = hex(default_edid_bytes);
  for (uint8_t display = 0; display < 4; ++display) {
    expected[10] = display;
    uint8_t sum = 0;
    for (const uint8_t byte : expected) sum += byte;
    const edid_slot slot = default_edid(display);
    EXPECT_EQ(to_hex(std::span{slot}.first(127)), to_hex(expected));
    EXPECT_EQ(uint8_t(sum + slot[127]), 0);
    EXPECT_EQ(to_hex(std::span{slot}.subspan(128)), std::string(256, '0'));
  }
}

TEST(edids, default_reads_as_a_2560_by_1440_monitor) {
  const edid_slot slot = default_edid(0);
  const auto report = decode(base_block(slot));
  if (!report) GTEST_SKIP() << "edid-decode cannot be run";
  EXPECT_THAT(*report, ::testing::HasSubstr("Manufacturer: XXX"));
  EXPECT_THAT(*report, ::testing::HasSubstr("Made in: 2012"));
  EXPECT_THAT(*report, ::testing::ContainsRegex("DTD 1: +2560x1440 .* 241\\.500000 MHz"));
  EXPECT_THAT(*report, ::testing::ContainsRegex("DTD 2: +1920x1200 .* 154\\.000000 MHz"));
  EXPECT_THAT(*report, ::testing::HasSubstr("Display Product Name: 'ZUVO DEFAULT'"));
  EXPECT_THAT(*report, ::testing::HasSubstr("49-86 Hz V, 29-113 kHz H, max dotclock 280 MHz"));
}

// What the decoder makes of the first descriptor agrees with the table, mode by mode.
TEST(edids, with_a_standard_mode_written_in_agree_with_an_outside_decoder) {
  if (!decode(base_block(default_edid(0)))) GTEST_SKIP() << "edid-decode cannot be run";
  const std::regex dtd{
      R"(DTD 1: +(\d+)x(\d+) .* ([\d.]+) MHz.*\n +Hfront +(\d+) Hsync +(\d+) Hback +(\d+) )"
      R"(Hpol ([PN])(?: Hborder (\d+))?\n +Vfront +(\d+) Vsync +(\d+) Vback +(\d+) )"
      R"(Vpol ([PN])(?: Vborder (\d+))?)"};
  for (uint32_t mode = 0; mode <= 25; ++mode) {
    SCOPED_TRACE(mode);
    sZUVO_DMT_TIMING timing;
    ASSERT_OK(zuvo_dmt_get_standard_timing(mode, timing));
    edid_slot slot = default_edid(0);
    zuvo_dmt_build_edid_dtd(timing, base_block(slot));
    const auto report = decode(base_block(slot));
    ASSERT_TRUE(report);
    EXPECT_THAT(*report, ::testing::Not(::testing::HasSubstr("Invalid checksum")));
    std::smatch found;
    ASSERT_TRUE(std::regex_search(*report, found, dtd)) << *report;
    const auto number = [&](int group) {
      return found[group].matched ? std::stoul(found[group].str()) : 0;
    };
    EXPECT_EQ(number(1), timing.horizontal.addressable);
    EXPECT_EQ(number(2), timing.vertical.addressable);
    // Descriptors hold the clock in tens of kilohertz.
    EXPECT_EQ(std::lround(std::stod(found[3].str()) * 100), timing.pixel_clock_hz / 10'000);
    // The decoder counts a border on each side inside the blanking, where the table (only mode 11
    // has borders) does not: its back porch is that much shorter.
    EXPECT_EQ(number(4), timing.horizontal.front_porch);
    EXPECT_EQ(number(5), timing.horizontal.sync_time);
    EXPECT_EQ(number(6) + 2 * number(8), timing.horizontal.back_porch);
    EXPECT_EQ(found[7].str(), timing.horizontal_sync_positive ? "P" : "N");
    EXPECT_EQ(number(8), timing.horizontal.leading_border);
    EXPECT_EQ(number(9), timing.vertical.front_porch);
    EXPECT_EQ(number(10), timing.vertical.sync_time);
    EXPECT_EQ(number(11) + 2 * number(13), timing.vertical.back_porch);
    EXPECT_EQ(found[12].str(), timing.vertical_sync_positive ? "P" : "N");
    EXPECT_EQ(number(13), timing.vertical.leading_border);
  }
}

TEST(ddc_apdus, are_built_with_a_big_endian_type_and_little_endian_fields) {
  using namespace ddc;
  EXPECT_EQ(to_hex(encode(hotplug_apdu{hotplug_state::attached, 3})),
            hex_text("00000000 01000000 03000000"));
  edid_slot edid{};
  edid[0] = 0xAB;
  edid[255] = 0xCD;
  const auto apdu = encode(edid_apdu{edid, 2});
  EXPECT_EQ(to_hex(byte_view{apdu}.first(5)), "00000002ab");
  EXPECT_EQ(to_hex(byte_view{apdu}.subspan(259)), hex_text("cd 02000000"));
}

TEST(ddc_apdus, are_parsed_only_when_whole_and_for_a_display_that_exists) {
  using namespace ddc;
  const auto hotplug = parse_apdu(hex("00000000 02000000 01000000"));
  ASSERT_TRUE(hotplug);
  const auto& detach = std::get<hotplug_apdu>(*hotplug);
  EXPECT_EQ(detach.state, hotplug_state::detached);
  EXPECT_EQ(detach.display, 1u);
  EXPECT_FALSE(parse_apdu(hex("00000000 01000000 07000000")));  // display 7
  EXPECT_FALSE(parse_apdu(hex("00000000 01000000 010000")));

  bytes edid_message = hex("00000002");
  edid_message.resize(4 + 256);
  edid_message[4] = 0x11;
  EXPECT_FALSE(parse_apdu(edid_message));  // no display word
  edid_message.insert(edid_message.end(), {3, 0, 0, 0});
  const auto received = parse_apdu(edid_message);
  ASSERT_TRUE(received);
  EXPECT_EQ(std::get<edid_apdu>(*received).display, 3u);
  EXPECT_EQ(std::get<edid_apdu>(*received).edid[0], 0x11);

  bytes request = hex("00000005 01000000");
  request.resize(48);
  ASSERT_TRUE(parse_apdu(request));
  EXPECT_EQ(std::get<ddcci_request_apdu>(*parse_apdu(request)).display, 1u);
  EXPECT_FALSE(parse_apdu(byte_view{request}.first(47)));
  EXPECT_EQ(std::get<unknown_apdu>(parse_apdu(hex("00000009")).value()).type, 9u);
}

TEST(edids, of_analogue_displays_are_made_digital) {
  edid_slot slot = default_edid(1);
  slot[20] = 0x0E;
  EXPECT_TRUE(force_digital_input(base_block(slot)));
  EXPECT_EQ(slot[20], 0x80);
  uint8_t sum = 0;
  for (const uint8_t byte : base_block(slot)) sum += byte;
  EXPECT_EQ(sum, 0);
  EXPECT_FALSE(force_digital_input(base_block(slot)));
}

}  // namespace
}  // namespace zarko::test
