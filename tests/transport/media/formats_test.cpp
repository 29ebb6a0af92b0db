// The media transport's wire formats, against literal bytes.
#include "testbed/session/support.h"
#include "transport/media/concatenate.h"
#include "transport/media/selective_ack.h"
#include "transport/media/transport_hdr.h"

namespace zarko::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using protocol_hdr = sZUVO_ZARKO_DATA_PROTOCOL_HDR;

protocol_hdr header(uint8_t channel, uint8_t flags, uint32_t word0 = 0) {
  return {.media_chan = eZUVO_ZARKO_DATA_MEDIA_CHAN{channel}, .flags = flags, .word0 = word0};
}

TEST(media_frame, is_encoded_and_decoded) {
  const auto frame_template = zuvo_mgmt_zarko_data_protocol_init_hdr(
      {.ipv4_addr = {10, 0, 0, 2}}, {{0, 0xF, 1, 1, 1, 0}, {10, 0, 0, 1}});
  const protocol_hdr hdr{
      ZUVO_ZARKO_DATA_MEDIA_CHAN_HDC, 3, 8, 0x21, 0x0102, 0x0304, 0xA1A2A3A4, 0xB1B2B3};
  // The 1000 bytes behind the headers are 992 of payload and 8 of padding.
  bytes frame(media_frame_hdr_size + 1000);
  const frame_span head = std::span{frame}.first<media_frame_hdr_size>();
  zuvo_mgmt_zarko_data_protocol_encode(head, frame_template, hdr, 1000);
  // The second pass runs over a header that is already filled in; an old checksum left in the sum
  // would spoil the new one.
  zuvo_mgmt_zarko_data_protocol_encode(head, frame_template, hdr, 1000);
  // Two zero bytes and the Ethernet header take 16 bytes, IPv4 takes 20 and the media header 16.
  // The IPv4 length 0x040c is 1036, the 1000 bytes plus the last two headers. The final word is
  // only 24 bits wide.
  EXPECT_EQ(to_hex(head), to_hex(hex("0000 000000000000 000f01010100 0800"
                                     "4500 040c 0002 4000 8032 e2bb 0a000001 0a000002"
                                     "0a030821 0102 0304 a1a2a3a4 00b1b2b3")));

  // Rewrites the two context words in place; the sequence and acknowledgement numbers must
  // survive.
  zuvo_mgmt_zarko_data_protocol_set_media_ctxt(head, 5, 6);
  const auto packet = zuvo_mgmt_zarko_data_protocol_decode(frame);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->payload.size(), 992u);
  EXPECT_EQ(
      std::tuple(packet->hdr.seq_num, packet->hdr.ack_num, packet->hdr.word0, packet->hdr.word1),
      std::tuple(0x0102, 0x0304, 5u, 6u));

  zuvo_mgmt_zarko_data_protocol_set_padding(head, 20);
  // Offset 38 is the third byte of the media header, which starts at 36.
  EXPECT_EQ(frame[38], 20);
  EXPECT_EQ(zuvo_mgmt_zarko_data_protocol_get_padding(head), 20);
  EXPECT_EQ(zuvo_mgmt_zarko_data_protocol_decode(frame)->payload.size(), 980u);
  zuvo_mgmt_zarko_data_protocol_set_padding(head, 8);

  const byte_view whole{frame};
  // 52 bytes of headers and 8 of padding make 60 the shortest frame that decodes, with an empty
  // payload. At 51 the headers themselves are cut.
  EXPECT_TRUE(zuvo_mgmt_zarko_data_protocol_decode(whole.first(60)));
  EXPECT_FALSE(zuvo_mgmt_zarko_data_protocol_decode(whole.first(59)))
      << "more padding than payload";
  EXPECT_FALSE(zuvo_mgmt_zarko_data_protocol_decode(whole.first(51)));
  // Offset 25 is the IPv4 protocol number. 17 is UDP, and anything but the transport's 50 is
  // expected to fail here.
  frame[25] = 17;
  EXPECT_FALSE(zuvo_mgmt_zarko_data_protocol_decode(frame));

  // The length and the checksum are written again together.
  frame[25] = 50;
  zuvo_mgmt_zarko_data_protocol_set_total_length(head, 500);
  // 0x0218 is 536, the 500 bytes plus 36 of IPv4 and media headers. The length fell by 500, so the
  // checksum rose by 500, from e2bb to e4af.
  EXPECT_EQ(to_hex(head.subspan(16, 12)), "45000218000240008032e4af");
}

TEST(media_frame, payloads_fill_cipher_blocks) {
  // With true, payload and padding together come to 12 more than a multiple of 16: 100 + 8 is 108,
  // and 13 + 15 is 28. With false, a payload of 2 is brought up to 6 and the longer ones stay as
  // they are.
  for (const auto& [size, padding] : {std::pair{100, 8}, {12, 0}, {13, 15}, {0, 12}})
    EXPECT_EQ(payload_padding(size, true), padding);
  for (const auto& [size, padding] : {std::pair{2, 4}, {6, 0}, {100, 0}})
    EXPECT_EQ(payload_padding(size, false), padding);
  // These sizes are also 12 above a multiple of 16, so a full packet needs no padding: 1404 is 87
  // * 16 + 12.
  for (const auto& [mtu, size] :
       {std::pair{500, 396u}, {1200, 1100u}, {1300, 1196u}, {1451, 1340u}, {1500, 1404u}})
    EXPECT_EQ(payload_size_for_mtu(mtu), size);
}

TEST(media_transport_word, tells_the_kind_of_packet) {
  // The channel alone does not decide the word: channel 9 with flags 8 changes with word0, and
  // channel 10 changes with its flags.
  const std::pair<protocol_hdr, uint32_t> cases[]{
      {header(2, 3), 0x89000000},  {header(4, 3), 0x88C70000},    {header(16, 3), 0x88C70000},
      {header(6, 3), 0x88C90000},  {header(7, 3), 0x89080000},    {header(8, 3), 0x8F810000},
      {header(9, 3), 0x89020000},  {header(10, 3), 0x89430000},   {header(12, 3), 0x89450000},
      {header(13, 3), 0x89440000}, {header(9, 8, 2), 0x89200000}, {header(9, 8, 0x100), 0x8FA00000},
      {header(10, 2), 0x8FA00000}, {header(3, 3), 0x88000000}};
  for (const auto& [hdr, word] : cases)
    EXPECT_EQ(make_transport_hdr({true, 4, true}, hdr), word) << +hdr.media_chan;
  EXPECT_EQ(make_transport_hdr({true, 2, false}, header(10, 3)), 0x95430000);
  // With the first field false the word no longer shows the channel.
  EXPECT_EQ(make_transport_hdr({false, 2, true}, header(10, 3)), 0x80000000);
}

TEST(media_transport_word, verification_logs_only_what_is_wrong) {
  start_log();
  verify_transport_hdr({true, 4}, header(10, 3), 0x91430000);
  verify_transport_hdr({true, 4}, header(9, 8, 4), 0x91200000);
  verify_transport_hdr({true, 4}, header(10, 3), 0x91440000);
  ASSERT_TRUE(log_contains("media_chan=10  expected_MCI=3  rxed_MCI=4"));
  // The two correct words must have logged nothing of the kind, so the one mark belongs to the
  // mismatch.
  EXPECT_EQ(std::ranges::count(log_text(), '!'), 1);
}

std::vector<pkt_run> runs_of(uint8_t flags, uint8_t sack, const bytes& payload = {}) {
  const pkt_runs runs = parse_pkt_runs({{.flags = flags, .selective_ack = sack}, payload});
  return {runs.all().begin(), runs.all().end()};
}

TEST(media_selective_ack, runs_are_parsed) {
  // With flags 3 the byte holds one run, the first count in its low four bits and the second in
  // its high four.
  EXPECT_THAT(runs_of(3, 0x21), ElementsAre(pkt_run{1, 2}));
  // With flags 2 the byte is the length of a list in the payload, two bytes for each run. An odd
  // length, or one longer than the payload, gives no runs at all.
  EXPECT_THAT(runs_of(2, 4, {1, 2, 3, 4}), ElementsAre(pkt_run{1, 2}, pkt_run{3, 4}));
  EXPECT_EQ(runs_of(2, 254, bytes(254, 1)).size(), 127u);
  EXPECT_THAT(runs_of(1, 0x21), IsEmpty());
  EXPECT_THAT(runs_of(2, 3, {1, 2, 3}), IsEmpty());
  EXPECT_THAT(runs_of(2, 4, {1, 2}), IsEmpty());
}

TEST(media_selective_ack, a_piggybacked_run_is_cut_to_fit) {
  // Each count has four bits, so 15 is the most. If the first is cut, as 20 is, the second becomes
  // 0, because it would otherwise start too early.
  for (const auto& [run, byte] :
       {std::pair{pkt_run{1, 2}, 0x21}, {{15, 20}, 0xFF}, {{20, 3}, 0x0F}}) {
    pkt_runs runs;
    runs.add(run);
    // A second run does not fit into the byte and must leave it unchanged.
    runs.add({7, 7});
    EXPECT_EQ(encode_piggybacked_run(runs, ZUVO_ZARKO_DATA_MEDIA_CHAN_HDC), byte);
  }
}

TEST(media_concatenation, joins_up_to_five_aligned_packets_within_the_limit) {
  start_runtime();
  // A length is stored in 9 bits as its whole 4-byte words less one: 100 gives 24. Four of 24 make
  // 0xC0603018, and the number of joined packets, 3, sits from bit 13 of word1 as 0x6000. The
  // fourth length is split between the two words. A length off the 4-byte grid, like 402, can only
  // come last, so 102 takes nothing after it; 600 + 504 would pass 1100.
  const struct {
    std::vector<size_t> lengths;
    size_t total;
    uint32_t word0;
    uint32_t word1;
  } cases[]{
      {{100, 100, 100, 100}, 400, 0xC0603018, 0x6000},
      {{4, 8, 12, 400, 402, 4}, 826, 0x18080200, 0x8633},
      {{4, 4, 4, 4, 4, 4}, 20, 0, 0x8000},
      {{102, 100}, 102, 24, 0},
      {{600, 504}, 600, 149, 0},
  };
  for (const auto& each : cases) {
    auto queue = zuvo_mgmt_zarko_data_queue_create(8);
    for (const size_t length : each.lengths)
      zuvo_mgmt_zarko_data_queue_put(queue, zuvo_desc_malloc(length));
    // The first packet is taken off the queue, and the others are chained to it from there; those
    // that do not fit are not in the total.
    const desc_ptr head = zuvo_mgmt_zarko_data_queue_get(queue);
    concatenate_packets(*head, queue, 1100);
    EXPECT_EQ(zuvo_desc_get_chain_length(*head), each.total);
    EXPECT_EQ(head->context(), make_media_ctxt(each.word0, each.word1)) << each.total;
  }
}

}  // namespace
}  // namespace zarko::test
