// The USB APDUs against their bytes on the wire.
#include "usb/apdu.h"

#include "testbed/session/support.h"

namespace zarko::test {
namespace {

using namespace usb;

// Checks each APDU in both directions against hex written out by hand. The update exists twice, as
// the bytes in update_hex and as the value from update_record(), and a change to one needs the
// same change to the other. It is a 4-byte type and 22 entries of 8 bytes, 180 bytes in all; this
// helper counts bytes and writes two digits for each.
std::string zeros(size_t count) { return std::string(2 * count, '0'); }

// Ten authorised entries, then twelve unauthorised: a few of each kind, the rest empty.
const std::string update_hex =
    "00000041"  // type
    "00000001"
    "046D"
    "0A12"  // vendor and product id
    "00000002"
    "03"
    "00"
    "00"
    "02"  // class 3 only
    "00000002"
    "00"
    "00"
    "00"
    "03"  // any device
    + zeros(7 * auth_entry_size) +
    "00000002"
    "08"
    "FF"
    "00"
    "01"  // class and subclass
    + zeros(10 * auth_entry_size) +
    "00000002"
    "09"
    "00"
    "00"
    "03";  // the twelfth

auth_table_update_apdu update_record() {
  auth_table_update_apdu update;
  update.authorized[0] = {.kind = 1, .vendor_id = 0x046D, .product_id = 0x0A12};
  update.authorized[1] = {.kind = 2, .device_class = 3, .mask = class_mask::class_only};
  update.authorized[2] = {.kind = 2, .mask = class_mask::any_device};
  update.unauthorized[0] = {
      .kind = 2, .device_class = 8, .device_subclass = 0xFF, .mask = class_mask::class_subclass};
  update.unauthorized[11] = {.kind = 2, .device_class = 9, .mask = class_mask::any_device};
  return update;
}

TEST(usb_apdu, each_type_encodes_to_its_bytes) {
  EXPECT_EQ(to_hex(encode(client_control_apdu{1})), "0000004000000001");
  EXPECT_EQ(to_hex(encode(auth_table_update_ack_apdu{})), "00000042");
  EXPECT_EQ(to_hex(encode(ping_apdu{.session_id = 7, .interval_ms = 5000})),
            "000000500000000700001388");
  const auto update = encode(update_record());
  EXPECT_EQ(update.size(), 180u);
  // The expected text goes through bytes and back so that upper and lower case digits compare
  // equal.
  EXPECT_EQ(to_hex(update), to_hex(hex(update_hex)));
}

TEST(usb_apdu, parses_what_a_peer_sends) {
  const usb_apdu ping_7 = ping_apdu{.session_id = 7, .interval_ms = 5000};
  EXPECT_EQ(parse_usb_apdu(hex("00000040 00000001")), usb_apdu{client_control_apdu{1}});
  EXPECT_EQ(parse_usb_apdu(hex("00000042")), usb_apdu{auth_table_update_ack_apdu{}});
  EXPECT_EQ(parse_usb_apdu(hex("00000050 00000007 00001388")), ping_7);
  EXPECT_EQ(parse_usb_apdu(hex(update_hex)), usb_apdu{update_record()});
  // Longer than its layout: the rest is not read.
  EXPECT_EQ(parse_usb_apdu(hex("00000050 00000007 00001388 FFFF")), ping_7);
  // A type that is not known is not a failure: it is kept as a value that holds the number.
  EXPECT_EQ(parse_usb_apdu(hex("00000099")), usb_apdu{unknown_usb_apdu{0x99}});
}

TEST(usb_apdu, an_older_update_of_172_bytes_leaves_the_twelfth_entry_empty) {
  const bytes full = hex(update_hex);
  // 4 + 21 x 8 = 172, so the bytes end exactly after the eleventh unauthorised entry.
  const bytes older(full.begin(), full.begin() + 172);
  auth_table_update_apdu expected = update_record();
  expected.unauthorized[11] = {};
  EXPECT_EQ(parse_usb_apdu(older), usb_apdu{expected});
}

TEST(usb_apdu, one_shorter_than_its_type_is_refused) {
  const bytes full = hex(update_hex);
  // Each is cut off too early: an update one byte below the 172 of the older form, the others one
  // byte short of their layout or of the type itself, and one with no bytes.
  for (const bytes& apdu : {bytes(full.begin(), full.begin() + 171), hex("00000040 000000"),
                            hex("00000050 00000007 000013"), hex("000000"), bytes{}}) {
    EXPECT_EQ(parse_usb_apdu(apdu), std::nullopt) << to_hex(apdu);
  }
}

TEST(usb_apdu, an_entry_of_unknown_kind_keeps_its_kind_and_moves_nothing) {
  bytes apdu = hex(update_hex);
  // After the 4-byte type comes the entry's kind, big-endian, so its lowest byte is at index 7.
  apdu[4 + 3] = 0x07;  // the first authorised entry's kind
  const auto parsed = parse_usb_apdu(apdu);
  ASSERT_TRUE(parsed);
  auth_table_update_apdu expected = update_record();
  // The vendor and product bytes are still there but are not read for this kind; the next entry
  // starts 8 bytes on all the same.
  expected.authorized[0] = {.kind = 7};
  EXPECT_EQ(*parsed, usb_apdu{expected});
}

}  // namespace
}  // namespace zarko::test
