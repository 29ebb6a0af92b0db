// Each APDU's reader stands beside its writer, after the layout that both follow.
#include "imaging/control/apdu.h"

#include "runtime/fatal.h"

namespace zarko::img {
namespace {

constexpr const char* type_names[] = {
    "MGMT_IMG_APDU_TYPE_CFG",
    "MGMT_IMG_APDU_TYPE_QUAD_CFG_ACK",
    "MGMT_IMG_APDU_TYPE_QUAD_DMT",
    "MGMT_IMG_APDU_TYPE_QUAD_DMT_ACK",
    "MGMT_IMG_APDU_TYPE_HOST_QUAD_DMT",
    "MGMT_IMG_APDU_TYPE_HOST_QUAD_DMT_ACK",
    "MGMT_IMG_APDU_TYPE_IMG_RESET_REQ",
    "MGMT_IMG_APDU_TYPE_SLICE_RESET_REQ",
    "MGMT_IMG_APDU_TYPE_SLICE_ACK",
    "MGMT_IMG_APDU_TYPE_DECODER_CAPABILITY",
    "MGMT_IMG_APDU_TYPE_TOPOLOGY",
    "MGMT_IMG_APDU_TYPE_CFG_UPDATE",
    "MGMT_IMG_APDU_TYPE_HOST_TOPOLOGY",
    "MGMT_IMG_APDU_TYPE_HOST_TOPOLOGY_REQ",
    "MGMT_IMG_APDU_TYPE_TOPOLOGY_CACHE_GET",
    "MGMT_IMG_APDU_TYPE_TOPOLOGY_CACHE_SET",
    "MGMT_IMG_APDU_TYPE_HOST_TOPOLOGY_CACHE_GET",
    "MGMT_IMG_APDU_TYPE_HOST_TOPOLOGY_CACHE_SET",
    "MGMT_IMG_APDU_TYPE_LOSSLESS_DISPLAY",
    "MGMT_IMG_APDU_TYPE_LOSSLESS_DISPLAY_ACK",
    "MGMT_IMG_APDU_TYPE_PKT_RETRANSMIT_REQ",
    "MGMT_IMG_APDU_TYPE_USER_CFG_CACHE_SET",
    "MGMT_IMG_APDU_TYPE_HOST_USER_CFG",
    "MGMT_IMG_APDU_TYPE_HOST_USER_CFG_REQ",
    "MGMT_IMG_APDU_TYPE_HOST_USER_CFG_CACHE_SET",
    "MGMT_IMG_APDU_TYPE_STANDBY_REQ",
    "MGMT_IMG_APDU_TYPE_STANDBY_REPLY",
};

// ---- Shared pieces

tlv_bytes read_tlv(byte_reader& in) {
  const byte_view rest = in.rest();
  return {rest.begin(), rest.end()};
}

quality_limits read_quality(byte_reader& in) { return {in.u32_le(), in.u32_le()}; }

void write_quality(byte_writer& out, const quality_limits& quality) {
  out.u32_le(quality.minimum);
  out.u32_le(quality.maximum_initial);
}

// Four times: x (4), y (4), width (2), height (2), rotation (4).
display_entries read_displays(byte_reader& in) {
  display_entries displays;
  for (display_entry& display : displays) {
    display = {in.i32_le(), in.i32_le(), in.u16_le(), in.u16_le(), in.u32_le()};
  }
  return displays;
}

void write_displays(byte_writer& out, const display_entries& displays) {
  for (const display_entry& display : displays) {
    out.u32_le(static_cast<uint32_t>(display.x));
    out.u32_le(static_cast<uint32_t>(display.y));
    out.u16_le(display.width);
    out.u16_le(display.height);
    out.u32_le(display.rotation);
  }
}

// The sub-session word, a gap, four timings and four displays. Only QUAD_DMT has the gap.
constexpr size_t quad_dmt_gap = 4;

display_layout read_layout(byte_reader& in, size_t gap) {
  display_layout layout{.subsession_word = in.u32_le()};
  in.skip(gap);
  for (wire_timing& timing : layout.timings) in.copy_to(timing.bytes);
  layout.displays = read_displays(in);
  return layout;
}

void write_layout(byte_writer& out, const display_layout& layout, size_t gap) {
  out.u32_le(layout.subsession_word);
  out.zeros(gap);
  for (const wire_timing& timing : layout.timings) out.bytes(timing.bytes);
  write_displays(out, layout.displays);
}

// ---- CFG: two quality ranges (16), four parameter words (16), band shifts (26), unused (2)

constexpr size_t cfg_quality_ranges_size = 16;
constexpr size_t cfg_unused_size = 2;

cfg_apdu read_cfg(byte_reader& in) {
  cfg_apdu cfg;
  in.skip(cfg_quality_ranges_size);
  for (uint32_t& word : cfg.parameters.words) word = in.u32_le();
  in.copy_to(cfg.parameters.band_shift_table);
  in.skip(cfg_unused_size);
  cfg.tlv = read_tlv(in);
  return cfg;
}

void write(byte_writer& out, const cfg_apdu& cfg) {
  out.u32_be(MGMT_IMG_APDU_TYPE_CFG);
  write_quality(out, {lowest_quality, highest_quality});
  write_quality(out, {lowest_quality, highest_quality});
  for (const uint32_t word : cfg.parameters.words) out.u32_le(word);
  out.bytes(cfg.parameters.band_shift_table);
  out.zeros(cfg_unused_size);
  out.bytes(cfg.tlv);
}

// ---- SLICE_ACK: rate (4), unused (2), sub-session (1), 16 pairs (32), unused (1); then, if there
// are cache NAKs, their count (1) and four bytes for each

std::optional<any_apdu> read_slice_ack(byte_reader& in) {
  slice_ack_apdu ack{.rate_capability = in.u32_le()};
  in.skip(2);
  ack.subsession = in.u8();
  for (slice_ack_apdu::pair& pair : ack.pairs) pair = {in.u8(), slice_state{in.u8()}};
  in.skip(1);
  const uint8_t nak_count = in.left() > 0 ? in.u8() : 0;
  if (nak_count > max_missing_tiles) return std::nullopt;
  ack.naks.resize(nak_count);
  for (auto& nak : ack.naks) nak = {in.u8(), in.u8(), in.u8(), in.u8()};
  return ack;
}

void write(byte_writer& out, const slice_ack_apdu& ack) {
  ZUVO_ASSERT(ack.naks.size() <= max_missing_tiles);
  out.u32_be(MGMT_IMG_APDU_TYPE_SLICE_ACK);
  out.u32_le(ack.rate_capability);
  out.zeros(2);
  out.u8(ack.subsession);
  for (const auto& [slice_id, state] : ack.pairs) {
    out.u8(slice_id);
    out.u8(static_cast<uint8_t>(state));
  }
  out.zeros(1);
  if (!ack.naks.empty()) out.u8(static_cast<uint8_t>(ack.naks.size()));
  for (const auto& nak : ack.naks) {
    out.bytes(std::array{nak.location, nak.display_fsp, nak.fsid, nak.extfsid});
  }
}

// ---- PKT_RETRANSMIT_REQ: sub-type (4), unused (3), count (1); then for each entry a sequence
// number (2), its earlier requests (1), unused (1). A switch has room for 32 entries, all zero.

constexpr size_t retransmit_switch_size = 140;

pkt_retransmit_req_apdu read_retransmit_req(byte_reader& in) {
  pkt_retransmit_req_apdu request{.subtype = sMGMT_IMG_APDU_PKT_RETRANS_REQ_TYPE{in.u32_be()}};
  in.skip(3);
  const uint8_t count = in.u8();
  if (request.subtype != MGMT_IMG_APDU_PKT_RETRANS_REQUEST_PKT) return request;
  if (count > pkt_retransmit_req_apdu::max_entries) {
    request.excess_count = count;
    return request;
  }
  request.entries.resize(count);
  for (auto& entry : request.entries) {
    entry = {in.u16_be(), in.u8()};
    in.skip(1);
  }
  return request;
}

void write(byte_writer& out, const pkt_retransmit_req_apdu& request) {
  out.u32_be(MGMT_IMG_APDU_TYPE_PKT_RETRANSMIT_REQ);
  out.u32_be(request.subtype);
  if (request.subtype != MGMT_IMG_APDU_PKT_RETRANS_REQUEST_PKT) {
    out.zeros(retransmit_switch_size - out.position());
    return;
  }
  out.zeros(3);
  out.u8(static_cast<uint8_t>(request.entries.size()));
  for (const auto& entry : request.entries) {
    out.u16_be(entry.seq_num);
    out.u8(entry.earlier_requests);
    out.zeros(1);
  }
}

// ---- The others are their fields in order

constexpr size_t reset_req_unused_size = 4;

std::optional<any_apdu> read(byte_reader& in) {
  switch (in.u32_be()) {
    case MGMT_IMG_APDU_TYPE_CFG: return read_cfg(in);
    case MGMT_IMG_APDU_TYPE_QUAD_CFG_ACK:
      return quad_cfg_ack_apdu{read_quality(in), read_displays(in), read_tlv(in)};
    case MGMT_IMG_APDU_TYPE_QUAD_DMT: return quad_dmt_apdu{read_layout(in, quad_dmt_gap)};
    case MGMT_IMG_APDU_TYPE_QUAD_DMT_ACK:
      return quad_dmt_ack_apdu{read_layout(in, 0), read_tlv(in)};
    case MGMT_IMG_APDU_TYPE_IMG_RESET_REQ:
      in.skip(reset_req_unused_size);
      return img_reset_req_apdu{};
    case MGMT_IMG_APDU_TYPE_SLICE_ACK: return read_slice_ack(in);
    case MGMT_IMG_APDU_TYPE_DECODER_CAPABILITY:
      return decoder_capability_apdu{in.u32_le(), read_tlv(in)};
    case MGMT_IMG_APDU_TYPE_TOPOLOGY: return topology_apdu{read_displays(in)};
    case MGMT_IMG_APDU_TYPE_CFG_UPDATE: return cfg_update_apdu{read_quality(in), read_tlv(in)};
    case MGMT_IMG_APDU_TYPE_PKT_RETRANSMIT_REQ: return read_retransmit_req(in);
    case MGMT_IMG_APDU_TYPE_STANDBY_REQ: return standby_req_apdu{standby_req_value{in.u32_be()}};
    case MGMT_IMG_APDU_TYPE_STANDBY_REPLY:
      return standby_reply_apdu{standby_reply_value{in.u32_be()}};
    default: return unknown_apdu{};
  }
}

void write(byte_writer&, const unknown_apdu&) {}

void write(byte_writer& out, const quad_cfg_ack_apdu& ack) {
  out.u32_be(MGMT_IMG_APDU_TYPE_QUAD_CFG_ACK);
  write_quality(out, ack.quality);
  write_displays(out, ack.displays);
  out.bytes(ack.tlv);
}

void write(byte_writer& out, const quad_dmt_apdu& dmt) {
  out.u32_be(MGMT_IMG_APDU_TYPE_QUAD_DMT);
  write_layout(out, dmt.layout, quad_dmt_gap);
}

void write(byte_writer& out, const quad_dmt_ack_apdu& ack) {
  out.u32_be(MGMT_IMG_APDU_TYPE_QUAD_DMT_ACK);
  write_layout(out, ack.layout, 0);
  out.bytes(ack.tlv);
}

void write(byte_writer& out, const img_reset_req_apdu&) {
  out.u32_be(MGMT_IMG_APDU_TYPE_IMG_RESET_REQ);
  out.zeros(reset_req_unused_size);
}

void write(byte_writer& out, const decoder_capability_apdu& capability) {
  out.u32_be(MGMT_IMG_APDU_TYPE_DECODER_CAPABILITY);
  out.u32_le(capability.rate_capability);
  out.bytes(capability.tlv);
}

void write(byte_writer& out, const topology_apdu& topology) {
  out.u32_be(MGMT_IMG_APDU_TYPE_TOPOLOGY);
  write_displays(out, topology.displays);
}

void write(byte_writer& out, const cfg_update_apdu& update) {
  out.u32_be(MGMT_IMG_APDU_TYPE_CFG_UPDATE);
  write_quality(out, update.quality);
  out.bytes(update.tlv);
}

void write(byte_writer& out, const standby_req_apdu& request) {
  out.u32_be(MGMT_IMG_APDU_TYPE_STANDBY_REQ);
  out.u32_be(request.value);
}

void write(byte_writer& out, const standby_reply_apdu& reply) {
  out.u32_be(MGMT_IMG_APDU_TYPE_STANDBY_REPLY);
  out.u32_be(reply.value);
}

}  // namespace

const char* mgmt_img_apdu_type_name(uint32_t type) {
  return type < std::size(type_names) ? type_names[type] : "MGMT_IMG_APDU_TYPE_UNKNOWN";
}

std::optional<any_apdu> parse_apdu(byte_view bytes) {
  byte_reader in{bytes};
  std::optional<any_apdu> apdu = read(in);
  if (in.overran()) return std::nullopt;
  return apdu;
}

std::vector<uint8_t> encode_apdu(const any_apdu& apdu) {
  std::array<uint8_t, largest_apdu> buffer;
  byte_writer out{buffer};
  std::visit([&](const auto& typed) { write(out, typed); }, apdu);
  ZUVO_ASSERT(!out.overran());
  return {out.written().begin(), out.written().end()};
}

}  // namespace zarko::img
