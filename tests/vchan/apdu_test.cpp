// The virtual channels' wire formats, pinned by their bytes, and the name lists.
#include "vchan/apdu.h"

#include "testbed/session/support.h"
#include "vchan/manager.h"
#include "vchan/names.h"

namespace zarko::test {
namespace {

std::string zeros(size_t count) { return std::string(count * 2, '0'); }

TEST(apdu, control_apdus_are_42_big_endian_bytes_with_the_name_zero_filled) {
  EXPECT_EQ(to_hex(encode_cntl_apdu(ZUVO_VCHAN_APDU_OPEN_PAIR_REQ, "echo", 0x01020304, 5)),
            "0008"
            "6563686f" +
                zeros(28) +
                "01020304"
                "00000005");
  // A name is cut to 31 characters, so that the 32nd byte is always its end.
  const std::string long_name(40, 'n');
  EXPECT_EQ(to_hex(encode_cntl_apdu(ZUVO_VCHAN_APDU_CLOSE_NOW, long_name, 0xAABBCCDD, 23)),
            "0005" + to_hex(bytes(31, 'n')) +
                "00"
                "aabbccdd"
                "00000017");
}

TEST(apdu, control_apdus_parse_back_and_refuse_what_is_malformed) {
  const auto apdu = encode_cntl_apdu(ZUVO_VCHAN_APDU_OPEN_ACK, "bulk", 0x1234, 7);
  const cntl_apdu_parse parsed = parse_cntl_apdu(apdu);
  ASSERT_EQ(parsed.fault, cntl_apdu_fault::none);
  EXPECT_EQ(parsed.apdu.type, ZUVO_VCHAN_APDU_OPEN_ACK);
  EXPECT_EQ(parsed.apdu.name, "bulk");
  EXPECT_EQ(parsed.apdu.data, 0x1234u);
  EXPECT_EQ(parsed.apdu.chan, 7u);

  bytes longer(apdu.begin(), apdu.end());
  longer.push_back(0);
  EXPECT_EQ(parse_cntl_apdu(longer).fault, cntl_apdu_fault::wrong_length);
  EXPECT_EQ(parse_cntl_apdu(byte_view{apdu}.first(41)).fault, cntl_apdu_fault::wrong_length);

  // A peer's name without its NUL ends at 31 characters; an empty one is refused.
  bytes unterminated = hex("0000");
  unterminated.resize(34, 'z');
  unterminated.resize(42, 0);
  const cntl_apdu_parse cut = parse_cntl_apdu(unterminated);
  ASSERT_EQ(cut.fault, cntl_apdu_fault::none);
  EXPECT_EQ(cut.apdu.name, std::string(31, 'z'));
  EXPECT_EQ(parse_cntl_apdu(hex("0000" + zeros(40))).fault, cntl_apdu_fault::empty_name);
}

TEST(apdu, datagram_headers_and_the_unreliable_frame) {
  bytes dgram(4);
  write_dgram_header(dgram, 3);
  EXPECT_EQ(to_hex(dgram), "00060003");
  bytes udgram(8);
  write_udgram_header(udgram, 0x15, 0xFFFE);
  EXPECT_EQ(to_hex(udgram), "000a0015fffe0000");
  bytes frame(4);
  write_u_frame_header(frame, {.pri = 0, .length = 0x0123});
  EXPECT_EQ(to_hex(frame), "00000123");

  const bytes received = hex("0006 0002 aabb");
  const auto parsed = parse_dgram_apdu(received);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->chan, 2u);
  EXPECT_EQ(to_hex(parsed->data), "aabb");
  EXPECT_FALSE(parse_dgram_apdu(hex("0006 00")));
}

TEST(apdu, unreliable_frames_are_checked_in_order) {
  struct frame_case {
    const char* frame;
    u_frame_fault fault;
  };
  const frame_case cases[] = {
      {"00 00 0007 000a0001 000000", u_frame_fault::too_short},     // 11 bytes
      {"00 00 0008 000a0001 00000000", u_frame_fault::none},        // an empty datagram
      {"01 00 0008 000a0001 00000000", u_frame_fault::wrong_pri},   // served: PRI 0
      {"00 00 0009 000a0001 00000000", u_frame_fault::bad_length},  // one byte too many
      {"00 00 0000 000a0001 00000000", u_frame_fault::bad_length},  // the field must match
      {"00 00 0008 00060001 00000000", u_frame_fault::bad_type},    // reliable type
      {"00 ff 0009 000a0001 00000000 7f", u_frame_fault::none},     // byte 1 is not checked
  };
  for (const frame_case& tried : cases) {
    EXPECT_EQ(check_u_frame(hex(tried.frame), 0).fault, tried.fault) << tried.frame;
  }
  EXPECT_EQ(to_hex(check_u_frame(hex("00 00 0009 000a0001 00000000 7f"), 0).payload),
            "000a0001000000007f");
}

TEST(names, lists_split_at_bars_with_escapes_and_drop_long_names) {
  const name_list_parse parsed =
      mgmt_vchan_app_parse_name_list(R"(a|b\|c|d\\e|)" + std::string(32, 'x') + R"(||f\g)");
  EXPECT_THAT(parsed.names, ::testing::ElementsAre("a", "b|c", R"(d\e)", "", R"(f\g)"));
  EXPECT_THAT(parsed.too_long, ::testing::ElementsAre(std::string(32, 'x')));

  std::string many;
  for (int i = 0; i < 25; ++i) many += "n" + std::to_string(i) + "|";
  const name_list_parse capped = mgmt_vchan_app_parse_name_list(many);
  ASSERT_EQ(capped.names.size(), 24u);
  EXPECT_EQ(capped.names.back(), "n23");
  EXPECT_EQ(bracketed({"a", "b"}), "<a><b>");
}

TEST(names, authorisation_follows_both_lists) {
  vchan_config config;
  EXPECT_TRUE(mgmt_vchan_app_is_authorized(config, "anything"));
  config.unauth_list = {"x"};
  EXPECT_FALSE(mgmt_vchan_app_is_authorized(config, "x"));
  EXPECT_TRUE(mgmt_vchan_app_is_authorized(config, "X"));
  config.auth_list = {"a", "x"};
  config.auth_list_given = true;
  EXPECT_TRUE(mgmt_vchan_app_is_authorized(config, "a"));
  EXPECT_FALSE(mgmt_vchan_app_is_authorized(config, "x"));
  EXPECT_FALSE(mgmt_vchan_app_is_authorized(config, "b"));
  // An allow list whose every name was too long to keep allows nothing, not everything.
  config = {};
  config.auth_list_given = true;
  EXPECT_FALSE(mgmt_vchan_app_is_authorized(config, "a"));
}

TEST(names, event_names_carry_session_channel_and_process) {
  EXPECT_EQ(rx_event_name(3, "bulk", 0xBEEF, false), R"(Session\3\ZARKO_VCHAN_RX_bulk_0000BEEF)");
  EXPECT_EQ(rx_event_name(0, "bulk", 12, true), R"(Session\0\ZARKO_VCHAN_U_RX_bulk_0000000C)");
}

TEST(capabilities, the_offer_and_the_negotiated_limits) {
  vchan_capabilities vchan;
  uvchan_capabilities uvchan;
  vchan_offer({.enable_uvchan = false}, vchan, uvchan);
  EXPECT_TRUE(vchan.enabled());
  EXPECT_TRUE(vchan.encodings.zarko_vchan_1.supported);
  EXPECT_EQ(vchan.encodings.zarko_vchan_1.caps.caps.cap_num_chans.num_chans, 24u);
  EXPECT_FALSE(vchan.encodings.zarko_vchan_1.caps.cap_buffer_size.supported);
  EXPECT_FALSE(uvchan.supported);
  vchan_offer({}, vchan, uvchan);
  EXPECT_TRUE(uvchan.enabled());
  EXPECT_EQ(uvchan.encodings.zarko_uvchan_1.caps.caps.cap_num_chans.num_chans, 24u);

  const vchan_limits offered = vchan_negotiated_limits(vchan, uvchan);
  EXPECT_EQ(offered.chans, 24u);
  EXPECT_EQ(offered.dgram_size, 3992u);
  EXPECT_EQ(offered.uchans, 24u);
  vchan.encodings.zarko_vchan_1.caps.caps.cap_num_chans.supported = false;
  uvchan.encodings.zarko_uvchan_1.caps.caps.cap_num_chans.supported = false;
  const vchan_limits defaults = vchan_negotiated_limits(vchan, uvchan);
  EXPECT_EQ(defaults.chans, 10u);
  EXPECT_EQ(defaults.uchans, 10u);
  uvchan.enable = false;
  EXPECT_EQ(vchan_negotiated_limits(vchan, uvchan).uchans, 0u);
}

}  // namespace
}  // namespace zarko::test
