/*
 * Translates audio between a bit-serial stream of frames and a compact byte-aligned packet, with a
 * packet record as the form in between. To send, audio_cmprs_pkt_parse_zarko fills the record from
 * the stream and audio_cmprs_pkt_encode writes it out; to receive, audio_cmprs_pkt_decode fills it
 * and audio_cmprs_pkt_build_stream_data turns it into 16-bit stereo. Streams that were not
 * compressed go straight to stereo through audio_cmprs_pkt_extract_stream_data. That function and
 * the parser share walk_stream, which reports why it stopped so that each can log and answer in
 * its own way. ADPCM nibbles are carried but not coded here, so the caller converts between
 * nibbles and samples in the steps between.
 */
#include "audio/codec/stream_packet.h"

#include "runtime/event_log.h"

namespace zarko {
namespace {

// A frame is a 1 bit, 8 control bits and, if flagged, a 32-bit codec word. A sample block may
// follow: a 0 bit, a 4-bit tag, a length, then the left and right samples.
constexpr int block_marker_bits = 1;
constexpr int stream_tag_bits = 4;
// Block sizes count both channels: 2 x 16 and 2 x 24 bits.
constexpr uint8_t block_bits_16 = 32;
constexpr uint8_t block_bits_24 = 48;
// Compared with bits 19 to 16 of a codec word, the place of a short HD-audio verb; the 16 bits
// below it are the stream format.
constexpr uint32_t set_converter_format_verb = 2;
constexpr uint32_t sample_rate_44k1_bit = 1u << 14;
constexpr uint32_t skip_log_period = 3001;
constexpr size_t min_stream_to_compress = 60;

// ---- What the two directions differ in

struct direction_rules {
  // The control bit that announces a codec word; overhead_mask is its complement, so the two
  // together cover the control byte.
  uint8_t command_flag;
  uint8_t overhead_mask;
  // A 32-bit block is written as 32 in a 10-bit field downstream, and as 4 bytes in a 6-bit field
  // the other way.
  int block_length_bits;
  int block_length_unit;  // bits per unit of the length field
};

constexpr direction_rules rules_of(stream_direction direction) {
  return direction == stream_direction::downstream ? direction_rules{0x01, 0xFE, 10, 1}
                                                   : direction_rules{0x02, 0xFD, 6, 8};
}

// ---- Bits, most significant first, never past the end

class bit_reader {
 public:
  explicit bit_reader(byte_view bytes) : bytes_(bytes) {}

  // Takes up to 32 bits. Bits past the end read as 0 and set overran, so a caller checks overran
  // before it trusts the value.
  uint32_t read(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | bit(true);
    return value;
  }
  // The next bit without taking it; 1 past the end, where nothing more follows.
  uint32_t peek() { return position_ < bytes_.size() * 8 ? bit(false) : 1; }
  bool overran() const { return overran_; }
  // Cannot wrap, as bit() does not move the position past the end.
  size_t left() const { return bytes_.size() * 8 - position_; }
  // Whole bytes begun.
  size_t bytes_used() const { return (position_ + 7) / 8; }

 private:
  uint32_t bit(bool take) {
    if (position_ >= bytes_.size() * 8) {
      overran_ = true;
      return 0;
    }
    // The high bit of a byte comes first: position 10 is byte 1 shifted right by 5.
    const uint32_t value = bytes_[position_ / 8] >> (7 - position_ % 8) & 1;
    if (take) ++position_;
    return value;
  }

  byte_view bytes_;
  size_t position_ = 0;
  bool overran_ = false;
};

class bit_writer {
 public:
  explicit bit_writer(std::span<uint8_t> bytes) : bytes_(bytes) {}

  // Writes the low `count` bits of the value and ignores those above, so a sign-extended sample
  // needs no masking.
  void write(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      // Stops at the end of the buffer and remembers it, so a caller may write a whole run of
      // fields and test overran once.
      if (position_ >= bytes_.size() * 8) {
        overran_ = true;
        return;
      }
      uint8_t& byte = bytes_[position_ / 8];
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (position_ % 8));
      // Clears as well as sets, so the buffer need not be zeroed beforehand.
      byte = (value >> i & 1) ? (byte | mask) : (byte & ~mask);
      ++position_;
    }
  }
  size_t bits() const { return position_; }
  bool overran() const { return overran_; }

 private:
  std::span<uint8_t> bytes_;
  size_t position_ = 0;
  bool overran_ = false;
};

// A codec word goes least significant byte first, each byte most significant bit first.
uint32_t read_codec_word(bit_reader& in) {
  // The bytes 12 34 56 78 give the word 0x78563412.
  uint32_t word = 0;
  for (int byte = 0; byte < 4; ++byte) word |= in.read(8) << (8 * byte);
  return word;
}

// The node address above bit 19 is not looked at, so a format change for any converter counts.
bool changes_sample_rate(uint32_t word) { return (word >> 16 & 0xF) == set_converter_format_verb; }

// Who logs a rate change: each names itself in its own lines.
enum class rate_change_seen_by { extraction, rebuild };

void log_rate_change(rate_change_seen_by who, uint32_t word) {
  const bool to_44k1 = (word & sample_rate_44k1_bit) != 0;
  if (who == rate_change_seen_by::extraction) {
    ZUVO_LOG_DETAIL(AUDIO_CMPRS,
                    "audio_cmprs_pkt_extract_stream_data: SAMPLE RATE CHANGE FOUND: %08x", word);
    ZUVO_LOG_DETAIL(AUDIO_CMPRS,
                    to_44k1 ? "audio_cmprs_pkt_extract_stream_data: Sample Rate switched to 44.1kHz"
                            : "audio_cmprs_pkt_extract_stream_data: Sample Rate switched to 48kHz");
  } else {
    ZUVO_LOG_DETAIL(AUDIO_CMPRS,
                    "audio_cmprs_pkt_build_stream_data: SAMPLE RATE CHANGE FOUND: %08x", word);
    ZUVO_LOG_DETAIL(AUDIO_CMPRS,
                    to_44k1 ? "audio_cmprs_pkt_build_stream_data: Sample Rate switched to 44.1kHz"
                            : "audio_cmprs_pkt_build_stream_data: Sample Rate switched to 48kHz");
  }
}

// A 16- or 24-bit sample, kept to its top 16 bits.
int16_t read_sample(bit_reader& in, int bits) {
  const uint32_t raw = in.read(bits);
  // Dropping the low bits keeps the sign and scale: the 24-bit 0x123456 becomes 0x1234, and a
  // 16-bit sample is shifted by 0.
  const uint32_t top = raw >> (bits - 16);
  return static_cast<int16_t>(static_cast<uint16_t>(top));
}

// ---- Walking a bit-serial stream, for both the receiver and the compressor

enum class walk_problem {
  none,
  bad_marker,  // or a frame cut short by the payload's end
  too_many_overhead_changes,
  too_many_codec_words,
  // A block whose tag differs from that of the first block.
  second_stream,
  bad_block_length,
  // Blocks of 32 and 48 bits in one payload; the record has room for a single width.
  mixed_widths,
  second_block,
};

// On a problem, `frame` is the zero-based frame where the walk stopped and `detail` the offending
// tag or block length, if there is one. bytes_used is set when the walk succeeds.
struct walk_result {
  walk_problem problem = walk_problem::none;
  uint32_t frame = 0;
  uint32_t detail = 0;
  size_t bytes_used = 0;
};

// A frame's control byte: its overhead bits, noted where they change, and the codec word that
// follows when the command flag is set.
walk_problem read_frame_control(bit_reader& in, const direction_rules& rules, uint32_t frame,
                                uint8_t& overhead, sZUVO_AUDIO_CMPRS_PKT_STATE& record) {
  const uint8_t control = static_cast<uint8_t>(in.read(8));
  const uint8_t bits = control & rules.overhead_mask;
  // Frame 0 sets the starting value without using a change entry, so a stream with steady overhead
  // bits records no changes.
  if (frame == 0) {
    record.init_overhead = overhead = bits;
  } else if (bits != overhead) {
    // Tested before the store, since the list has a fixed size; the frame that would need one more
    // entry ends the walk.
    if (record.overhead_change_count == cmprs_max_overhead_changes) {
      return walk_problem::too_many_overhead_changes;
    }
    record.overhead_changes[record.overhead_change_count++] = {static_cast<uint8_t>(frame), bits};
    record.has_overhead_changes = 1;
    overhead = bits;
  }
  // A word cut by the payload's end is still recorded here; walk_stream tests overran right after
  // this call and gives up.
  if (control & rules.command_flag) {
    if (record.codec_word_count == cmprs_max_codec_words) return walk_problem::too_many_codec_words;
    const uint32_t word = read_codec_word(in);
    record.codec_words[record.codec_word_count++] = {static_cast<uint8_t>(frame), word};
    record.has_codec_words = 1;
  }
  return walk_problem::none;
}

// Calls pair(frame, left, right) for every sample block and repeat() for a frame that reuses the
// last pair. A second stream and a bad block length end the walk only when `strict`.
template <typename Pair, typename Repeat>
walk_result walk_stream(byte_view payload, uint32_t frame_count, stream_direction direction,
                        bool strict, sZUVO_AUDIO_CMPRS_PKT_STATE& record, Pair pair,
                        Repeat repeat) {
  const direction_rules rules = rules_of(direction);
  bit_reader in{payload};
  bool have_pair = false;
  bool have_tag = false;
  uint8_t overhead = 0;
  for (uint32_t f = 0; f < frame_count; ++f) {
    // Past the end the read gives 0, so a payload with too few frames fails here too.
    if (in.read(1) != 1 || in.overran()) return {walk_problem::bad_marker, f};
    if (const walk_problem problem = read_frame_control(in, rules, f, overhead, record);
        problem != walk_problem::none) {
      return {problem, f};
    }
    if (in.overran()) return {walk_problem::bad_marker, f};
    // A 1 is the next frame's marker, or the end, so this frame has no block. It reuses the last
    // pair, if there has been one.
    if (in.peek() == 1) {
      if (have_pair) repeat(f);
      continue;
    }
    // Zeros too few for a block's marker and tag are the padding after the last frame; a bit set
    // among them begins a block that the end cuts.
    if (const size_t left = in.left(); left < block_marker_bits + stream_tag_bits) {
      if (in.read(static_cast<int>(left)) != 0) return {walk_problem::bad_marker, f};
      continue;
    }
    in.read(block_marker_bits);
    const uint8_t tag = static_cast<uint8_t>(in.read(stream_tag_bits));
    // Tag 0 names no stream: no length or samples are read and neither callback runs. Zero padding
    // of 5 bits or more after a last frame without a block ends up here as well.
    if (tag == 0) continue;
    if (have_tag && tag != record.stream_tag) {
      if (strict) return {walk_problem::second_stream, f, tag};
      ZUVO_LOG_DETAIL(
          AUDIO_CMPRS,
          "audio_cmprs_pkt_extract_stream_data: multiple streams: old %d : new %d (frame=%d)",
          record.stream_tag, tag, f);
      if (have_pair) repeat(f);
      continue;
    }
    record.stream_tag = tag;
    have_tag = true;
    // Brings both directions to bits: the field 4 with unit 8 and the field 32 with unit 1 are
    // both 32.
    const uint32_t length = in.read(rules.block_length_bits) * rules.block_length_unit;
    if (in.overran()) return {walk_problem::bad_marker, f};
    if (length != block_bits_16 && length != block_bits_24) {
      if (strict) return {walk_problem::bad_block_length, f, length};
      ZUVO_LOG_DETAIL(
          AUDIO_CMPRS,
          "audio_cmprs_pkt_extract_stream_data: not PCM16_BIT_SIZE or PCM24_BIT_SIZE. (frame=%d num_bits=%d)",
          f, length);
      if (have_pair) repeat(f);
      continue;
    }
    // 255 is the "no block yet" value from clear_for_stream; the first block sets the width that
    // later ones must match.
    if (record.bits_per_frame != 255 && record.bits_per_frame != length) {
      return {walk_problem::mixed_widths, f, length};
    }
    record.bits_per_frame = static_cast<uint8_t>(length);
    const int16_t left = read_sample(in, static_cast<int>(length / 2));
    const int16_t right = read_sample(in, static_cast<int>(length / 2));
    // Tested before pair() runs, so samples cut short by the end do not reach the caller.
    if (in.overran()) return {walk_problem::bad_marker, f};
    pair(f, left, right);
    have_pair = true;
    record.channels = 2;
    // After a block, another 0 bit would start a second block in the same frame. The last frame is
    // exempt because the zeros after it may be padding.
    if (f + 1 < frame_count && in.peek() == 0) return {walk_problem::second_block, f};
  }
  return {.bytes_used = in.bytes_used()};
}

// Run before a walk, which appends to the lists and relies on 255 meaning no width. The `skipped`
// counter is left as it is, because it spaces out log lines from one packet to the next.
void clear_for_stream(sZUVO_AUDIO_CMPRS_PKT_STATE& record) {
  record.bits_per_frame = 255;
  record.stream_tag = 0;
  record.channels = 0;
  record.frame_count = record.data_count = record.interpolated_count = 0;
  record.codec_word_count = record.overhead_change_count = 0;
  record.has_codec_words = record.has_overhead_changes = 0;
  record.bitmap = {};
}

// Called once a walk has succeeded, so a refused payload logs no rate change.
void log_codec_words(const sZUVO_AUDIO_CMPRS_PKT_STATE& record, rate_change_seen_by who) {
  for (size_t i = 0; i < record.codec_word_count; ++i) {
    const uint32_t word = record.codec_words[i].word;
    if (changes_sample_rate(word)) log_rate_change(who, word);
  }
}

// ---- The parts of a compressed packet

// Byte 0, as the header lays it out.
struct packet_lead {
  bool extended;              // bit 7: a form that this system does not read
  bool has_codec_words;       // bit 6
  uint8_t channels;           // bits 5-4
  bool has_overhead_changes;  // bit 3
  uint8_t version;            // bits 2-0
};

constexpr uint8_t lead_extended = 0x80;
constexpr uint8_t lead_codec_words = 0x40;
constexpr int lead_channels_shift = 4;
constexpr uint8_t lead_channels_mask = 0x3;
constexpr uint8_t lead_overhead_changes = 0x08;
constexpr uint8_t lead_version_mask = 0x7;
constexpr uint8_t written_version = 1;

// 0x69 reads as codec words present, 2 channels, overhead changes present and version 1.
constexpr packet_lead read_lead(uint8_t byte) {
  return {.extended = (byte & lead_extended) != 0,
          .has_codec_words = (byte & lead_codec_words) != 0,
          .channels = static_cast<uint8_t>(byte >> lead_channels_shift & lead_channels_mask),
          .has_overhead_changes = (byte & lead_overhead_changes) != 0,
          .version = static_cast<uint8_t>(byte & lead_version_mask)};
}

// The inverse of read_lead: two channels, neither list and version 1 give 0x21.
constexpr uint8_t lead_byte(const packet_lead& lead) {
  return static_cast<uint8_t>(
      (lead.extended ? lead_extended : 0) | (lead.has_codec_words ? lead_codec_words : 0) |
      (lead.channels & lead_channels_mask) << lead_channels_shift |
      (lead.has_overhead_changes ? lead_overhead_changes : 0) | (lead.version & lead_version_mask));
}

// Byte 5: the stream's tag, and whether its samples are 24-bit.
constexpr uint8_t format_tag_mask = 0xF;
constexpr uint8_t format_wide = 0x10;

// Whether byte 0 admits the packet; ZUVO_ERR_NOT_SUPPORTED for one that this system does not read.
eZUVO_ERR take_lead(uint8_t first, const packet_lead& lead, uint32_t expected_frames,
                    sZUVO_AUDIO_CMPRS_PKT_STATE& record) {
  // The frame limit is tested here, before any count from the packet is used; read_counts then
  // holds the packet's counts to expected_frames.
  if (first == 0 || expected_frames > cmprs_max_frames) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE, "4 bad pkts which start with four 0x00!");
    return ZUVO_ERR_NOT_SUPPORTED;
  }
  if (lead.extended) return ZUVO_ERR_NOT_SUPPORTED;
  // The two-bit field can say 3, which the record's two channels cannot hold.
  if (lead.channels > 2) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE, "pkt contains more than 2 chnls!");
    return ZUVO_ERR_FAILURE;
  }
  record.version = lead.version;
  // Versions 0 and 1 are both accepted, though the encoder writes 1.
  if (record.version > written_version) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_NOT_SUPPORTED,
                   "compressed pkt format version %d not supported!", record.version);
    return ZUVO_ERR_NOT_SUPPORTED;
  }
  return ZUVO_SUCCESS;
}

// The packet ends where its fields do, padded to a multiple of 4; one that ends before them fails
// the same way. A read that fails takes nothing, so the reader still spans the whole packet.
eZUVO_ERR check_whole(const byte_reader& in) {
  const size_t packet_size = in.position() + in.left();
  // Fields that end at byte 45 call for a packet of exactly 48; a further word of data is refused
  // as well.
  const size_t consumed = (in.position() + 3) / 4 * 4;
  if (in.overran() || consumed != packet_size) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE,
                   "failed to parse the entire compressed pkt! (%d, %d)",
                   static_cast<int>(in.position()), static_cast<int>(packet_size));
    return ZUVO_ERR_FAILURE;
  }
  return ZUVO_SUCCESS;
}

// Bytes 1 to 6: the counts, the first overhead bits and the sample format.
eZUVO_ERR read_counts(byte_reader& in, uint32_t expected_frames, uint8_t overhead_mask,
                      sZUVO_AUDIO_CMPRS_PKT_STATE& record) {
  record.frame_count = in.u8();
  record.data_count = in.u8();
  record.init_overhead = in.u8();
  record.interpolated_count = in.u8();
  const uint8_t format = in.u8();
  in.skip(1);
  record.stream_tag = format & format_tag_mask;
  record.bits_per_frame = format & format_wide ? block_bits_24 : block_bits_16;
  // Tested before the comparisons, so a short packet is reported as cut and not as having a wrong
  // count.
  if (in.overran()) return check_whole(in);
  if (record.frame_count != expected_frames) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE,
                   "decoded num_frames does not match expected! (%d, %d)", record.frame_count,
                   expected_frames);
    return ZUVO_ERR_FAILURE;
  }
  // With the frame limit from take_lead, this bounds the sample and nibble reads in read_channels
  // by cmprs_max_frames.
  if (record.data_count > expected_frames) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE,
                   "decoded num_data biger than num_frames! (%d, %d)", record.data_count,
                   expected_frames);
    return ZUVO_ERR_FAILURE;
  }
  // The direction's command flag must be clear, since codec words travel in a list of their own.
  if (record.init_overhead & ~overhead_mask) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE, "invalid init_oh_data! (0x%2.2X)",
                   record.init_overhead);
    return ZUVO_ERR_FAILURE;
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR read_codec_words(byte_reader& in, bool present, sZUVO_AUDIO_CMPRS_PKT_STATE& record) {
  record.has_codec_words = present ? 1 : 0;
  record.codec_word_count = 0;
  if (!present) return ZUVO_SUCCESS;
  const uint8_t count = in.u8();
  // Tested before the loop, which stores straight into the fixed-size list.
  if (count > cmprs_max_codec_words) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE, "number of codec C/R's is too big! (%d)", count);
    return ZUVO_ERR_FAILURE;
  }
  // The record's own count is the loop index, so if a word is cut short the count covers just the
  // whole entries before it.
  for (record.codec_word_count = 0; record.codec_word_count < count; ++record.codec_word_count) {
    const uint8_t frame = in.u8();
    record.codec_words[record.codec_word_count] = {frame, in.u32_le()};
    // A word cut by the end would leave the later fields to be read from the wrong bytes.
    if (in.overran()) return check_whole(in);
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR read_overhead_changes(byte_reader& in, bool present, uint8_t overhead_mask,
                                sZUVO_AUDIO_CMPRS_PKT_STATE& record) {
  record.has_overhead_changes = present ? 1 : 0;
  record.overhead_change_count = 0;
  if (!present) return ZUVO_SUCCESS;
  const uint8_t count = in.u8();
  if (count > cmprs_max_overhead_changes) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE, "number of oh_bits is too big! (%d)", count);
    return ZUVO_ERR_FAILURE;
  }
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t frame = in.u8();
    const uint8_t bits = in.u8();
    if (bits & ~overhead_mask) {
      ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE, "invalid oh_data! (0x%2.2X, %d)", bits, i);
      return ZUVO_ERR_FAILURE;
    }
    // Stored before the count is set: a bad entry later in the list returns with
    // overhead_change_count still 0.
    record.overhead_changes[i] = {frame, bits};
  }
  record.overhead_change_count = count;
  return ZUVO_SUCCESS;
}

// The coder states, the frame bitmap and each channel's samples, as nibbles or LE16.
void read_channels(byte_reader& in, sZUVO_AUDIO_CMPRS_PKT_STATE& record) {
  // Relies on record.flags, which the caller sets before decoding, to tell nibbles from LE16
  // samples; the packet itself does not say.
  const size_t channels = record.channels;
  for (size_t ch = 0; ch < channels; ++ch) {
    // The braces guarantee that the three reads run from left to right, as the fields lie in the
    // packet: 6 bytes a channel.
    record.coder[ch] = {in.i16_le(), in.i16_le(), in.i16_le()};
  }
  record.bitmap = {};
  // A packet without channels carries no bitmap, and the cleared one then marks no frame.
  if (channels >= 1) in.copy_to(record.bitmap);
  const bool adpcm = record.flags & ZUVO_AUDIO_CMPRS_ADPCM;
  for (size_t ch = 0; ch < 2; ++ch) {
    // Cleared for both channels, used or not, so nothing from an earlier packet remains in a
    // reused record.
    record.samples[ch] = {};
    record.nibbles[ch] = {};
    if (ch >= channels) continue;
    if (adpcm) {
      // Two samples share a byte and an odd one takes a byte of its own: 49 samples need 25 bytes.
      in.copy_to(std::span{record.nibbles[ch]}.first((record.data_count + 1) / 2));
    } else {
      for (size_t k = 0; k < record.data_count; ++k) record.samples[ch][k] = in.i16_le();
    }
  }
}

}  // namespace

// ---- Receiving

eZUVO_ERR audio_cmprs_pkt_extract_stream_data(byte_view payload, std::span<uint8_t> out,
                                              uint16_t frame_count, uint32_t& length) {
  // Zero until the end, so on failure the length is 0 even though part of `out` may be written.
  length = 0;
  sZUVO_AUDIO_CMPRS_PKT_STATE record;
  clear_for_stream(record);
  std::array<uint8_t, 4> last{};
  uint32_t written = 0;
  bool room = true;
  const auto put = [&](std::span<const uint8_t, 4> frame) {
    // A full buffer sets a flag and lets the walk go on, so a malformed payload is reported ahead
    // of the lack of room.
    if (written + 4 > out.size()) {
      room = false;
      return;
    }
    std::ranges::copy(frame, out.begin() + written);
    written += 4;
  };
  // Each new pair is written and kept in `last`, and a frame without a block writes it again,
  // which holds the output to the frame rate. Frames before the first pair write nothing.
  const walk_result result = walk_stream(
      payload, frame_count, stream_direction::downstream, false, record,
      [&](uint32_t frame, int16_t left, int16_t right) {
        store_le<uint16_t>(&last[0], static_cast<uint16_t>(left));
        store_le<uint16_t>(&last[2], static_cast<uint16_t>(right));
        record.mark_frame(frame);
        put(last);
      },
      [&](uint32_t) { put(last); });
  switch (result.problem) {
    case walk_problem::none: break;
    case walk_problem::bad_marker:
      // Malformed framing is a failure, while well-formed streams beyond this decoder's limits
      // return ZUVO_ERR_NOT_SUPPORTED.
      ZUVO_LOG_ERROR(
          AUDIO_CMPRS, ZUVO_ERR_FAILURE,
          "audio_cmprs_pkt_extract_stream_data: failed to decode framing bit of frame %d",
          result.frame);
      return ZUVO_ERR_FAILURE;
    case walk_problem::too_many_overhead_changes:
      ZUVO_LOG_ERROR(
          AUDIO_CMPRS, ZUVO_ERR_NOT_SUPPORTED,
          "audio_cmprs_pkt_extract_stream_data: failed to decode due to too many overhead changes");
      return ZUVO_ERR_NOT_SUPPORTED;
    case walk_problem::too_many_codec_words:
      ZUVO_LOG_ERROR(
          AUDIO_CMPRS, ZUVO_ERR_NOT_SUPPORTED,
          "audio_cmprs_pkt_extract_stream_data: failed to decode due to too many codec cmd/resp");
      return ZUVO_ERR_NOT_SUPPORTED;
    case walk_problem::mixed_widths:
      ZUVO_LOG_ERROR(
          AUDIO_CMPRS, ZUVO_ERR_NOT_SUPPORTED,
          "audio_cmprs_pkt_extract_stream_data: contains both 16 & 24 bit. (stream_bit_size :%d frame=%d num_bits=%d)",
          record.bits_per_frame, result.frame, result.detail);
      return ZUVO_ERR_NOT_SUPPORTED;
    case walk_problem::second_block:
      ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_NOT_SUPPORTED,
                     "audio_cmprs_pkt_extract_stream_data: More stream block to process (frame=%d)",
                     result.frame);
      return ZUVO_ERR_NOT_SUPPORTED;
    case walk_problem::second_stream:
    case walk_problem::bad_block_length: return ZUVO_ERR_FAILURE;  // not strict: never
  }
  log_codec_words(record, rate_change_seen_by::extraction);
  if (!room) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE,
                   "Wrote beyond the end of the buffer! (wrote=%d buf=%d)", written + 4,
                   static_cast<int>(out.size()));
    return ZUVO_ERR_FAILURE;
  }
  length = written;
  return ZUVO_SUCCESS;
}

eZUVO_ERR audio_cmprs_pkt_decode(byte_view packet, uint32_t expected_frames,
                                 stream_direction direction, sZUVO_AUDIO_CMPRS_PKT_STATE& record) {
  // The fields are read strictly in packet order, as the place of each depends on the counts and
  // flags before it. A failure leaves the record partly filled, so its contents count only on
  // ZUVO_SUCCESS.
  const uint8_t mask = rules_of(direction).overhead_mask;
  byte_reader in{packet};
  const uint8_t first = in.u8();
  // An empty packet ends before its first field.
  if (in.overran()) return check_whole(in);
  const packet_lead lead = read_lead(first);
  if (const eZUVO_ERR status = take_lead(first, lead, expected_frames, record)) return status;
  // Set before read_channels, which takes from it how many states and sample runs follow.
  record.channels = lead.channels;
  eZUVO_ERR status = read_counts(in, expected_frames, mask, record);
  if (status == ZUVO_SUCCESS) status = read_codec_words(in, lead.has_codec_words, record);
  if (status == ZUVO_SUCCESS) {
    status = read_overhead_changes(in, lead.has_overhead_changes, mask, record);
  }
  if (status != ZUVO_SUCCESS) return status;
  read_channels(in, record);
  // Also catches a cut in the overhead changes or samples, which are read without a test after
  // each one.
  return check_whole(in);
}

eZUVO_ERR audio_cmprs_pkt_build_stream_data(const sZUVO_AUDIO_CMPRS_PKT_STATE& record,
                                            uint32_t flags, std::span<uint8_t> out,
                                            uint32_t& length) {
  // `length` carries the room in and the bytes written out; from here on a failure leaves it 0.
  const uint32_t capacity = length;
  length = 0;
  // One channel decodes but cannot be rebuilt here, because the output pairs samples[0] with
  // samples[1].
  if (record.channels != 0 && record.channels != 2) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_NOT_SUPPORTED, "num_chnls=%d not supported",
                   record.channels);
    return ZUVO_ERR_NOT_SUPPORTED;
  }
  if (flags > audio_cmprs_max_level) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_NOT_SUPPORTED, "compression level 0x%2.2X not supported",
                   flags);
    return ZUVO_ERR_NOT_SUPPORTED;
  }
  const uint32_t room = std::min<uint32_t>(capacity, static_cast<uint32_t>(out.size()));
  std::array<uint8_t, 4> last{};
  bool have_pair = false;
  size_t next = 0;
  uint32_t written = 0;
  // The bitmap decides what a frame writes: with 4 frames and samples A and B marked at 1 and 2,
  // frame 0 writes nothing and the others write A, B, B, 12 bytes in all. Samples come from
  // record.samples, which decoding leaves at zero for ADPCM, so the nibbles have to be expanded
  // into it first.
  for (uint32_t f = 0; f < record.frame_count; ++f) {
    for (size_t i = 0; i < record.codec_word_count; ++i) {
      if (record.codec_words[i].frame != f) continue;
      const uint32_t word = record.codec_words[i].word;
      ZUVO_LOG_DETAIL(AUDIO_CMPRS,
                      "audio_cmprs_pkt_build_stream_data: Codec Command/Response[%d]: %08x",
                      static_cast<int>(i), word);
      if (changes_sample_rate(word)) log_rate_change(rate_change_seen_by::rebuild, word);
    }
    if (record.channels == 2 && record.frame_has_sample(f)) {
      // Samples are held as 16 bits whatever the width, so this checks the record and does not
      // change the output format.
      if (record.bits_per_frame != block_bits_16 && record.bits_per_frame != block_bits_24) {
        ZUVO_LOG_ERROR(
            AUDIO_CMPRS, ZUVO_ERR_FAILURE,
            "audio_cmprs_pkt_build_stream_data: PCM data is neither 16 nor 24 bit long!");
        return ZUVO_ERR_FAILURE;
      }
      // A bitmap that promises more samples than the packet carries gets silence for the rest.
      const bool carried = next < record.data_count && next < cmprs_max_frames;
      store_le<uint16_t>(&last[0], carried ? static_cast<uint16_t>(record.samples[0][next]) : 0);
      store_le<uint16_t>(&last[2], carried ? static_cast<uint16_t>(record.samples[1][next]) : 0);
      // Counts marked frames, not carried samples, so a short packet stays silent to its end
      // instead of picking up again.
      ++next;
      have_pair = true;
    } else if (!have_pair) {
      continue;
    }
    if (written + 4 > room) {
      ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE,
                     "Wrote beyond the end of the buffer! (wrote=%d buf=%d)", written + 4, room);
      return ZUVO_ERR_FAILURE;
    }
    std::ranges::copy(last, out.begin() + written);
    written += 4;
  }
  length = written;
  return ZUVO_SUCCESS;
}

// ---- Sending

eZUVO_ERR audio_cmprs_pkt_parse_zarko(byte_view stream, uint32_t frame_count,
                                      stream_direction direction,
                                      sZUVO_AUDIO_CMPRS_PKT_STATE& record) {
  // A frame begins with a 1 bit, so a first byte of 0 cannot start a stream. The frame limit also
  // keeps `pairs` within the sample arrays and the count within a byte.
  if (stream.empty() || stream[0] == 0 || frame_count > cmprs_max_frames ||
      stream.size() < min_stream_to_compress) {
    return ZUVO_ERR_NOT_SUPPORTED;
  }
  // Must come before frame_count is set, which it zeroes.
  clear_for_stream(record);
  record.frame_count = static_cast<uint8_t>(frame_count);
  uint8_t pairs = 0;
  // Strict, so a stream that the record cannot represent in full is refused and the caller can
  // send it as it is.
  const walk_result result = walk_stream(
      stream, frame_count, direction, true, record,
      [&](uint32_t frame, int16_t left, int16_t right) {
        // A frame adds at most one pair, as a second block ends the walk. Frames that reuse a pair
        // store nothing; their clear bit in the bitmap is enough to restore them.
        record.samples[0][pairs] = left;
        record.samples[1][pairs] = right;
        ++pairs;
        record.mark_frame(frame);
      },
      [](uint32_t) {});
  const auto skipped = [&record](const char* text, uint32_t frame, uint32_t detail) {
    // Logs the 1st and the 3,002nd skip and so on, because a stream of this kind would repeat the
    // message with each packet.
    if (record.skipped++ % skip_log_period == 0) {
      ZUVO_LOG_INFO_RC(AUDIO_CMPRS, ZUVO_ERR_NOT_SUPPORTED, text, frame, detail);
    }
  };
  switch (result.problem) {
    case walk_problem::none: break;
    case walk_problem::bad_marker:
      ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE, "  failed to decode framing bit of frame %d",
                     result.frame);
      return ZUVO_ERR_FAILURE;
    case walk_problem::too_many_codec_words:
      ZUVO_LOG_INFO(AUDIO_CMPRS, "Skipped compressing pkt due to too many codec cmd/resp");
      return ZUVO_ERR_NOT_SUPPORTED;
    case walk_problem::second_stream:
      ZUVO_LOG_INFO(AUDIO_CMPRS, "Skipped compressing pkt due to multiple streams");
      return ZUVO_ERR_NOT_SUPPORTED;
    case walk_problem::mixed_widths:
      ZUVO_LOG_INFO(AUDIO_CMPRS,
                    "Skipped compressing pkt due to PCM bit length. (num_bits=%d frame=%d)",
                    result.detail, result.frame);
      return ZUVO_ERR_NOT_SUPPORTED;
    case walk_problem::bad_block_length:
      skipped("Skipped compressing pkt due to PCM bit length. (frame=%d num_bits=%d)", result.frame,
              result.detail);
      return ZUVO_ERR_NOT_SUPPORTED;
    case walk_problem::second_block:
      skipped("Skipped compressing pkt because it contains multiple streams (frame=%d)",
              result.frame, 0);
      return ZUVO_ERR_NOT_SUPPORTED;
    case walk_problem::too_many_overhead_changes:
      ZUVO_LOG_INFO(AUDIO_CMPRS, "Skipped compressing pkt due to too many overhead changes");
      return ZUVO_ERR_NOT_SUPPORTED;
  }
  for (size_t i = 0; i < record.codec_word_count; ++i) {
    ZUVO_LOG_DETAIL(AUDIO_CMPRS, "audio_cmprs_pkt_parse_zarko: Codec Command/Response[%d]: %08x",
                    static_cast<int>(i), record.codec_words[i].word);
  }
  // Frames that end in byte 343 stand for a 344-byte stream. Comparing with the real size finds
  // data after the last frame, which the record would lose.
  const size_t parsed = (result.bytes_used + 3) / 4 * 4;
  if (pairs == 0 || (parsed != stream.size() && parsed != stream.size() + 4)) {
    // A stream without sample pairs offers nothing to compress and is refused without a log line.
    if (pairs != 0) {
      ZUVO_LOG_INFO(AUDIO_CMPRS, "failed to parse the entire Zarko pkt! (%d, %d)",
                    static_cast<int>(parsed), static_cast<int>(stream.size()));
    }
    return ZUVO_ERR_NOT_SUPPORTED;
  }
  record.data_count = pairs;
  return ZUVO_SUCCESS;
}

eZUVO_ERR audio_cmprs_pkt_encode(const sZUVO_AUDIO_CMPRS_PKT_STATE& record, uint32_t flags,
                                 std::span<uint8_t> out, uint32_t& length) {
  // Writes the fields in the order in which audio_cmprs_pkt_decode reads them, so a change to one
  // needs the same change to the other.
  length = 0;
  if (record.channels > 2) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_NOT_SUPPORTED, "num_chnls=%d not supported",
                   record.channels);
    return ZUVO_ERR_NOT_SUPPORTED;
  }
  byte_writer to{out};
  // The presence bits come from the counts, not from has_codec_words and has_overhead_changes, so
  // they agree with the lists written below.
  to.u8(lead_byte({.extended = false,
                   .has_codec_words = record.codec_word_count != 0,
                   .channels = record.channels,
                   .has_overhead_changes = record.overhead_change_count != 0,
                   .version = written_version}));
  to.u8(record.frame_count);
  to.u8(record.data_count);
  to.u8(record.init_overhead);
  to.u8(record.interpolated_count);
  to.u8(static_cast<uint8_t>((record.stream_tag & format_tag_mask) |
                             (record.bits_per_frame == block_bits_24 ? format_wide : 0)));
  // The decoder skips this byte; with it the fixed part is 7 bytes.
  to.u8(0);
  if (record.codec_word_count) {
    to.u8(record.codec_word_count);
    for (size_t i = 0; i < record.codec_word_count; ++i) {
      to.u8(record.codec_words[i].frame);
      to.u32_le(record.codec_words[i].word);
    }
  }
  if (record.overhead_change_count) {
    to.u8(record.overhead_change_count);
    for (size_t i = 0; i < record.overhead_change_count; ++i) {
      to.u8(record.overhead_changes[i].frame);
      to.u8(record.overhead_changes[i].bits);
    }
  }
  // Written for LE16 samples too, since the decoder reads the states whatever the flags.
  for (size_t ch = 0; ch < record.channels; ++ch) {
    to.u16_le(static_cast<uint16_t>(record.coder[ch].predicted));
    to.u16_le(static_cast<uint16_t>(record.coder[ch].previous));
    to.u16_le(static_cast<uint16_t>(record.coder[ch].step_index));
  }
  if (record.channels >= 1) to.bytes(record.bitmap);
  for (size_t ch = 0; ch < record.channels; ++ch) {
    // The flags must match those in the receiver's record, as the packet does not say which form
    // its samples have.
    if (flags & ZUVO_AUDIO_CMPRS_ADPCM) {
      to.bytes(std::span{record.nibbles[ch]}.first((record.data_count + 1) / 2));
    } else {
      for (size_t k = 0; k < record.data_count; ++k) {
        to.u16_le(static_cast<uint16_t>(record.samples[ch][k]));
      }
    }
  }
  // At position 45 this adds 3 zeros and at 48 none; check_whole expects exactly this padding.
  to.zeros((4 - to.position() % 4) % 4);
  // One test covers the writes above, and length stays 0 if the packet did not fit.
  if (to.overran()) return ZUVO_ERR_NO_ROOM;
  length = static_cast<uint32_t>(to.position());
  return ZUVO_SUCCESS;
}

// ---- The bit-serial form

size_t write_stream_frames(std::span<const link_frame> frames, stream_direction direction,
                           std::span<uint8_t> out) {
  const direction_rules rules = rules_of(direction);
  bit_writer to{out};
  for (const link_frame& frame : frames) {
    to.write(1, 1);
    // The mask strips a stray command flag from the overhead bits, so the flag is set exactly when
    // a codec word follows.
    to.write((frame.overhead & rules.overhead_mask) | (frame.codec_word ? rules.command_flag : 0),
             8);
    if (frame.codec_word) {
      // Least significant byte first, as read_codec_word expects.
      for (int byte = 0; byte < 4; ++byte) to.write(*frame.codec_word >> (8 * byte) & 0xFF, 8);
    }
    // Nothing marks the missing block: the next frame's 1 bit, or the padding, tells the reader.
    if (!frame.has_block) continue;
    const uint32_t bits = frame.wide ? block_bits_24 : block_bits_16;
    to.write(0, 1);
    to.write(frame.stream_tag, 4);
    // A 32-bit block goes out as 32 downstream and as 4 the other way.
    to.write(bits / rules.block_length_unit, rules.block_length_bits);
    to.write(static_cast<uint32_t>(frame.left), static_cast<int>(bits / 2));
    to.write(static_cast<uint32_t>(frame.right), static_cast<int>(bits / 2));
  }
  // Rounded up to whole 32-bit words: 56 bits, one 16-bit downstream frame without a codec word,
  // take 8 bytes.
  const size_t bytes = (to.bits() + 31) / 32 * 4;
  // Tested before the padding is written, since the rounded size can pass the end of `out` even
  // when the frames themselves fit.
  if (to.overran() || bytes > out.size()) return 0;
  std::fill(out.begin() + static_cast<ptrdiff_t>((to.bits() + 7) / 8),
            out.begin() + static_cast<ptrdiff_t>(bytes), uint8_t{0});
  // Clears the unused low bits of the last byte begun, which bit_writer left as they were: with 4
  // bits used the mask is 0xF0. A stray 1 there could be read as the start of a block.
  if (to.bits() % 8) out[to.bits() / 8] &= static_cast<uint8_t>(0xFF << (8 - to.bits() % 8));
  return bytes;
}

}  // namespace zarko
