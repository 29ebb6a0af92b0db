// The records that cross the border between the imaging manager and the decoder. The imaging
// manager owns the configuration and the layout; both sides touch them only on "mgmt_img".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace zarko {

class image_channel;

inline constexpr uint32_t ZUVO_IMG_DECODER_MAX_THREADS = 8;
inline constexpr uint32_t ZUVO_IMG_DECODER_MAX_WIDTH = 4096;
inline constexpr uint32_t ZUVO_IMG_DECODER_MAX_HEIGHT = 4096;
inline constexpr uint32_t ZUVO_IMG_DECODER_MAX_DISPLAYS = 4;
inline constexpr uint32_t ZUVO_IMG_MIN_CACHE_MB = 50;

// In temporal_refs: there is no temporal cache, or it has not counted its references yet.
inline constexpr uint32_t temporal_refs_unset = 65535;

// The wavelet's quantisation: for each band, one shift for luma and one for chroma.
using band_shifts = std::array<uint8_t, 26>;

// Where the displays lie in the host's frame buffer. Enabling the decoder moves x and y so that
// the top left corner is (0, 0), and fills in the totals.
struct sZUVO_IMG_DECODER_LAYOUT {
  struct display {
    bool enabled = false;
    uint16_t width = 0;  // of the picture that the slices code, before any rotation
    uint16_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t rotation = 0;  // clockwise quarter turns; a value above 3 counts as 0
  };

  std::array<display, ZUVO_IMG_DECODER_MAX_DISPLAYS> displays;
  uint16_t total_width = 0;
  uint16_t total_height = 0;
};

// Everything that decides how a slice is decoded. Each slice takes a copy as it leaves the queue,
// so no decoder thread ever reads the imaging manager's record.
struct coding_parameters {
  // ---- From the server's parameter block: its word and bits.

  uint32_t colour_scale_r = 0;  // 0: 0-7
  uint32_t colour_scale_b = 0;  // 0: 8-15
  uint32_t param_0_16 = 0;      // 0: 16-23
  uint32_t param_0_24 = 0;      // 0: 24-31

  uint32_t rounding = 0;           // 1: 0-3
  uint32_t plane_cap_y = 0;        // 1: 8-11
  uint32_t ll_plane_cap_y = 0;     // 1: 12-15
  uint32_t plane_cap_c = 0;        // 1: 16-19
  uint32_t ll_plane_cap_c = 0;     // 1: 20-23
  uint32_t ll_extra_planes_y = 0;  // 1: 24-27
  uint32_t ll_extra_planes_c = 0;  // 1: 28-31

  uint32_t rice_parameter = 0;             // 2: 2-3
  bool combined_mask_keep_ctx = false;     // 2: 4
  bool text_object_mask_keep_ctx = false;  // 2: 5
  bool background_keep_ctx = false;        // 2: 6
  bool block_info_keep_ctx = false;        // 2: 7
  uint32_t param_2_8 = 0;                  // 2: 8-15

  uint32_t combined_mask_init_state = 0;     // 3: 0-5
  bool combined_mask_init_mps = false;       // 3: 6
  bool combined_mask_plain_bits = false;     // 3: 7
  uint32_t text_object_mask_init_state = 0;  // 3: 8-13
  bool text_object_mask_init_mps = false;    // 3: 14
  bool text_object_mask_plain_bits = false;  // 3: 15
  uint32_t background_init_state = 0;        // 3: 16-21
  bool background_init_mps = false;          // 3: 22
  bool background_plain_bits = false;        // 3: 23
  uint32_t block_info_init_state = 0;        // 3: 24-29
  bool block_info_init_mps = false;          // 3: 30
  bool block_info_plain_bits = false;        // 3: 31

  band_shifts band_shift_table{};  // takes effect when the decoder is next enabled

  // ---- From the negotiation, at activation.

  bool generation_flag = false;  // slice headers carry col_mask; clear for a first-generation peer
  uint32_t peer_generation = 0;  // 1 or 2
  uint32_t video_protocol = 0;   // 1 to 3
  uint32_t header_mode = 0;      // bit 1: slice headers carry mv_hor; bit 0: mv_vert
  bool vertical_wide_motion = false;
  bool horizontal_wide_motion = false;

  bool new_colour_coding = false;
  uint32_t colour_option_1 = 0;
  bool colour_raster_scan = false;
  bool colour_prefilter = false;
  bool colour_uncompressed = false;  // takes effect when the decoder is next enabled

  // ---- From the settings, by sw_client_ipc_init; the first three are then negotiated.

  bool tile_cache_enabled = false;
  bool tile_pairs_enabled = false;
  bool temporal_cache_enabled = false;
  bool show_cache_hits = false;
  bool invert_lossy = false;
};

// The four words and the table that the server sends with its imaging configuration.
struct parameter_block {
  std::array<uint32_t, 4> words{};
  band_shifts band_shift_table{};
};

// Sets the first group of fields above, and leaves the others.
void unpack_parameter_block(const parameter_block& block, coding_parameters& parameters);
parameter_block pack_parameter_block(const coding_parameters& parameters);

struct sZUVO_IMG_DECODER_CFG : coding_parameters {
  // ---- Set by the imaging manager before sw_client_ipc_init; they outlive the decoder.

  sZUVO_IMG_DECODER_LAYOUT* layout = nullptr;
  image_channel* channel = nullptr;

  // Posts one SLICE_READY_EVENT without waiting, and says whether there was room. Called on the
  // transport's receive thread.
  std::function<bool()> post_slice_ready;

  // Posts EVENT_DECODER_THREAD_DONE, which must never be lost, with the lane of the slice that a
  // decoder thread has finished; at most one for each lane is ever outstanding, and there are two
  // lanes for each thread. Called on that decoder thread.
  std::function<void(uint32_t lane)> done_callback;

  // ---- Set by sw_client_ipc_init. The caches keep the sizes that they were made with.

  uint32_t tile_cache_tiles = 0;
  uint32_t temporal_cache_mb = 0;
  uint32_t temporal_refs = 0;

  // ---- The imaging manager's, at any time.

  bool disable_pending = false;  // slices are dropped until the decoder is idle
  bool hash_override = false;    // show a frame whose hash is wrong
};

enum eZUVO_IMG_DECODER_STATUS : uint32_t {
  ZUVO_IMG_DECODER_STATUS_OK = 0,
  ZUVO_IMG_DECODER_STATUS_DROPPED = 1,     // by rate control, or for a pending disable
  ZUVO_IMG_DECODER_STATUS_BAD_REF = 2,     // it builds on content that the decoder does not hold
  ZUVO_IMG_DECODER_STATUS_BAD_DECODE = 3,  // it is malformed
  ZUVO_IMG_DECODER_STATUS_CACHE_MISS = 5,  // a tile could not be recalled
};

// A cached tile's name, as slices and acknowledgements spell it.
struct sZUVO_IMG_DECODER_MISSING_TILE {
  uint8_t location = 0;
  uint8_t display_fsp = 0;  // display * 64 + fsp
  uint8_t fsid = 0;
  uint8_t extfsid = 0;

  bool operator==(const sZUVO_IMG_DECODER_MISSING_TILE&) const = default;
};

inline constexpr uint32_t max_missing_tiles = 64;

struct sZUVO_IMG_DECODER_SLICE_RESULT {
  eZUVO_IMG_DECODER_STATUS status = ZUVO_IMG_DECODER_STATUS_BAD_DECODE;
  uint8_t slice_id = 0;
  bool end_of_frame = false;  // the slice closed a frame, whose hash was examined
  uint8_t display = 0;
  std::vector<sZUVO_IMG_DECODER_MISSING_TILE>
      missing;  // of a cache miss; max_missing_tiles at most
};

// In the order in which the slices arrived.
using slice_results = std::vector<sZUVO_IMG_DECODER_SLICE_RESULT>;

}  // namespace zarko
