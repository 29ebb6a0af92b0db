// Writing, parsing, negotiating and limiting the rows of the capability table.
#include "signalling/zsdp/capability.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zarko::zsdp {
namespace {

bool any_option_set(const capability& row) {
  return std::ranges::any_of(row.options, [](const option& each) { return each.value.get() != 0; });
}

void clear_values(const capability& row) {
  for (const field& each : row.fields) each.set(0);
  for (const option& each : row.options) each.value.set(0);
}

void clear_encoding(const encoding& row) {
  *row.supported = false;
  for (const capability& each : row.capabilities) {
    *each.supported = false;
    clear_values(each);
  }
}

void update_groups(std::span<const encoding> rows) {
  for (const encoding& row : rows) *row.group = false;
  for (const encoding& row : rows) *row.group |= *row.supported;
}

void write_capability(sZUVO_BSTREAM& out, const capability& row) {
  std::array<uint8_t, max_list_length> buffer;
  byte_writer value{buffer};
  for (const field& each : row.fields) {
    for (size_t left = each.wire_size; left-- > 0;)
      value.u8(static_cast<uint8_t>(each.get() >> 8 * left));
  }
  for (const auto& [code, setting] : row.options) {
    if (setting.get() == 0) continue;
    value.u8(code);
    if (!setting.is_flag()) value.u8(static_cast<uint8_t>(setting.get()));
  }
  zuvo_tlv_set_tlvraw(out, row.type, value.written());
}

bool length_fits(const sZUVO_TLV& item, const capability& row) {
  size_t fixed = 0;
  for (const field& each : row.fields) fixed += each.wire_size;
  if (row.options.empty()) return has_length(item, fixed, row.length_complaint);

  const size_t length = item.value.size();
  return check_length(length >= fixed && length <= max_list_length, item, max_list_length,
                      row.length_complaint);
}

bool parse_fields(byte_reader& in, const capability& row) {
  if (row.fields.empty()) return true;
  for (const field& each : row.fields) {
    uint32_t value = 0;
    for (const uint8_t byte : in.bytes(each.wire_size)) value = value << 8 | byte;
    each.set(value);
  }

  const uint32_t first = row.fields.front().get();
  if (row.parse_line) ZUVO_LOG_DETAIL(ZSDP, row.parse_line, first, row.fields.back().get());
  if (first >= row.minimum) return true;
  ZUVO_LOG_ERROR(ZSDP, ZUVO_ERR_FAILURE, "Unusable %s: %u < %u", row.name, first, row.minimum);
  return false;
}

void parse_options(byte_reader& in, const capability& row, int depth, const char* prefix) {
  while (in.left() > 0) {
    const uint8_t code = in.u8();
    const auto known = std::ranges::find(row.options, code, &option::code);
    if (known == row.options.end()) {
      ZUVO_LOG_DETAIL(ZSDP, "[%d]Unknown %s%s: 0x%x", depth, prefix, row.name, code);
    } else if (const field& setting = known->value; setting.is_flag()) {
      setting.set(1);
      ZUVO_LOG_DETAIL(ZSDP, "[%d]Found %s%s: %s", depth, prefix, row.name, setting.name);
    } else if (in.left() > 0) {
      setting.set(in.u8());
      ZUVO_LOG_DETAIL(ZSDP, "[%d]Found %s%s: %s %u", depth, prefix, row.name, setting.name,
                      setting.get());
    }
  }
}

void settle(const sides<field>& value, uint32_t result, const std::string& owner) {
  value.negotiated.set(result);
  const char* meaning = value.local.is_flag() ? " enabled (0=disabled)" : "";
  log_negotiation(owner + ' ' + value.local.name + meaning, value.local.get(), value.peer.get(),
                  result);
}

void negotiate_capability(const sides<capability>& row, const std::string& owner) {
  if (!*row.local.supported || !*row.peer.supported) {
    ZUVO_LOG_INFO(ZSDP, "%s %s - negotiation bypassed", owner.c_str(), row.local.name);
    return;
  }
  for (size_t i = 0; i < row.local.fields.size(); ++i) {
    const sides<field> value = pick(pick(row, &capability::fields), i);
    settle(value, std::min(value.local.get(), value.peer.get()), owner);
  }
  for (size_t i = 0; i < row.local.options.size(); ++i) {
    const sides<field> value = pick(pick(pick(row, &capability::options), i), &option::value);
    const auto [smaller, larger] = std::minmax({value.local.get(), value.peer.get()});
    settle(value, smaller == 0 && !value.local.is_flag() ? larger : smaller, owner);
  }
  *row.negotiated.supported =
      row.local.negotiation != rule::any_option || any_option_set(row.negotiated);
}

}  // namespace

uint32_t field::get() const {
  return std::visit([](const auto* value) -> uint32_t { return *value; }, place);
}

void field::set(uint32_t value) const {
  if (is_flag()) value = static_cast<uint8_t>(value);
  std::visit([value]<typename T>(T* to) { *to = static_cast<T>(value); }, place);
}

void write_capabilities(sZUVO_BSTREAM& out, std::span<const capability> rows, form document) {
  for (const capability& row : rows) {
    if (*row.supported && is_carried(row.carried_in, document)) write_capability(out, row);
  }
}

bool is_written(const encoding& row, form document) {
  return *row.group && *row.supported && is_carried(row.carried_in, document);
}

bool parse_capability(const sZUVO_TLV& item, std::span<const capability> rows, int depth,
                      const char* prefix) {
  const auto row = std::ranges::find(rows, item.type, &capability::type);
  if (row == rows.end()) {
    log_unknown_item(depth, item);
    return true;
  }
  if (!length_fits(item, *row)) return false;

  // A repeated item replaces the earlier one, except that bare lists of modes add up.
  const bool adds_up = row->negotiation == rule::any_option;
  if (!adds_up) clear_values(*row);

  byte_reader in{item.value};
  if (!parse_fields(in, *row)) return false;
  parse_options(in, *row, depth, prefix);
  *row->supported = !adds_up || any_option_set(*row);
  return true;
}

const encoding* accept_encoding(std::span<const encoding> rows, uint32_t id) {
  const auto row = std::ranges::find(rows, id, &encoding::id);
  if (row == rows.end()) return nullptr;
  *row->group = *row->supported = true;
  return &*row;
}

void log_negotiation(const std::string& what, uint32_t local, uint32_t peer, uint32_t negotiated) {
  ZUVO_LOG_INFO(ZSDP, "%s - local: %d", what.c_str(), local);
  ZUVO_LOG_INFO(ZSDP, "%s - peer: %d", what.c_str(), peer);
  ZUVO_LOG_INFO(ZSDP, "%s - negotiated: %d", what.c_str(), negotiated);
}

void negotiate_capabilities(const sides<std::vector<capability>>& rows, const std::string& owner) {
  for (size_t i = 0; i < rows.local.size(); ++i) {
    if (rows.local[i].negotiation != rule::own) negotiate_capability(pick(rows, i), owner);
  }
}

void negotiate_encodings(const sides<std::vector<encoding>>& rows, const std::string& owner,
                         bool newest_only) {
  const bool* bypassed_group = nullptr;
  bool newer_kept = false;
  for (size_t i = rows.local.size(); i-- > 0;) {
    const auto [local, peer, negotiated] = pick(rows, i);
    if (!*local.group || !*peer.group) {
      if (std::exchange(bypassed_group, local.group) != local.group) {
        ZUVO_LOG_INFO(ZSDP, "%s encodings - negotiation bypassed", owner.c_str());
      }
      continue;
    }
    *negotiated.supported = *local.supported && *peer.supported && !newer_kept;
    log_negotiation(std::string{local.name} + " supported (0=unsupported)", *local.supported,
                    *peer.supported, *negotiated.supported);
    if (!*negotiated.supported) continue;

    *negotiated.group = true;
    newer_kept = newest_only;
    negotiate_capabilities(pick(pick(rows, i), &encoding::capabilities), local.name);
  }
}

void limit_capabilities(std::span<const capability> answered, std::span<const capability> offered) {
  for (size_t i = 0; i < answered.size(); ++i) {
    const capability& theirs = answered[i];
    const capability& ours = offered[i];
    if (!*theirs.supported || !*ours.supported || ours.negotiation == rule::own) continue;
    for (size_t f = 0; f < ours.fields.size(); ++f) {
      const field& value = theirs.fields[f];
      if (!value.is_flag()) value.set(std::min(value.get(), ours.fields[f].get()));
    }
  }
}

void switch_off(std::span<const encoding> rows) {
  for (const encoding& row : rows) clear_encoding(row);
  update_groups(rows);
}

void limit_encodings(std::span<const encoding> answered, std::span<const encoding> offered,
                     form document) {
  for (size_t i = 0; i < answered.size(); ++i) {
    if (is_written(offered[i], document)) {
      limit_capabilities(answered[i].capabilities, offered[i].capabilities);
    } else if (*answered[i].supported) {
      ZUVO_LOG_ERROR(ZSDP, ZUVO_ERR_FAILURE,
                     "Ignoring encoding %s of the answer: it was not offered", answered[i].name);
      clear_encoding(answered[i]);
    }
  }
  update_groups(answered);
}

}  // namespace zarko::zsdp
