// The slice record: all that is known of the slice in a decoder slot. "mgmt_img" fills it, from
// the packets and then at admission; after that only the slot's decoder thread touches it, until
// the result is collected.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "decoder/format/packet_format.h"
#include "decoder/format/slice_header.h"
#include "decoder/records.h"
#include "decoder/stream/fifo.h"

namespace zarko {

struct sZUVO_IMG_DECODER_FRAME_STORE;

struct tile_source : tile_name {
  bool missing = false;
};

// Fills the tile at location `target` from the cache.
struct tile_entry {
  uint8_t target;
  tile_source source;
};

// Fills it from two cached tiles, one above the other, starting `offset` rows down the first.
struct pair_entry {
  uint8_t target;
  uint8_t offset;
  std::array<tile_source, 2> sources;
};

// One of the at most two other strips that the slice's motion reads.
struct strip_reference {
  std::optional<int> strip;  // with temporal keys it can lie above the display
  bool valid = false;        // the header names a version of it ...
  uint8_t id = 0;            // ... namely this one
  column_mask ref_desc;      // that version's plane toggles
  uint16_t temporal_key = no_temporal_id;

  // The strip of the display that must be at rest while the slice reads it.
  std::optional<int> busy_strip() const { return valid && strip >= 0 ? strip : std::nullopt; }
};

struct sZUVO_IMG_DECODER_SLICE : slice_tag, slice_header {
  // ---- From the packets

  std::vector<tile_entry> tile_entries;
  std::vector<pair_entry> pair_entries;
  bool too_long = false;  // a chunk of stream 0 exceeds max_header_chunk_bits

  // ---- From the header, as far as the configuration allows

  bool lossless = false;  // colours are bytes of the strip's lossless stream, not palette codes
  bool raster_scan = false;
  bool prefilter_on = false;
  bool tile_cache_on = false;
  bool tile_store = false;
  bool temporal_on = false;
  bool temporal_store = false;
  uint16_t temporal_id = no_temporal_id;

  // ---- From admission

  int vert_offset = 0;  // where motion takes its pixels from
  int hor_offset = 0;
  bool temporal_refs_valid = false;
  std::array<strip_reference, 2> references;  // the nearer strip, then the farther

  uint16_t pool_slot = 0;
  uint32_t byte_count = 0;
  column_mask plane_select;  // for each column pair, the plane that is shown as the slice starts
  std::span<sZUVO_IMG_DECODER_FRAME_STORE> frame_stores;  // of the display
  sZUVO_IMG_DECODER_FRAME_STORE* frame_store = nullptr;   // of the strip

  int rows() const { return std::min(height, strip_height); }
  int mb_rows() const { return units_in(rows(), mb_size); }
  int mb_columns() const { return units_in(width, mb_size); }
};

// Reads the header from stream 0. It checks no field, but fails the slice if the stream is short.
void parse_slice_header(cSW_CLIENT_FIFO& fifo, const coding_parameters& config,
                        sZUVO_IMG_DECODER_SLICE& slice);

}  // namespace zarko
