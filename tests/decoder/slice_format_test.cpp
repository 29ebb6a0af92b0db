// The slice as it comes off the wire: the packet tag, the chunks and the cache preambles that
// stream separation reads, and the slice header, each pinned with literal bits.

#include <deque>

#include "decoder/stream/packet_manager.h"
#include "tests/decoder/handmade.h"

namespace zarko::test {
namespace {

using decode_failure = sZUVO_IMG_DECODER_DECODE_ERROR_EXP;
using testing::ElementsAre;

// ---- The header

struct parsed_header {
  sZUVO_IMG_DECODER_SLICE slice;
  uint32_t bits_left = 0;
};

parsed_header parse_header(std::string_view text, const coding_parameters& config = {}) {
  const bytes packed = pack_bits(text);
  cSW_CLIENT_FIFO fifo;
  fifo.put_chunk(static_cast<uint32_t>(text.size() - std::ranges::count(text, ' ')), packed.data());
  parsed_header parsed;
  parse_slice_header(fifo, config, parsed.slice);
  parsed.bits_left = fifo.bits_available();
  return parsed;
}

// Fields 1 to 15 with every optional part absent, then those of the quality schedule.
constexpr std::string_view bare_fields =
    "10100101 10 1 0 0000 000 0001111101000 00 01 10 11 01000000";
constexpr std::string_view schedule = "0001 0010 0011 0100 0101 0110 0111 1000 10001";

TEST(slice_header, a_bare_header_is_85_bits_and_gives_each_field) {
  const std::string text = std::string{bare_fields} + std::string{schedule};
  const auto [slice, bits_left] = parse_header(text);
  EXPECT_EQ(bits_left, 0u);
  EXPECT_EQ(slice.f_seq_id, 0xA5);
  EXPECT_EQ(slice.mask_mode, 2);
  EXPECT_TRUE(slice.full_build);
  EXPECT_FALSE(slice.mv_present || slice.ref_slice0_valid || slice.m1_valid || slice.m2_valid ||
               slice.p1_valid || slice.p2_valid);
  EXPECT_EQ(slice.width, 1000);
  EXPECT_EQ(slice.text_mask_ctx, 1);
  EXPECT_EQ(slice.object_mask_ctx, 2);
  EXPECT_EQ(slice.mask_ctx_template, 3);
  EXPECT_EQ(slice.height, 64);
  EXPECT_EQ(slice.slice_flags, 0);
  EXPECT_EQ(slice.quality_step_high, 1);
  EXPECT_EQ(slice.quality_step_low, 2);
  EXPECT_EQ(slice.quality_threshold, 3);
  EXPECT_EQ(slice.delay_quality_masked, 4);
  EXPECT_EQ(slice.delay_quality, 5);
  EXPECT_EQ(slice.base_quality_masked, 6);
  EXPECT_EQ(slice.base_quality, 7);
  EXPECT_EQ(slice.delay_count, 8);
  EXPECT_EQ(slice.lossless_quality_step, 17);
  // Without column-mask bytes every pair inside the width is coded: 1,000 pixels are 32 pairs.
  EXPECT_EQ(slice.col_mask, make_column_mask(1000));
  EXPECT_EQ(slice.col_mask.count(), 32u);

  EXPECT_THROW(parse_header(text.substr(0, text.size() - 1)), decode_failure);
}

TEST(slice_header, reads_the_extension_references_and_motion_that_it_announces) {
  coding_parameters config;
  config.header_mode = 3;
  // ext_len 3 and every reference and motion present; then flags 0x0908 and the low byte of
  // ext_word0; then p2, p1, ref_slice0, m1, m2, mv_hor 0xFF and mv_vert 5.
  const std::string fields = "00000111 00 0 1 0011 111 0000001000000 11 00 00 00 00100000";
  const std::string extension = "00001000 00001001 10101010";
  const std::string references = "00000001 00000010 00000011 00000100 00000101";
  const std::string motion = "11111111 00000101";
  const auto [slice, bits_left] =
      parse_header(fields + extension + references + motion + std::string{schedule}, config);
  EXPECT_EQ(bits_left, 0u);
  EXPECT_EQ(slice.ext_len, 3);
  EXPECT_EQ(slice.slice_flags, 0x0908);
  EXPECT_EQ(slice.ext_word0, 0xAAu);
  EXPECT_EQ(slice.ext_word1, 0u);
  EXPECT_EQ(slice.p2_ref, 1);
  EXPECT_EQ(slice.p1_ref, 2);
  EXPECT_EQ(slice.ref_slice0_id, 3);
  EXPECT_EQ(slice.m1_ref, 4);
  EXPECT_EQ(slice.m2_ref, 5);
  EXPECT_EQ(slice.mv_hor, -1);
  EXPECT_EQ(slice.mv_vert, 5);

  // The same header from a peer whose headers carry no motion bytes, and a length of 15.
  config.header_mode = 0;
  const std::string no_extension = fields.substr(0, 16) + "1111" + fields.substr(20);
  const auto [plain, plain_left] =
      parse_header(no_extension + references + std::string{schedule}, config);
  EXPECT_EQ(plain_left, 0u);
  EXPECT_EQ(plain.slice_flags, 0);
  EXPECT_EQ(plain.m2_ref, 5);
  EXPECT_EQ(plain.mv_hor, 0);
  EXPECT_EQ(plain.mv_vert, 0);
}

TEST(slice_header, takes_a_column_mask_byte_for_each_256_pixels) {
  coding_parameters config;
  config.generation_flag = true;
  config.peer_generation = 2;
  const std::string after_width =
      " 00 00 00 00 01000000" + std::string{schedule} + repeated("10101010", 16);
  for (const auto& [width, mask_bytes] :
       {std::pair{1, 1}, {256, 1}, {257, 2}, {4095, 16}, {4096, 16}}) {
    SCOPED_TRACE(width);
    std::string text = "00000000 00 0 0 0000 000 " + bits(width, 13);
    text += after_width;
    const auto [slice, bits_left] = parse_header(text, config);
    EXPECT_EQ(bits_left, 8u * (16 - mask_bytes));
    // The lowest bit of a byte is its leftmost pair, and nothing beyond the width is coded.
    EXPECT_EQ(slice.col_mask, make_column_mask(width) & column_mask{repeated("10101010", 16)});
  }
}

// ---- The packets

struct wire_packet {
  uint64_t tag;
  bytes payload;
};

slice_packets packets_of(const std::vector<wire_packet>& packets) {
  desc_ptr chain;
  for (auto packet = packets.rbegin(); packet != packets.rend(); ++packet) {
    desc_ptr desc = zuvo_desc_get(ZUVO_DESC_TYPE_LARGE);
    desc->resize(packet->payload.size());
    std::ranges::copy(packet->payload, desc->data_start);
    desc->set_context(packet->tag);
    if (chain) desc_append(*desc, std::move(chain));
    chain = std::move(desc);
  }
  return slice_packets{std::move(chain)};
}

// A header of zeros, which the parser takes for an empty slice.
const std::string zero_header = "0055 " + repeated("00", 11);

class separation : public testing::Test {
 protected:
  static void SetUpTestSuite() { start_runtime(); }
  ~separation() override {
    manager.reset();
    EXPECT_TRUE(zuvo_desc_all_free());
  }

  bool separate(const std::vector<wire_packet>& packets) {
    return manager.process_slice_packets(packets_of(packets), slice);
  }

  cSW_CLIENT_FIFO& fifo(slice_stream stream) { return manager.streams().forward[stream]; }

  coding_parameters config;
  cSW_CLIENT_PACKET_MANAGER manager{config};
  sZUVO_IMG_DECODER_SLICE slice;
};

TEST_F(separation, takes_the_tag_of_the_last_packet) {
  ASSERT_TRUE(separate({{0x00EF'FFFF'FFFF'FFFF, hex(zero_header)}, {0x0003'7A45'9CE5'0000, {}}}));
  EXPECT_EQ(slice.display, 3);
  EXPECT_EQ(slice.fsp, 0x25);
  EXPECT_EQ(slice.f_seq, 0x9C);
  EXPECT_EQ(slice.frame, 0x05);
  EXPECT_TRUE(slice.is_last_slice);
  EXPECT_EQ(slice.slice_id, 0x7A);
  EXPECT_EQ(slice.subsession_id, 3);
  EXPECT_FALSE(slice.cache_preamble);
  EXPECT_TRUE(parse_slice_tag(uint64_t{1} << 52).cache_preamble);
}

TEST_F(separation, sorts_chunks_into_their_streams_across_packets) {
  // Stream 5 owes 8,191 bits and stream 3 4,095 with a segment end; then 20 bits of stream 2 cut
  // after two bytes, and a header of stream 6 cut after its first byte.
  ASSERT_TRUE(separate({{0, hex(zero_header + "bfff" + repeated("5a", 1024) + "7fff" +
                                repeated("c3", 512) + "4014 a5f0")},
                        {0, hex("e0c0")},
                        {0, hex("0c ffff")}}));
  EXPECT_EQ(fifo(stream_colours).bits_available(), 8191u);
  EXPECT_EQ(fifo(stream_colours).read(16), 0x5A5Au);
  EXPECT_EQ(fifo(stream_text_object_masks).bits_available(), 4095u);
  EXPECT_TRUE(fifo(stream_text_object_masks).skip_to_mark());
  EXPECT_EQ(fifo(stream_background).bits_available(), 20u);
  EXPECT_EQ(fifo(stream_background).read(20), 0xA5F0Eu);
  EXPECT_EQ(fifo(stream_residuals).bits_available(), 12u);
  EXPECT_EQ(fifo(stream_residuals).read(12), 0xFFFu);
}

TEST_F(separation, notes_segment_ends_of_stream_1_even_without_data) {
  // Length 0 with the segment bit, then row 5, column 5; then 3 bits and row 0, column 1.
  ASSERT_TRUE(separate({{0, hex(zero_header + "3000 0a05 3003 0001 e0")}}));
  EXPECT_THAT(manager.streams().segment_ends,
              ElementsAre(block_order(2, 2, 3), block_order(0, 0, 1)));
  EXPECT_EQ(fifo(stream_block_flags).read(3), 0b111u);
  EXPECT_TRUE(fifo(stream_block_flags).skip_to_mark());
  EXPECT_FALSE(fifo(stream_block_flags).skip_to_mark());
}

TEST_F(separation, marks_stream_0_chunks_of_more_than_1024_bits) {
  const std::string filler = repeated("00", 128);
  ASSERT_TRUE(separate({{0, hex(zero_header + "0400" + filler)}}));
  EXPECT_FALSE(slice.too_long);
  ASSERT_TRUE(separate({{0, hex(zero_header + "0401" + filler + "00")}}));
  EXPECT_TRUE(slice.too_long);
}

TEST_F(separation, reads_the_preambles_from_the_first_packet_that_has_them) {
  constexpr uint64_t with_preambles = 1ull << 52;
  // 0 is a whole strip of 256 tiles when pairs are off.
  const std::string tiles = "00" + repeated("01 02 45 03 04", 256);
  ASSERT_TRUE(
      separate({{with_preambles, hex(tiles + zero_header)}, {with_preambles, hex("0001 80")}}));
  ASSERT_EQ(slice.tile_entries.size(), 256u);
  EXPECT_EQ(slice.tile_entries[255].target, 1);
  EXPECT_EQ(slice.tile_entries[255].source.key(),
            (tile_name{.location = 2, .display = 1, .fsp = 5, .fsid = 3, .extfsid = 4}.key()));
  // The header is read, and the second packet is all chunks.
  EXPECT_EQ(fifo(stream_header).bits_available(), 1u);

  // With pairs, 0 is no tile; the pair preamble follows at once.
  config.tile_pairs_enabled = true;
  ASSERT_TRUE(
      separate({{with_preambles, hex("00 01 07 0c 02 45 03 04 06 07 08 09" + zero_header)}}));
  EXPECT_TRUE(slice.tile_entries.empty());
  ASSERT_EQ(slice.pair_entries.size(), 1u);
  EXPECT_EQ(slice.pair_entries[0].target, 7);
  EXPECT_EQ(slice.pair_entries[0].offset, 12);
  EXPECT_EQ(slice.pair_entries[0].sources[1].key(),
            (tile_name{.location = 6, .display = 0, .fsp = 7, .fsid = 8, .extfsid = 9}.key()));
  EXPECT_EQ(fifo(stream_header).bits_available(), 0u);
}

}  // namespace
}  // namespace zarko::test
