/*
 * Tests the low-level coding helpers: type-length-value items over a bounded stream, cursors with
 * explicit byte order, the CRC and the linked list. Writers and readers share one rule: an
 * operation that does not fit writes or consumes nothing and leaves a mark or an error behind.
 * Buffers are often filled with EE, so a stray write shows up in the comparison. The CRC needs its
 * init call before the first use in the process.
 */
#include <zlib.h>

#include <bit>

#include "runtime/crc.h"
#include "runtime/dlist.h"
#include "runtime/tlv.h"
#include "testbed/session/support.h"

namespace zarko {
namespace {

using namespace test;

TEST(tlv, items_have_their_wire_form_and_are_written_whole) {
  // The four items take 12 + 12 + 8 + 16 = 48 bytes, which leaves 11. A fifth needs 12, so it is
  // refused whole and the tail stays EE.
  bytes buffer(59, 0xEE);
  sZUVO_BSTREAM out = zuvo_bstream_init(buffer);
  zuvo_tlv_set_tlv8(out, fourcc("ssig"), 7);
  zuvo_tlv_set_tlv16(out, fourcc("abcd"), 0x1234);
  zuvo_tlv_set_tlvraw(out, fourcc("abcd"), {});
  zuvo_tlv_set_tlvraw(out, fourcc("abcd"), bytes_of("hello"));
  EXPECT_FALSE(out.refused);
  EXPECT_EQ(zuvo_tlv_set_tlv8(out, fourcc("full"), 1), ZUVO_ERR_NO_BUFFER);
  // Type and length are big-endian. The length counts the value without its padding to four bytes:
  // "hello" has length 5 and takes 8.
  EXPECT_EQ(buffer, hex("73736967 00000001 07000000  61626364 00000002 12340000  61626364 00000000"
                        "61626364 00000005 68656c6c 6f000000  eeeeeeee eeeeeeee eeeeee"));

  sZUVO_BSTREAM in = bstream_reader(out.written());
  sZUVO_TLV item;
  uint16_t value = 0;
  EXPECT_EQ(tlv_next(in)->type, fourcc("ssig"));
  EXPECT_OK(zuvo_tlv_get_tl(in, item));
  EXPECT_OK(zuvo_tlv_get_v16(in, value));
  EXPECT_EQ(value, 0x1234);
  EXPECT_TRUE(tlv_next(in)->value.empty());
  EXPECT_EQ(text_of(tlv_next(in)->value), "hello");
  // Reaching the end gives no item but does not set refused, which is how a caller tells a
  // finished list from a broken one.
  EXPECT_FALSE(tlv_next(in) || in.refused);
}

TEST(tlv, an_item_past_the_end_is_refused) {
  // fffffff8 plus the 8 header bytes wraps to 0 in 32 bits, and ffffffff does so when rounded up
  // to a multiple of four. Of the rest, one lacks a value byte, one its padding and one half of
  // its length.
  for (const char* list : {"61626364 fffffff8 00000000", "61626364 ffffffff 00000000",
                           "61626364 00000005 00000000", "61626364 00000001 07", "61626364 0000"}) {
    const bytes data = hex(list);
    sZUVO_BSTREAM in = bstream_reader(data);
    EXPECT_FALSE(tlv_next(in)) << list;
    EXPECT_TRUE(in.refused && in.position == 0) << list;
  }
}

TEST(tlv, a_refused_read_clears_only_its_destination) {
  const bytes data(16, 1);
  bytes value(8, 0xEE);
  sZUVO_BSTREAM in = bstream_reader(data);
  // The source has enough bytes, but 12 do not fit into a destination of 4. Those 4 are zeroed, so
  // no stale data is taken for a value, and the position stays put.
  EXPECT_EQ(zuvo_tlv_get_vraw(in, 12, byte_span{value}.first(4)), ZUVO_ERR_NO_BUFFER);
  EXPECT_EQ(value, hex("00000000 eeeeeeee"));
  EXPECT_EQ(in.position, 0u);
}

TEST(bstream, raw_values_are_in_the_machines_order_and_refused_past_the_end) {
  bytes buffer(7, 0xEE);
  sZUVO_BSTREAM out = zuvo_bstream_init(buffer);
  EXPECT_OK(zuvo_bstream_putraw8(out, 0x01));
  EXPECT_OK(zuvo_bstream_putraw16(out, 0x0302));
  EXPECT_OK(zuvo_bstream_putraw32(out, 0x07060504));
  EXPECT_EQ(zuvo_bstream_putraw8(out, 0x08), ZUVO_ERR_NO_BUFFER);
  EXPECT_EQ(buffer, std::endian::native == std::endian::little ? hex("01 0203 04050607")
                                                               : hex("01 0302 07060504"));

  // After 1 + 2 bytes three are left, too few for a 32-bit value. It reads as 0 and the position
  // stays at 3.
  sZUVO_BSTREAM in = bstream_reader(byte_view{buffer}.first(6));
  EXPECT_EQ(zuvo_bstream_getraw8(in), 0x01);
  EXPECT_EQ(zuvo_bstream_getraw16(in), 0x0302);
  EXPECT_EQ(zuvo_bstream_getraw32(in), 0u);  // one byte short
  EXPECT_TRUE(in.refused);
  EXPECT_EQ(zuvo_bstream_get_curpos(in), 3u);
}

TEST(byte_cursors, use_both_orders_and_fail_stickily) {
  bytes buffer(7);
  byte_writer out{buffer};
  out.u16_be(0x0102);
  out.u32_le(0x06050403);
  // One byte is left, so neither half of the value is written and the last byte stays 00.
  out.u16_be(0xFFFF);
  EXPECT_TRUE(out.overran());
  EXPECT_EQ(buffer, hex("01020304050600"));

  byte_reader in{buffer};
  EXPECT_EQ(in.u32_be(), 0x01020304u);
  EXPECT_EQ(in.u32_be(), 0u);
  // A shorter read that fits still works after a failed one, but overran() stays true, so one
  // check at the end covers the whole sequence.
  EXPECT_EQ(in.u16_le(), 0x0605);
  EXPECT_TRUE(in.overran());
}

TEST(crc, agrees_with_zlib_and_continues) {
  const bytes data = random_bytes(1000, 3);
  uint32_t crc = 0;
  EXPECT_EQ(zuvo_crc_compute(data, crc), ZUVO_ERR_NOT_READY);
  zuvo_crc_init();
  // The crc argument is both the starting value and the result, so two calls in order equal one
  // pass over all the data.
  zuvo_crc_compute(byte_view{data}.first(333), crc);
  zuvo_crc_compute(byte_view{data}.subspan(333), crc);
  EXPECT_EQ(crc, crc32(0, data.data(), data.size()));
}

TEST(dlist, walks_both_ways_and_unlinks) {
  struct item {
    sZUVO_DLIST_NODE<item> node;
  } a, b;
  sZUVO_DLIST<item> list;
  // The node sits inside the item, and the extra pointer tells the list which item to hand back.
  zuvo_dlist_insert_tail(list, a.node, &a);
  zuvo_dlist_insert_head(list, b.node, &b);
  EXPECT_EQ(zuvo_dlist_get_first(list), &b);
  EXPECT_EQ(zuvo_dlist_get_prev(list, a.node), &b);
  EXPECT_EQ(zuvo_dlist_get_next(list, a.node), nullptr);

  // Removal takes just the node and not the list, so the ends of the list must be kept right
  // through the links themselves.
  zuvo_dlist_remove(a.node);
  EXPECT_EQ(zuvo_dlist_get_last(list), &b);
  zuvo_dlist_remove(b.node);
  EXPECT_TRUE(zuvo_dlist_is_empty(list) && !zuvo_dlist_is_linked(b.node));
}

}  // namespace
}  // namespace zarko
