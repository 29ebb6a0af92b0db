// The device tables that the host role reads from its settings.
#include "usb/auth_table.h"

#include "config/env.h"
#include "testbed/session/config.h"

namespace zarko::test {
namespace {

using namespace usb;

// Parses lists of entries written as text and compares the tables with entries made by id() and
// by_class(). From single entries it goes on to splitting a list, whole tables, the defaults used
// when nothing is configured, and the update for the peer that is built from both tables. An entry
// that cannot be used leaves its slot equal to this one, so the others keep their positions.
constexpr sZUVO_USB_AUTH_ENTRY empty{};

sZUVO_USB_AUTH_ENTRY id(uint16_t vendor, uint16_t product) {
  return {.kind = MGMT_USB_APDU_ID_TYPE_VID_PID, .vendor_id = vendor, .product_id = product};
}

sZUVO_USB_AUTH_ENTRY by_class(class_mask mask, uint8_t device_class = 0, uint8_t subclass = 0,
                              uint8_t protocol = 0) {
  return {.kind = MGMT_USB_APDU_ID_TYPE_CLASS,
          .device_class = device_class,
          .device_subclass = subclass,
          .device_protocol = protocol,
          .mask = mask};
}

TEST(usb_auth_table, each_form_of_entry_decodes_or_is_left_empty) {
  // The first digit is the kind. After 1 come four digits of vendor and four of product, nine
  // characters in all. After 2 comes a mask digit: 0 takes class, subclass and protocol and needs
  // exactly eight characters, 1 takes the first two and needs at least six, 2 takes the class and
  // needs four, and 3 matches any device. So 210301 is class 3, subclass 1. A digit that is not
  // hex is logged and its field becomes 0, but the entry stays in use.
  const struct {
    std::string entry;
    sZUVO_USB_AUTH_ENTRY decoded;
    std::string logged;
  } cases[] = {
      {"1046D0A12", id(0x046D, 0x0A12), ""},
      {"1abcdEF01", id(0xABCD, 0xEF01), ""},
      {"1046D", empty, "zuvo_mgmt_usb_get_auth_table: 1046D Invalid ID Entry Length: 5/9. UNUSED"},
      {"1046D0A123", empty,
       "zuvo_mgmt_usb_get_auth_table: 1046D0A123 Invalid ID Entry Length: 10/9. UNUSED"},
      {"20030102", by_class(class_mask::class_subclass_protocol, 3, 1, 2), ""},
      {"2003010", empty,
       "zuvo_mgmt_usb_get_auth_table: 2003010 Invalid Class Entry Mask0 Length 7/8. UNUSED"},
      {"210301", by_class(class_mask::class_subclass, 3, 1), ""},
      {"2103", empty,
       "zuvo_mgmt_usb_get_auth_table: 2103 Invalid Class Entry Mask1 Length 4<6. UNUSED"},
      {"2203", by_class(class_mask::class_only, 3), ""},
      {"22030405", by_class(class_mask::class_only, 3), ""},  // what follows is not read
      {"220", empty,
       "zuvo_mgmt_usb_get_auth_table: 220 Invalid Class Entry Mask2 Length 3<4. UNUSED"},
      {"23", by_class(class_mask::any_device), ""},
      {"2403", empty, "zuvo_mgmt_usb_get_auth_table: Class Entry: Invalid Mask Bit: 2403. UNUSED"},
      {"3046D0A12", empty, "zuvo_mgmt_usb_get_auth_table: 3046D0A12 Invalid Entry: UNUSED"},
      {"2", empty, "zuvo_mgmt_usb_get_auth_table: 2 Invalid Entry: UNUSED"},
      {"10G6D0A12", id(0, 0x0A12),
       "Non-Hex Detected in the usb authorized/unauthorized entry: "
       "10G6D0A12"},
  };
  start_log();
  for (const auto& each : cases) {
    SCOPED_TRACE(each.entry);
    const usb_auth_table table = parse_auth_list(auth_list::authorized, each.entry);
    EXPECT_EQ(table[0], each.decoded);
    // One entry in the list must fill one slot and leave the rest alone.
    EXPECT_TRUE(std::all_of(table.begin() + 1, table.end(), [](auto e) { return e == empty; }));
    // A case without a message does not check that the log is silent.
    if (!each.logged.empty()) {
      EXPECT_TRUE(log_contains(each.logged));
    }
  }
}

TEST(usb_auth_table, splits_at_each_separator_and_keeps_ten) {
  using pieces = std::vector<std::string_view>;
  EXPECT_EQ(mgmt_usb_split_auth_list("23"), pieces{"23"});
  // A separator at the end adds no piece, while one at the start or a doubled one gives an empty
  // piece that takes up a slot.
  EXPECT_EQ(mgmt_usb_split_auth_list("23|2203|"), (pieces{"23", "2203"}));
  EXPECT_EQ(mgmt_usb_split_auth_list("23||2203"), (pieces{"23", "", "2203"}));
  EXPECT_EQ(mgmt_usb_split_auth_list("|23"), (pieces{"", "23"}));
  EXPECT_EQ(mgmt_usb_split_auth_list(""), pieces{});
  EXPECT_EQ(mgmt_usb_split_auth_list("1|2|3|4|5|6|7|8|9|10|11|12").size(), 10u);
  // The first ten are kept and the rest are cut off.
  EXPECT_EQ(mgmt_usb_split_auth_list("1|2|3|4|5|6|7|8|9|10|11").back(), "10");
}

TEST(usb_auth_table, a_table_holds_its_pieces_in_order) {
  const usb_auth_table table =
      parse_auth_list(auth_list::unauthorized, "1046D0A12||2208|x|210301|20030102");
  const usb_auth_table expected{id(0x046D, 0x0A12),
                                empty,
                                by_class(class_mask::class_only, 8),
                                empty,
                                by_class(class_mask::class_subclass, 3, 1),
                                by_class(class_mask::class_subclass_protocol, 3, 1, 2)};
  EXPECT_EQ(table, expected);
  EXPECT_TRUE(mgmt_usb_auth_table_has_class(table, 8));
  // Class 3 occurs only together with a subclass, and that does not count as having the whole
  // class; class 8 stands there by itself.
  EXPECT_FALSE(mgmt_usb_auth_table_has_class(table, 3));
  EXPECT_FALSE(mgmt_usb_auth_table_is_empty(table));
  EXPECT_TRUE(mgmt_usb_auth_table_is_empty(parse_auth_list(auth_list::unauthorized, "")));
}

TEST(usb_auth_table, unconfigured_lists_authorise_everything_and_forbid_nothing) {
  start_runtime(role::host);
  start_env();
  usb_auth_table authorized;
  usb_auth_table unauthorized;
  ASSERT_OK(zuvo_mgmt_usb_get_auth_table(authorized));
  ASSERT_OK(zuvo_mgmt_usb_get_unauth_table(unauthorized));
  // The default 23 is a single entry that matches any device.
  EXPECT_EQ(authorized, (usb_auth_table{by_class(class_mask::any_device)}));
  EXPECT_TRUE(mgmt_usb_auth_table_is_empty(unauthorized));
  EXPECT_TRUE(log_contains("zuvo_mgmt_usb_get_auth_table: NOT CONFIGURED, defaulting to 23"));

  // The setting is read again on each call, so the new list takes effect at once.
  set_key("zarko.usb_auth_table", std::string{"1046D0A12"});
  ASSERT_OK(zuvo_mgmt_usb_get_auth_table(authorized));
  EXPECT_EQ(authorized, (usb_auth_table{id(0x046D, 0x0A12)}));
}

TEST(usb_auth_table, barred_mass_storage_adds_two_entries_unless_named_already) {
  const usb_auth_table authorized{id(1, 2)};
  const usb_auth_table unauthorized{by_class(class_mask::class_only, 8)};

  // The last argument says whether mass storage is barred. With 0 the two slots behind the ten of
  // the table stay empty.
  const auth_table_update_apdu allowed = build_auth_table_update(authorized, unauthorized, 0);
  EXPECT_EQ(allowed.authorized, authorized);
  EXPECT_EQ(allowed.unauthorized[0], unauthorized[0]);
  EXPECT_EQ(allowed.unauthorized[10], empty);
  EXPECT_EQ(allowed.unauthorized[11], empty);

  const auth_table_update_apdu barred = build_auth_table_update(authorized, unauthorized, 1);
  EXPECT_EQ(barred.unauthorized[10], empty);  // class 8 is forbidden already
  // Slot 11 gets class 9 even though slot 10 was left out; each of the two entries is decided
  // separately and has its own fixed place.
  EXPECT_EQ(barred.unauthorized[11], by_class(class_mask::any_device, 9));
  // With no entry for class 8 in the table, slot 10 is filled as well.
  EXPECT_EQ(build_auth_table_update(authorized, {}, 1).unauthorized[10],
            by_class(class_mask::any_device, 8));
}

}  // namespace
}  // namespace zarko::test
