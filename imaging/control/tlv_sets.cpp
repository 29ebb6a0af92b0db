/*
 * Turns records of 32-bit settings into TLV items and back. Each record type has a table that ties
 * a tag to a log name and a member, and both directions walk that table, so a field added there is
 * encoded and decoded without further code. Decoding starts from the caller's record and
 * overwrites only what arrives, so an absent item keeps its default. The first malformed item ends
 * the decoding, and what was read before it is kept.
 */
#include "imaging/control/tlv_sets.h"

#include <algorithm>

#include "runtime/event_log.h"
#include "runtime/tlv.h"

namespace zarko::img {
namespace {

constexpr uint32_t value_size = 4;

template <typename Record>
struct tlv_field {
  uint32_t tag;
  const char* name;
  // A pointer to member lets one loop read or write any field of the record.
  uint32_t Record::*value;
};

// Declared but not defined, so that a record without a table fails to compile.
template <typename Record>
struct tlv_set;

// The log name is made from the member's own name, so the two cannot drift apart.
#define FIELD(tag, record, name) \
  tlv_field<record> { fourcc(tag), #name, &record::name }

template <>
struct tlv_set<ext_img_settings> {
  // Used only to name the set in the decoder's message about leftover bytes.
  static constexpr uint32_t number = 0;
  static constexpr std::array fields{
      FIELD("fvsq", ext_img_settings, preference_frame_rate_vs_quality),
      FIELD("lsbe", ext_img_settings, build_to_lossless_enable),
      FIELD("pmfr", ext_img_settings, maximum_frame_rate),
      FIELD("pcfg", ext_img_settings, peer_advanced_image_config_enable),
  };
};

template <>
struct tlv_set<ext_dmt_info> {
  static constexpr uint32_t number = 1;
  static constexpr std::array fields{FIELD("mtid", ext_dmt_info, maximum_temporal_ref_id)};
};

template <>
struct tlv_set<decoder_load> {
  static constexpr uint32_t number = 2;
  static constexpr std::array fields{
      FIELD("mnsi", decoder_load, minimum_slice_interval_us),
      FIELD("mxpr", decoder_load, maximum_pixel_rate_pps),
      FIELD("ccpu", decoder_load, current_cpu_utilization),
      FIELD("mcpu", decoder_load, maximum_cpu_utilization),
      FIELD("ncpu", decoder_load, nominal_cpu_utilization),
  };
};

#undef FIELD

// A tag's letters, fit for the log whatever the peer sent.
std::array<char, 5> letters_of(uint32_t tag) {
  // The fifth element stays zero and ends the string. The highest byte comes first: 0x6D746964
  // gives "mtid", and 0x6D740A64 gives "mt?d".
  std::array<char, 5> letters{};
  for (int i = 0; i < 4; ++i) {
    const auto letter = static_cast<char>(tag >> (24 - 8 * i));
    letters[i] = letter >= ' ' && letter <= '~' ? letter : '?';
  }
  return letters;
}

// These two say whether decoding may go on.

bool skip_unknown_item(byte_reader& in, uint32_t tag, uint32_t length, bool log_items) {
  const size_t padded = length + zuvo_bstream_pad4(length);
  // The loop has checked for no more than the header, so the padded size is held against what is
  // left before anything is skipped. A padded size of zero counts as malformed too.
  if (padded == 0 || padded > in.left()) {
    ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_FAILURE,
                   "(apdu_tlv_bstream_decode): Invalid tag %s Length %d", letters_of(tag).data(),
                   length);
    return false;
  }
  if (log_items) {
    ZUVO_LOG_DETAIL(MGMT_IMG, "(apdu_tlv_bstream_decode): Unknown tag %s", letters_of(tag).data());
  }
  in.skip(padded);
  return true;
}

bool read_value(byte_reader& in, const char* name, uint32_t length, bool log_items,
                uint32_t& value) {
  // A known tag with a length other than 4 ends the decoding instead of being skipped, and `value`
  // keeps what it had.
  if (length != value_size || in.left() < value_size) {
    ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_FAILURE,
                   "(apdu_tlv_bstream_decode): Invalid %s length: %u != %u", name, length,
                   value_size);
    return false;
  }
  value = in.u32_be();
  if (log_items)
    ZUVO_LOG_DETAIL(MGMT_IMG, "(apdu_tlv_bstream_decode): Received %s %u", name, value);
  return true;
}

}  // namespace

template <typename Record>
tlv_bytes mgmt_img_apdu_tlv_bstream_encode(const Record& record) {
  constexpr auto& fields = tlv_set<Record>::fields;
  // Sized in full before the stream is laid over it: one header and one value for each field.
  tlv_bytes items(fields.size() * (tlv_header_size + value_size));
  sZUVO_BSTREAM stream = zuvo_bstream_init(items);
  for (const auto& field : fields) zuvo_tlv_set_tlv32(stream, field.tag, record.*field.value);
  return items;
}

template <typename Record>
Record mgmt_img_apdu_tlv_bstream_decode(byte_view items, Record record, bool log_items) {
  constexpr auto& fields = tlv_set<Record>::fields;
  byte_reader in{items};
  // Each pass takes at least a header, so the loop ends whatever the lengths say.
  while (in.left() >= tlv_header_size) {
    const uint32_t tag = in.u32_be();
    const uint32_t length = in.u32_be();
    if (log_items) {
      ZUVO_LOG_DETAIL(MGMT_IMG, "(apdu_tlv_bstream_decode): Received tag %s",
                      letters_of(tag).data());
    }
    // Nothing remembers which tags have been seen, so of two items with the same tag the later one
    // wins.
    const auto field = std::ranges::find(fields, tag, &tlv_field<Record>::tag);
    const bool go_on = field == fields.end()
                           ? skip_unknown_item(in, tag, length, log_items)
                           : read_value(in, field->name, length, log_items, record.*field->value);
    if (!go_on) return record;
  }
  // A well-formed list is used up exactly; this is a tail too short to hold another header.
  if (in.left() > 0) {
    ZUVO_LOG_ERROR(
        MGMT_IMG, ZUVO_ERR_FAILURE,
        "(apdu_tlv_bstream_decode): WARNING: tlv bstream type %u has %zu bytes remaining",
        tlv_set<Record>::number, in.left());
  }
  return record;
}

// The templates are defined in this file, so other files can link only to what is instantiated
// here. A new record needs a line for each direction.
template tlv_bytes mgmt_img_apdu_tlv_bstream_encode(const ext_img_settings&);
template tlv_bytes mgmt_img_apdu_tlv_bstream_encode(const ext_dmt_info&);
template tlv_bytes mgmt_img_apdu_tlv_bstream_encode(const decoder_load&);
template ext_img_settings mgmt_img_apdu_tlv_bstream_decode(byte_view, ext_img_settings, bool);
template ext_dmt_info mgmt_img_apdu_tlv_bstream_decode(byte_view, ext_dmt_info, bool);
template decoder_load mgmt_img_apdu_tlv_bstream_decode(byte_view, decoder_load, bool);

}  // namespace zarko::img
