#include "usb/auth_table.h"

#include <algorithm>
#include <string>

#include "config/env.h"
#include "runtime/event_log.h"

namespace zarko::usb {
namespace {

constexpr uint8_t mass_storage_class = 0x08;
constexpr uint8_t hub_class = 0x09;
constexpr uint32_t mass_storage_disabled = 1;

constexpr size_t id_entry_length = 9;
constexpr size_t mask0_entry_length = 8;
constexpr size_t mask1_entry_length = 6;
constexpr size_t mask2_entry_length = 4;

// What the two lists say of themselves in the log.
struct list_texts {
  const char* key;
  const char* function;
  const char* read_failed;
  const char* listed;
  const char* empty;
  const char* not_configured;
};

constexpr list_texts authorized_texts{
    "zarko.usb_auth_table",
    "zuvo_mgmt_usb_get_auth_table",
    "zuvo_mgmt_usb_get_auth_table: zuvo_mgmt_env_get_usb_auth_table failed",
    "Authorized List",
    "zuvo_mgmt_usb_get_auth_table: empty list: no usb devices on whitelist",
    "zuvo_mgmt_usb_get_auth_table: NOT CONFIGURED, defaulting to 23"};

constexpr list_texts unauthorized_texts{
    "zarko.usb_unauth_table",
    "zuvo_mgmt_usb_get_unauth_table",
    "zuvo_mgmt_usb_get_unauth_table: zuvo_mgmt_env_get_usb_unauth_table failed",
    "Unauthorized List",
    "zuvo_mgmt_usb_get_unauth_table: empty list: no usb devices on blacklist",
    "zuvo_mgmt_usb_get_unauth_table: NOT CONFIGURED"};

const list_texts& texts_of(auth_list which) {
  return which == auth_list::authorized ? authorized_texts : unauthorized_texts;
}

std::string printable(std::string_view text) { return std::string{text}; }

void log_unused(const list_texts& texts, const std::string& what) {
  ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_INVALID_PARAM, "%s: %s", texts.function, what.c_str());
}

uint8_t hex_byte(std::string_view entry, size_t at) {
  return static_cast<uint8_t>(mgmt_usb_hex_to_uint(entry.substr(at, 2), entry));
}

sZUVO_USB_AUTH_ENTRY decode_class_entry(const list_texts& texts, std::string_view entry) {
  const std::string text = printable(entry);
  const int length = static_cast<int>(entry.size());
  sZUVO_USB_AUTH_ENTRY decoded{.kind = MGMT_USB_APDU_ID_TYPE_CLASS};
  switch (entry[1]) {
    case '0':
      if (entry.size() != mask0_entry_length) {
        log_unused(texts, text + " Invalid Class Entry Mask0 Length " + std::to_string(length) +
                              "/8. UNUSED");
        return {};
      }
      decoded.mask = class_mask::class_subclass_protocol;
      decoded.device_class = hex_byte(entry, 2);
      decoded.device_subclass = hex_byte(entry, 4);
      decoded.device_protocol = hex_byte(entry, 6);
      return decoded;
    case '1':
      if (entry.size() < mask1_entry_length) {
        log_unused(texts, text + " Invalid Class Entry Mask1 Length " + std::to_string(length) +
                              "<6. UNUSED");
        return {};
      }
      decoded.mask = class_mask::class_subclass;
      decoded.device_class = hex_byte(entry, 2);
      decoded.device_subclass = hex_byte(entry, 4);
      return decoded;
    case '2':
      if (entry.size() < mask2_entry_length) {
        log_unused(texts, text + " Invalid Class Entry Mask2 Length " + std::to_string(length) +
                              "<4. UNUSED");
        return {};
      }
      decoded.mask = class_mask::class_only;
      decoded.device_class = hex_byte(entry, 2);
      return decoded;
    case '3': decoded.mask = class_mask::any_device; return decoded;
    default: log_unused(texts, "Class Entry: Invalid Mask Bit: " + text + ". UNUSED"); return {};
  }
}

sZUVO_USB_AUTH_ENTRY decode_entry(const list_texts& texts, std::string_view entry) {
  const std::string text = printable(entry);
  ZUVO_LOG_DETAIL(MGMT_USB, "%s: Entry: %s, Length %d", texts.function, text.c_str(),
                  static_cast<int>(entry.size()));
  if (entry.size() <= 1) {
    log_unused(texts, text + " Invalid Entry: UNUSED");
    return {};
  }
  switch (entry[0]) {
    case '1':
      if (entry.size() != id_entry_length) {
        log_unused(texts, text + " Invalid ID Entry Length: " + std::to_string(entry.size()) +
                              "/9. UNUSED");
        return {};
      }
      return {.kind = MGMT_USB_APDU_ID_TYPE_VID_PID,
              .vendor_id = static_cast<uint16_t>(mgmt_usb_hex_to_uint(entry.substr(1, 4), entry)),
              .product_id = static_cast<uint16_t>(mgmt_usb_hex_to_uint(entry.substr(5, 4), entry))};
    case '2': return decode_class_entry(texts, entry);
    default: log_unused(texts, text + " Invalid Entry: UNUSED"); return {};
  }
}

eZUVO_ERR read_table(auth_list which, usb_auth_table& table) {
  const list_texts& texts = texts_of(which);
  std::string text;
  if (const eZUVO_ERR status = zuvo_mgmt_env_get_string_by_name(texts.key, text)) {
    ZUVO_LOG_DETAIL_RC(MGMT_USB, status, "%s", texts.read_failed);
    return status;
  }
  table = parse_auth_list(which, text);
  return ZUVO_SUCCESS;
}

}  // namespace

std::vector<std::string_view> mgmt_usb_split_auth_list(std::string_view list) {
  std::vector<std::string_view> pieces;
  while (!list.empty() && pieces.size() < auth_entries) {
    const size_t separator = list.find('|');
    pieces.push_back(list.substr(0, separator));
    if (separator == std::string_view::npos) break;
    list.remove_prefix(separator + 1);
  }
  return pieces;
}

uint32_t mgmt_usb_hex_to_uint(std::string_view digits, std::string_view entry) {
  uint32_t value = 0;
  for (const char digit : digits) {
    uint32_t nibble = 0;
    if (digit >= '0' && digit <= '9') {
      nibble = digit - '0';
    } else if (digit >= 'a' && digit <= 'f') {
      nibble = digit - 'a' + 10;
    } else if (digit >= 'A' && digit <= 'F') {
      nibble = digit - 'A' + 10;
    } else {
      ZUVO_LOG_ERROR(MGMT_USB, ZUVO_ERR_INVALID_PARAM,
                     "Non-Hex Detected in the usb authorized/unauthorized entry: %s",
                     printable(entry).c_str());
      return 0;
    }
    value = value << 4 | nibble;
  }
  return value;
}

usb_auth_table parse_auth_list(auth_list which, std::string_view text) {
  const list_texts& texts = texts_of(which);
  ZUVO_LOG_DETAIL(MGMT_USB, "%s: %s %s", texts.function, texts.listed, printable(text).c_str());
  if (text.empty()) ZUVO_LOG_DETAIL(MGMT_USB, "%s", texts.empty);
  if (text == auth_table_not_configured) {
    ZUVO_LOG_DETAIL(MGMT_USB, "%s", texts.not_configured);
    if (which == auth_list::unauthorized) return {};
    text = "23";  // every device
  }

  const std::vector<std::string_view> pieces = mgmt_usb_split_auth_list(text);
  if (which == auth_list::authorized) {
    ZUVO_LOG_DETAIL(MGMT_USB, "%s: Number of Entries Found: %d String Length: %d", texts.function,
                    static_cast<int>(pieces.size()), static_cast<int>(text.size()));
  } else {
    ZUVO_LOG_DETAIL(MGMT_USB, "%s: Number of Entries Found: %d", texts.function,
                    static_cast<int>(pieces.size()));
  }
  usb_auth_table table{};
  for (size_t i = 0; i < pieces.size(); ++i) table[i] = decode_entry(texts, pieces[i]);
  return table;
}

eZUVO_ERR zuvo_mgmt_usb_get_auth_table(usb_auth_table& table) {
  return read_table(auth_list::authorized, table);
}

eZUVO_ERR zuvo_mgmt_usb_get_unauth_table(usb_auth_table& table) {
  return read_table(auth_list::unauthorized, table);
}

bool mgmt_usb_auth_table_has_class(const usb_auth_table& table, uint8_t device_class) {
  const sZUVO_USB_AUTH_ENTRY wanted{.kind = MGMT_USB_APDU_ID_TYPE_CLASS,
                                    .device_class = device_class,
                                    .mask = class_mask::class_only};
  return std::ranges::find(table, wanted) != table.end();
}

bool mgmt_usb_auth_table_is_empty(const usb_auth_table& table) {
  return std::ranges::all_of(
      table, [](const auto& entry) { return entry.kind == MGMT_USB_APDU_ID_TYPE_EMPTY; });
}

auth_table_update_apdu build_auth_table_update(const usb_auth_table& authorized,
                                               const usb_auth_table& unauthorized,
                                               uint32_t mass_storage_status) {
  auth_table_update_apdu update;
  update.authorized = authorized;
  std::ranges::copy(unauthorized, update.unauthorized.begin());
  if (mass_storage_status != mass_storage_disabled) return update;

  // The two entries after the table's own.
  size_t next = unauthorized.size();
  for (const uint8_t device_class : {mass_storage_class, hub_class}) {
    if (!mgmt_usb_auth_table_has_class(unauthorized, device_class)) {
      update.unauthorized[next] = {.kind = MGMT_USB_APDU_ID_TYPE_CLASS,
                                   .device_class = device_class,
                                   .mask = class_mask::any_device};
    }
    ++next;
  }
  return update;
}

}  // namespace zarko::usb
