// The imaging control APDUs, pinned by their bytes: what the client sends, what it reads, and what
// it refuses.
#include "imaging/control/apdu.h"
#include "imaging/control/tlv_sets.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

using namespace img;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;

bytes encoded(const any_apdu& apdu) { return encode_apdu(apdu); }

// Reads the wire bytes as one given kind of APDU. On a refusal or another kind the expectation
// fails with the bytes in hex, and a default Apdu is returned, so the test runs on instead of
// throwing from std::get.
template <typename Apdu>
Apdu parsed(const bytes& wire) {
  const std::optional apdu = parse_apdu(wire);
  EXPECT_TRUE(apdu && std::holds_alternative<Apdu>(*apdu)) << to_hex(wire);
  return apdu && std::holds_alternative<Apdu>(*apdu) ? std::get<Apdu>(*apdu) : Apdu{};
}

bytes zeros(size_t count) { return bytes(count, 0); }

// Takes the left side by value, so a chain of parts grows one buffer and leaves named operands
// unchanged.
bytes operator+(bytes left, const bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// The negative position pins the sign: -8 is written as f8ffffff. Widths and heights take two
// bytes, 1920 being 0x0780 and so 8007. The two displays left at zero still take their 16 bytes
// each, which makes 4 + 8 + 4 * 16 = 76 bytes.
TEST(apdu, quad_cfg_ack_has_its_limits_and_the_displays_little_endian_after_a_big_endian_type) {
  display_entries displays{};
  displays[0] = {0, 0, 1920, 1080, 0};
  displays[1] = {1920, -8, 1280, 1024, 90};
  EXPECT_EQ(to_hex(encoded(quad_cfg_ack_apdu{{40, 80}, displays})),
            "00000001"
            "28000000"
            "50000000"
            "00000000"
            "00000000"
            "8007"
            "3804"
            "00000000"
            "80070000"
            "f8ffffff"
            "0005"
            "0004"
            "5a000000" +
                std::string(2 * 32, '0'));
}

TEST(apdu, cfg_gives_its_parameter_words_and_band_shifts) {
  // The parts add up to 64 bytes: type, four limits, four words, 26 band shifts and two bytes of
  // padding. The check below repeats the random_bytes() call and relies on equal arguments giving
  // equal bytes.
  const bytes wire = hex("00000000 14000000 64000000 14000000 64000000") +
                     hex("01020304 05060708 090a0b0c 0d0e0f10") + random_bytes(26, 3) + zeros(2);
  const cfg_apdu cfg = parsed<cfg_apdu>(wire);
  EXPECT_THAT(cfg.parameters.words, ElementsAre(0x04030201, 0x08070605, 0x0c0b0a09, 0x100f0e0d));
  EXPECT_EQ(bytes(cfg.parameters.band_shift_table.begin(), cfg.parameters.band_shift_table.end()),
            random_bytes(26, 3));
  EXPECT_THAT(cfg.tlv, IsEmpty());
  // Encoding back to the same bytes also covers what is not checked by itself: the limits and the
  // padding.
  EXPECT_EQ(encoded(cfg), wire);
}

// Sub-session 5; display 0 is 640 by 480 at (16, 8), the others are off.
bytes quad_dmt_wire() {
  // Each timing takes 56 bytes, with the width at offset 16 (0x0280 = 640) and the height at 36
  // (0x01e0 = 480), both little-endian. The whole is 12 + 4 * 56 + 4 * 16 = 300 bytes.
  bytes timing = zeros(56);
  timing[16] = 0x80;
  timing[17] = 0x02;
  timing[36] = 0xe0;
  timing[37] = 0x01;
  return hex("00000002 05000000 00000000") + timing + zeros(3 * 56) +
         hex("10000000 08000000 8002 e001 00000000") + zeros(48);
}

TEST(apdu, quad_dmt_is_echoed_in_its_acknowledgement_without_the_gap) {
  const quad_dmt_apdu dmt = parsed<quad_dmt_apdu>(quad_dmt_wire());
  EXPECT_EQ(dmt.layout.subsession(), 5);
  EXPECT_EQ(dmt.layout.timings[0].width(), 640);
  EXPECT_EQ(dmt.layout.timings[0].height(), 480);
  EXPECT_EQ(dmt.layout.timings[1].width(), 0);
  EXPECT_THAT(dmt.layout.displays[0], FieldsAre(16, 8, 640, 480, 0));

  bytes ack = quad_dmt_wire();
  // The acknowledgement lacks the four bytes between the sub-session and the timings, hence 296
  // bytes and not 300. The type is big-endian, so its number sits in byte 3.
  ack.erase(ack.begin() + 8, ack.begin() + 12);
  ack[3] = 3;
  EXPECT_EQ(encoded(quad_dmt_ack_apdu{dmt.layout}), ack);
  EXPECT_EQ(ack.size(), 296u);
}

TEST(apdu, the_extended_quad_dmt_ack_ends_in_one_tlv_item) {
  const quad_dmt_apdu dmt = parsed<quad_dmt_apdu>(quad_dmt_wire());
  const bytes wire =
      encoded(quad_dmt_ack_apdu{dmt.layout, mgmt_img_apdu_tlv_bstream_encode(ext_dmt_info{14})});
  // The item follows the 296 bytes directly: tag, length and value, four bytes each, with the
  // length and the value big-endian.
  ASSERT_EQ(wire.size(), 308u);
  EXPECT_EQ(to_hex({wire.data() + 296, 12}),
            "6d746964"
            "00000004"
            "0000000e");
}

TEST(apdu, standby_and_retransmission_switches_are_big_endian) {
  EXPECT_EQ(to_hex(encoded(standby_req_apdu{STANDBY_REQ_STOP})), "0000001900000001");
  EXPECT_THAT(parsed<standby_reply_apdu>(hex("0000001a 00000001")).value,
              STANDBY_REPLY_STANDBY_OFF);
  EXPECT_EQ(parsed<pkt_retransmit_req_apdu>(hex("00000014 00000002") + zeros(132)).subtype,
            MGMT_IMG_APDU_PKT_RETRANS_REQUEST_DISABLE);
  const bytes enable = encoded(pkt_retransmit_req_apdu{MGMT_IMG_APDU_PKT_RETRANS_REQUEST_ENABLE});
  // The switches are padded to the size of a full request: 132 bytes are the count and 32 entries
  // of four bytes. A request that lists packets ends after its last entry, as the next test shows.
  EXPECT_EQ(enable, hex("00000014 00000001") + zeros(132));
}

// An entry is a big-endian sequence number, one byte for the earlier requests and a zero byte.
TEST(apdu, a_retransmission_request_names_each_packet_and_its_earlier_requests) {
  const pkt_retransmit_req_apdu request{.entries = {{0xfffe, 0}, {0x0102, 1}}};
  EXPECT_EQ(to_hex(encoded(request)),
            "00000014"
            "00000000"
            "00000002"
            "fffe0000"
            "01020100");

  // 33 entries are one more than a request may hold. The APDU is still accepted, but its entries
  // are left out and their number is kept in excess_count.
  const bytes too_many = hex("00000014 00000000 00000021") + zeros(4 * 33);
  const auto read = parsed<pkt_retransmit_req_apdu>(too_many);
  EXPECT_THAT(read.entries, IsEmpty());
  EXPECT_EQ(read.excess_count, 33);
}

// The rate is little-endian: 1,300,000 is 0x13d620. Unused pairs are sent as zeros, so the part
// before the cache misses is 44 bytes long whatever it reports.
TEST(apdu, slice_ack_has_sixteen_pairs_and_then_its_cache_misses) {
  slice_ack_apdu ack{.rate_capability = 1'300'000, .subsession = 7};
  ack.pairs[0] = {3, slice_state::decoded};
  ack.pairs[1] = {2, slice_state::lost};
  const bytes plain = encoded(ack);
  EXPECT_EQ(to_hex(plain),
            "00000008"
            "20d61300"
            "0000"
            "07"
            "0301"
            "0202" +
                std::string(2 * 28, '0') + "00");

  ack.naks.assign(64, {1, 2, 3, 4});
  const bytes with_naks = encoded(ack);
  ASSERT_EQ(with_naks.size(), 301u);
  // The count, 0x40 for 64, comes right after the 44 bytes. Without misses it is left out
  // altogether, and the reader has to take the early end for none.
  EXPECT_EQ(to_hex({with_naks.data() + 44, 5}), "4001020304");

  const slice_ack_apdu read = parsed<slice_ack_apdu>(with_naks);
  EXPECT_EQ(read.subsession, 7);
  EXPECT_THAT(read.pairs[1], FieldsAre(2, slice_state::lost));
  EXPECT_EQ(read.naks.size(), 64u);
  EXPECT_THAT(parsed<slice_ack_apdu>(plain).naks, IsEmpty());
}

TEST(apdu, decoder_capability_carries_the_rate_little_endian) {
  EXPECT_EQ(to_hex(encoded(decoder_capability_apdu{700'000})),
            "00000009"
            "60ae0a00");
}

// A peer decides the lengths; none of these may be read past its end.
TEST(apdu, one_shorter_than_its_layout_or_its_counts_is_refused) {
  // The plain cases stop one byte short of their layout. The others have a count that promises
  // more than follows, except the one with 65 NAKs: all of them are there, and it is refused for
  // exceeding 64.
  const struct {
    const char* name;
    bytes wire;
  } cases[] = {
      {"CFG", hex("00000000") + zeros(59)},
      {"QUAD_DMT", hex("00000002") + zeros(295)},
      {"QUAD_CFG_ACK", hex("00000001") + zeros(71)},
      {"TOPOLOGY", hex("0000000a") + zeros(63)},
      {"STANDBY_REPLY", hex("0000001a 000000")},
      {"SLICE_ACK", hex("00000008") + zeros(39)},
      {"SLICE_ACK with missing NAKs", hex("00000008") + zeros(40) + hex("02 01020304")},
      {"SLICE_ACK with too many NAKs", hex("00000008") + zeros(40) + hex("41") + zeros(4 * 65)},
      {"PKT_RETRANSMIT_REQ", hex("00000014 00000000 00000003") + zeros(8)},
      {"no type at all", hex("000000")},
  };
  for (const auto& [name, wire] : cases) EXPECT_FALSE(parse_apdu(wire)) << name;
}

TEST(apdu, types_from_27_up_are_unknown) {
  EXPECT_STREQ(mgmt_img_apdu_type_name(26), "MGMT_IMG_APDU_TYPE_STANDBY_REPLY");
  EXPECT_STREQ(mgmt_img_apdu_type_name(27), "MGMT_IMG_APDU_TYPE_UNKNOWN");
  // An unknown type is not a refusal: the result holds a value, even with no bytes after the type.
  EXPECT_TRUE(std::holds_alternative<unknown_apdu>(*parse_apdu(hex("0000001b"))));
}

TEST(tlv, an_unknown_tag_is_skipped_and_a_wrong_length_stops_the_reading) {
  const ext_img_settings defaults{50, 0, 30, 0};
  const bytes items = hex("78797a7a 00000004 00000001") +  // unknown
                      hex("6c736265 00000004 00000001") +  // build to lossless
                      hex("706d6672 00000008 00000010 00000000") +
                      hex("66767371 00000004 00000063");
  // The unknown item is passed over by its length and the next one takes effect. The third has
  // length 8 where 4 is expected and ends the reading, so the 0x63 after it never replaces the
  // default 50.
  EXPECT_THAT(mgmt_img_apdu_tlv_bstream_decode(items, defaults, true), FieldsAre(50, 1, 30, 0));

  const bytes all = mgmt_img_apdu_tlv_bstream_encode(ext_img_settings{70, 1, 60, 1});
  EXPECT_EQ(to_hex(all),
            "66767371000000040000004"
            "6"
            "6c736265000000040000000"
            "1"
            "706d6672000000040000003"
            "c"
            "70636667000000040000000"
            "1");
  EXPECT_THAT(mgmt_img_apdu_tlv_bstream_decode(all, defaults, false), FieldsAre(70, 1, 60, 1));
}

// The value has three of its four bytes, so the default stays.
TEST(tlv, an_item_that_runs_past_the_end_is_not_read) {
  const bytes items = hex("66767371 00000004 000000");
  EXPECT_EQ(mgmt_img_apdu_tlv_bstream_decode(items, ext_img_settings{50}, false)
                .preference_frame_rate_vs_quality,
            50u);
  // In 32 bits, 0xfffffff8 plus the eight bytes of tag and length wraps to 0, so a bounds check on
  // that sum would pass. The length has to be held against the bytes left, and the good item
  // behind it stays unread.
  const bytes huge = hex("78797a7a fffffff8 00000000") + hex("66767371 00000004 00000063");
  EXPECT_EQ(mgmt_img_apdu_tlv_bstream_decode(huge, ext_img_settings{50}, false)
                .preference_frame_rate_vs_quality,
            50u);
}

}  // namespace
}  // namespace zarko::test
