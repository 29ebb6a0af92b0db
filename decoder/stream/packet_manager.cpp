// Stream separation. format/packet_format.h has the layout of the chunks; the preambles are:
//
//   tiles   u8 count, then for each: u8 target, a tile's name
//   pairs   u8 count, then for each: u8 target, u8 offset, two tiles' names; only when negotiated

#include "decoder/stream/packet_manager.h"

namespace zarko {

// Reads the payloads of a slice as one sequence of bytes.
class cSW_CLIENT_PACKET_MANAGER::cursor {
 public:
  explicit cursor(slice_packets& packets) : packets_(packets) {}

  bool next_packet() {
    const auto packet = packets_.get_next_packet();
    if (packet) packet_ = *packet;
    return packet.has_value();
  }

  uint64_t tag() const { return packet_.tag; }
  size_t left_in_packet() const { return packet_.payload.size(); }

  const uint8_t* take(size_t count) {
    const uint8_t* const first = packet_.payload.data();
    packet_.payload = packet_.payload.subspan(count);
    return first;
  }

  // None when the slice ends first.
  std::optional<uint16_t> u16_be() {
    uint16_t word = 0;
    for (int i = 0; i < 2; ++i) {
      while (left_in_packet() == 0) {
        if (!next_packet()) return std::nullopt;
      }
      word = static_cast<uint16_t>(word << 8 | *take(1));
    }
    return word;
  }

  // A preamble may not be cut short, nor run through an empty packet.
  uint8_t preamble_byte() {
    if (left_in_packet() == 0) next_packet();
    if (left_in_packet() == 0) fail_slice(decode_error::out_of_data);
    return *take(1);
  }

  tile_source preamble_source() {
    tile_source source;
    source.location = preamble_byte();
    const uint8_t display_fsp = preamble_byte();
    source.display = display_fsp / max_strips;
    source.fsp = display_fsp % max_strips;
    source.fsid = preamble_byte();
    source.extfsid = preamble_byte();
    return source;
  }

 private:
  slice_packets& packets_;
  sZUVO_IMG_DECODER_PACKET packet_;
};

void cSW_CLIENT_PACKET_MANAGER::reset() {
  for (cSW_CLIENT_FIFO& fifo : streams_.forward) fifo.reset();
  streams_.wavelet.reset();
  streams_.segment_ends.clear();
  chunk_ = {};
  packets_.FreePackets();
}

bool cSW_CLIENT_PACKET_MANAGER::process_slice_packets(slice_packets packets,
                                                      sZUVO_IMG_DECODER_SLICE& slice) {
  reset();
  packets_ = std::move(packets);
  slice = {};
  try {
    read_packets(slice);
    parse_slice_header(streams_.forward[stream_header], config_, slice);
    return true;
  } catch (const sZUVO_IMG_DECODER_DECODE_ERROR_EXP&) {
    return false;
  }
}

void cSW_CLIENT_PACKET_MANAGER::read_packets(sZUVO_IMG_DECODER_SLICE& slice) {
  cursor in{packets_};
  bool preambles_read = false;
  while (in.next_packet()) {
    static_cast<slice_tag&>(slice) = parse_slice_tag(in.tag());
    if (slice.cache_preamble && !preambles_read) {
      extract_cache_tile_preamble(in, slice);
      if (config_.tile_pairs_enabled) extract_cache_pair_preamble(in, slice);
      preambles_read = true;
    }
    separate_streams(in, slice);
  }
}

void cSW_CLIENT_PACKET_MANAGER::extract_cache_tile_preamble(cursor& in,
                                                            sZUVO_IMG_DECODER_SLICE& slice) const {
  if (in.left_in_packet() == 0) fail_slice(decode_error::out_of_data);
  int count = in.preamble_byte();
  // Without pairs, an empty preamble would not be sent, so 0 is free to mean a whole strip.
  if (count == 0 && !config_.tile_pairs_enabled) count = max_strip_tiles;
  slice.tile_entries.reserve(count);
  while (count-- > 0) slice.tile_entries.push_back({in.preamble_byte(), in.preamble_source()});
}

void cSW_CLIENT_PACKET_MANAGER::extract_cache_pair_preamble(cursor& in,
                                                            sZUVO_IMG_DECODER_SLICE& slice) {
  for (int count = in.preamble_byte(); count > 0; --count) {
    slice.pair_entries.push_back(
        {in.preamble_byte(), in.preamble_byte(), {in.preamble_source(), in.preamble_source()}});
  }
}

// To the end of the current packet, or of a later one if a header runs on into it.
void cSW_CLIENT_PACKET_MANAGER::separate_streams(cursor& in, sZUVO_IMG_DECODER_SLICE& slice) {
  if (in.left_in_packet() == 0) in.next_packet();
  while (in.left_in_packet() > 0) {
    if (chunk_.bits > 0) {
      take_chunk_data(in);
    } else {
      begin_chunk(in, slice);
    }
  }
}

// A slice that ends inside a header is not malformed by that alone.
void cSW_CLIENT_PACKET_MANAGER::begin_chunk(cursor& in, sZUVO_IMG_DECODER_SLICE& slice) {
  const auto header = in.u16_be();
  if (!header) return;
  chunk_ = parse_chunk_header(*header);
  if (chunk_.stream == stream_header && chunk_.bits > max_header_chunk_bits) slice.too_long = true;
  if (chunk_.stream != stream_block_flags || !chunk_.segment_end) return;

  const auto position = in.u16_be();
  if (!position) return;
  if (streams_.segment_ends.size() == slice_streams::max_segments) {
    fail_slice(decode_error::too_many_chunks);
  }
  streams_.segment_ends.push_back(parse_block_position(*position));
}

void cSW_CLIENT_PACKET_MANAGER::take_chunk_data(cursor& in) {
  const auto bits = static_cast<uint32_t>(std::min<size_t>(chunk_.bits, 8 * in.left_in_packet()));
  bit_fifo& fifo = streams_.get_fifo(chunk_.stream);
  fifo.put_chunk(bits, in.take((bits + 7) / 8));
  chunk_.bits -= bits;
  if (chunk_.bits == 0 && chunk_.segment_end) fifo.set_mark();
}

}  // namespace zarko
