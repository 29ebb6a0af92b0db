// The HD-audio control APDUs and the compressed stream's receive service, pinned by their bytes.
#include "audio/client/control_block.h"
#include "audio/codec/cmprs.h"
#include "audio/manager/apdu.h"
#include "testbed/session/support.h"
#include "transport/media/frame.h"

namespace zarko {
namespace {

using namespace hda;
using test::bytes;
using test::hex;
using test::to_hex;

std::string built(const sZUVO_MGMT_HDA_APDU& apdu) {
  std::array<uint8_t, hda_apdu_max_size> out{};
  return to_hex(build_hda_apdu(apdu, out));
}

TEST(hda_apdu, words_are_big_endian_and_as_long_as_their_type) {
  EXPECT_EQ(built({0x52, MGMT_HDA_AUDIO_INPUT_CTRL_START}), "000000520000000000000000");
  EXPECT_EQ(built({0x52, MGMT_HDA_AUDIO_INPUT_CTRL_CHANGE_MIC_VOLUME, -65536 * 20}),
            "0000005200000006ffec0000");
  // Only the volume carries its value.
  EXPECT_EQ(built({0x52, MGMT_HDA_AUDIO_INPUT_CTRL_MUTE_ON, 7}), "000000520000000200000000");
  EXPECT_EQ(built({0x53, MGMT_HDA_STANDBY_MODE_REQ_STOP}), "0000005300000001");
  EXPECT_EQ(built({0x54, MGMT_HDA_STANDBY_MODE_REPLY_STANDBY_ON}), "0000005400000000");
  EXPECT_EQ(built({0x50}), "00000050");
  // Outside the table nothing is built.
  EXPECT_EQ(built({0x52, 7}), "");
  EXPECT_EQ(built({0x53, 2}), "");
  EXPECT_EQ(built({0x55}), "");
}

TEST(hda_apdu, a_short_apdu_is_nothing_and_an_unknown_type_is_told) {
  EXPECT_EQ(parse_hda_apdu(hex("00000052 00000006 ffec0000")),
            (sZUVO_MGMT_HDA_APDU{0x52, 6, -65536 * 20}));
  EXPECT_EQ(parse_hda_apdu(hex("00000054 00000001")), (sZUVO_MGMT_HDA_APDU{0x54, 1, 0}));
  EXPECT_EQ(parse_hda_apdu(hex("00000051")), (sZUVO_MGMT_HDA_APDU{0x51, 0, 0}));
  EXPECT_EQ(parse_hda_apdu(hex("00000052 00000006 ffec00")), std::nullopt);
  EXPECT_EQ(parse_hda_apdu(hex("00000053 000000")), std::nullopt);
  EXPECT_EQ(parse_hda_apdu(hex("000052")), std::nullopt);
  EXPECT_EQ(parse_hda_apdu(hex("00000099 01020304")), (sZUVO_MGMT_HDA_APDU{0x99, 0, 0}));
}

// ---- Channel 12

class stream_service : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::start_runtime();
    zuvo_audio_cmprs_init();
  }

  // A received frame as the transport hands it over: header, payload, padding.
  static desc_ptr frame_with(const bytes& payload, uint32_t word0, uint32_t word1, uint8_t padding,
                             uint16_t seq_num) {
    desc_ptr packet = zuvo_desc_get(ZUVO_DESC_TYPE_LARGE);
    const frame_span frame = frame_of(*packet);
    write_protocol_hdr(frame, {.media_chan = ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS,
                               .flags = packet_sequenced,
                               .padding = padding,
                               .seq_num = seq_num,
                               .word0 = word0,
                               .word1 = word1});
    std::ranges::copy(payload, packet->buffer_start + media_frame_hdr_size);
    packet->chain_length = static_cast<uint16_t>(media_frame_overhead + payload.size());
    return packet;
  }

  static std::string delivered(desc_ptr packet) {
    desc_ptr out;
    uint32_t lost = 0;
    EXPECT_OK(mgmt_zarko_data_rx_service_audio(std::move(packet), out, lost));
    EXPECT_TRUE(out);
    if (!out) return "none";
    EXPECT_EQ(out->size(), out->chain_length);
    return to_hex(out->data());
  }
};

TEST_F(stream_service, rewrites_a_stream_packet_as_stereo_pcm_with_the_sequence_number) {
  // Frame 0: marker 1, control byte 0, block marker 0, tag 1, length 32 in 10 bits, 0x1234,
  // 0x5678: 1 00000000 0 0001 0000100000 then the samples, 56 bits. Frame 1 likewise with -2 and
  // 1; zeros to a multiple of 4 bytes.
  const std::array<link_frame, 2> frames{
      link_frame{.has_block = true, .left = 0x1234, .right = 0x5678},
      link_frame{.has_block = true, .left = -2, .right = 1}};
  std::array<uint8_t, 64> stream{};
  const size_t size = write_stream_frames(frames, stream_direction::downstream, stream);
  const bytes payload(stream.begin(), stream.begin() + size);
  EXPECT_EQ(to_hex(payload),
            "80042012345678"
            "800420fffe0001"
            "0000");

  EXPECT_EQ(delivered(frame_with(payload, 0x0001'0002, 2, 0, 0x0305)),
            "400b0503"
            "00000000"
            "00000000"
            "34127856"
            "feff0100");
  // A compressed packet of three channels leaves nothing; a pad longer than the payload leaves a
  // header-only packet.
  EXPECT_EQ(
      delivered(frame_with(hex("31 02 02 00 00 00 00 00"), 0, 2 | cmprs_word_compressed, 0, 7)),
      "");
  EXPECT_EQ(delivered(frame_with(payload, 0, 2, 200, 8)),
            "400b0800"
            "00000000"
            "00000000");
}

}  // namespace
}  // namespace zarko
