// The device authorisation tables of the host role: which USB devices a client may redirect
// (`zarko.usb_auth_table`) and which it may not (`zarko.usb_unauth_table`).
//
// A setting lists up to ten entries separated by '|'. An entry is "1" and four hexadecimal digits
// each of vendor and product id ("1046D0A12"), or "2", a mask digit and hexadecimal bytes:
// "20" class, subclass, protocol; "21" class, subclass; "22" class; "23" any device. A bad entry is
// logged and left empty. "NOT_CONFIGURED" authorises every device and forbids none.
//
// Pure but for the log and the reading of the settings; any thread may call.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/status.h"
#include "usb/apdu.h"

namespace zarko::usb {

inline constexpr std::string_view auth_table_not_configured = "NOT_CONFIGURED";

using usb_auth_table = std::array<sZUVO_USB_AUTH_ENTRY, auth_entries>;

enum class auth_list { authorized, unauthorized };

// The pieces between separators, empty ones too, and at most ten. A separator that ends the text
// starts no piece.
std::vector<std::string_view> mgmt_usb_split_auth_list(std::string_view list);

// The value of the hexadecimal digits; a character that is not one is logged, with the entry, and
// makes it 0.
uint32_t mgmt_usb_hex_to_uint(std::string_view digits, std::string_view entry);

// The table that a setting's text gives.
usb_auth_table parse_auth_list(auth_list which, std::string_view text);

// Read the setting and parse it. A setting that cannot be read is logged and returned.
eZUVO_ERR zuvo_mgmt_usb_get_auth_table(usb_auth_table& table);
eZUVO_ERR zuvo_mgmt_usb_get_unauth_table(usb_auth_table& table);

// Whether the table holds {class, subclass 0, protocol 0, class only}.
bool mgmt_usb_auth_table_has_class(const usb_auth_table& table, uint8_t device_class);
bool mgmt_usb_auth_table_is_empty(const usb_auth_table& table);

// The update that the host sends. With mass storage switched off (status 1) the last two
// unauthorised entries forbid every mass-storage (8) and hub (9) device, unless the table names
// that class already.
auth_table_update_apdu build_auth_table_update(const usb_auth_table& authorized,
                                               const usb_auth_table& unauthorized,
                                               uint32_t mass_storage_status);

}  // namespace zarko::usb
