// The media section: one block for each media that the sender knows.
//
//   'mtyp' type   'menb' enabled   { 'menc' id   capability items... }...
//
// A block runs to the next 'mtyp', an encoding to the next 'menc'. So a receiver can skip a media,
// an encoding or an item that it does not know, and a newer peer is free to add them.
#include "signalling/zsdp/document.h"

namespace zarko::zsdp {
namespace {

constexpr uint32_t enable_item = fourcc("menb");

constexpr int block_depth = 3;
constexpr int encodings_depth = 4;
constexpr int encoding_depth = 5;
constexpr int capability_depth = 6;

bool skip(int depth, const char* what) {
  return traced(depth, what, [] { return true; });
}

bool read_media_word(const sZUVO_TLV& item, uint32_t& word, const media& row, const char* what) {
  const std::string complaint =
      std::string{"Unexpected "} + row.name + ' ' + what + " Length: %d != %d";
  return read_word(item, word, complaint.c_str());
}

bool parse_enable(const sZUVO_TLV& item, const media& row) {
  if (item.type != enable_item) {
    ZUVO_LOG_DETAIL(ZSDP, "ZSDP parse(%s), unknown Type", row.path);
    zuvo_tlv_log_fourcc(item.type);
    return true;
  }
  ZUVO_LOG_DETAIL(ZSDP, "ZSDP parse(%s): found Type", row.path);
  uint32_t enable = 0;
  if (!read_media_word(item, enable, row, "media enable")) return false;
  row.state->enable = enable != 0;
  ZUVO_LOG_DETAIL(ZSDP, "Media enable: %d", row.state->enable);
  return true;
}

bool parse_encoding(const sZUVO_TLV& head, item_list items, const media& row) {
  uint32_t id = 0;
  if (!read_media_word(head, id, row, "encoding type")) return false;

  const encoding* known = accept_encoding(row.encodings, id);
  if (!known) {
    ZUVO_LOG_DETAIL(ZSDP, "[4]Unknown %s encoding: 0x%x", row.name, id);
    return skip(encoding_depth, "encoding skip");
  }
  ZUVO_LOG_DETAIL(ZSDP, "[4]Found %s encoding: %s", row.name, known->name);
  if (known->capabilities.empty()) {
    for (const sZUVO_TLV& item : items) log_unknown_item(encodings_depth, item);
    return true;
  }
  const std::string path = std::string{row.path} + ".encodings." + known->name + ".caps.tlv_cap";
  return parse_each(items, capability_depth, path, [&](const sZUVO_TLV& item) {
    return parse_capability(item, known->capabilities, capability_depth);
  });
}

bool parse_encodings(item_list items, const media& row) {
  while (!items.empty()) {
    const sZUVO_TLV head = take_first(items);
    if (!parse_encoding(head, take_until(items, {encoding_item}), row)) return false;
  }
  return true;
}

bool parse_block(item_list items, const media& row) {
  row.state->supported = true;
  for (const sZUVO_TLV& item : take_until(items, {encoding_item})) {
    if (!parse_enable(item, row)) return false;
  }
  return items.empty() || traced(encodings_depth, std::string{row.path} + ".encodings",
                                 [&] { return parse_encodings(items, row); });
}

bool parse_media(const sZUVO_TLV& head, item_list items, std::span<const media> table) {
  uint32_t type = 0;
  if (!read_word(head, type, "Unexpected media type Length: %d != %d")) return false;

  const auto row = std::ranges::find(table, type, &media::type);
  if (row == table.end()) {
    ZUVO_LOG_DETAIL(ZSDP, "[2]Unknown media type: 0x%x", type);
    return skip(block_depth, "media skip");
  }
  ZUVO_LOG_DETAIL(ZSDP, "[2]Found media type: %s", row->name);
  return traced(block_depth, row->path, [&] { return parse_block(items, *row); });
}

void negotiate_media(const sides<media>& row) {
  const std::string title = row.local.title;
  const media_state& local = *row.local.state;
  const media_state& peer = *row.peer.state;
  media_state& negotiated = *row.negotiated.state;

  negotiated.supported = local.supported && peer.supported;
  log_negotiation(title + " supported (0=unsupported)", local.supported, peer.supported,
                  negotiated.supported);
  if (!negotiated.supported) return;

  negotiated.enable = local.enable && peer.enable;
  log_negotiation(title + " enable (0=disabled)", local.enable, peer.enable, negotiated.enable);
  if (negotiated.enable)
    negotiate_encodings(pick(row, &media::encodings), title, row.local.newest_only);
}

// A host's encoder has the second generation's colour coding in certain combinations only.
void fit_color_coding(color_coding_cap& color, eZUVO_DEVICE_FAMILY family) {
  if (family == ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST) {
    if (!color.color_option_1 || !color.raw_mode)
      color = {.bandwidth_threshold = color.bandwidth_threshold};
  } else if (!color.color_option_1 || color.raw_mode || color.triplets) {
    color = {};
  }
}

}  // namespace

void create_media_zsdp(sZUVO_BSTREAM& out, interop_ctxt& record, form document) {
  for (const media& row : media_table(record)) {
    if (!row.state->supported) continue;
    zuvo_tlv_set_tlv32(out, media_item, row.type);
    zuvo_tlv_set_tlv32(out, enable_item, row.state->enable);
    if (!row.state->enable) continue;

    for (const encoding& each : row.encodings) {
      if (!is_written(each, document)) continue;
      zuvo_tlv_set_tlv32(out, encoding_item, each.id);
      write_capabilities(out, each.capabilities, document);
    }
  }
}

bool parse_media_zsdp(item_list items, interop_ctxt& record) {
  const std::vector<media> table = media_table(record);
  while (!items.empty()) {
    const sZUVO_TLV head = take_first(items);
    if (!parse_media(head, take_until(items, {media_item}), table)) return false;
  }
  return true;
}

void zsdp_zuvo_media_negotiate(negotiation& records) {
  const std::vector<media> local = media_table(records.local);
  const std::vector<media> peer = media_table(records.peer);
  const std::vector<media> negotiated = media_table(records.negotiated);
  for (size_t i = 0; i < local.size(); ++i) negotiate_media({local[i], peer[i], negotiated[i]});

  auto& video_2 = records.negotiated.video_interop_ctxt.encodings.zarko_video_2;
  fit_color_coding(video_2.ext_caps.cap_color_coding_options, records.family);
}

void limit_media(interop_ctxt& answer, interop_ctxt& offer, form document) {
  const std::vector<media> answered = media_table(answer);
  const std::vector<media> offered = media_table(offer);
  for (size_t i = 0; i < answered.size(); ++i) {
    media_state& theirs = *answered[i].state;
    const media_state& ours = *offered[i].state;
    if (theirs.enable && !ours.enabled()) {
      ZUVO_LOG_ERROR(ZSDP, ZUVO_ERR_FAILURE, "Ignoring media %s of the answer: it was not offered",
                     answered[i].name);
    }
    theirs.supported &= ours.supported;
    theirs.enable &= ours.enabled();

    if (ours.enabled()) {
      limit_encodings(answered[i].encodings, offered[i].encodings, document);
    } else {
      switch_off(answered[i].encodings);
    }
  }
}

}  // namespace zarko::zsdp
