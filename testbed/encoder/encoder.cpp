// Frames, strips and slices: what is coded next, and what it builds on.

#include "testbed/encoder/encoder.h"

#include <algorithm>
#include <utility>

#include "decoder/reconstruct/colour.h"
#include "runtime/fatal.h"
#include "testbed/encoder/column_encoder.h"

namespace zarko::testbed {
namespace {

// Cuts a picture into strips and codes them as a run of slices that refine it until it is exact.
// next_slice() opens a frame by marking, in each strip, the column pairs with unfinished
// macroblocks; encode_slice() then clears the marks as it codes and stops at the size limit. The
// frame ends when no strip has a mark left. set_picture() and restart_strip() feed the same loop:
// one flags macroblocks, the other wipes a strip's records and marks the whole strip. to_packets()
// cuts a finished slice for sending.
constexpr int planes_per_refinement = 2;
// The frame number has six bits in a packet's tag, 32 to 37, so it goes from 63 back to 0.
constexpr int frame_numbers = 64;

// A band is cut the more, the less an error in it shows. Each pair of rows is luma and chroma, from
// level 4 to level 1.
// clang-format off
constexpr band_shifts shift_table{
    0, 0,        // LL
    0, 1, 2, 2,  // horizontal detail
    1, 2, 2, 3,
    0, 1, 2, 2,  // vertical detail
    1, 2, 2, 3,
    1, 2, 2, 3,  // diagonal detail
    2, 2, 3, 4,
};
// clang-format on

class strip_state {
 public:
  strip_state(int width, int height)
      : width_(width),
        height_(height),
        macroblocks_(units_in(width, mb_size) * units_in(height, mb_size)) {}

  int height() const { return height_; }
  int mb_columns() const { return units_in(width_, mb_size); }

  // The records are stored column by column, from top to bottom, so a macroblock column is one
  // contiguous span.
  std::span<macroblock_record> column(int mb_x) {
    const size_t rows = units_in(height_, mb_size);
    return std::span{macroblocks_}.subspan(rows * mb_x, rows);
  }

  // A mask bit stands for two macroblock columns: 6 and 7 share bit 3, and either of them being
  // unfinished sets it.
  column_mask unfinished_pairs() {
    column_mask pairs;
    for (int mb_x = 0; mb_x < mb_columns(); ++mb_x) {
      if (!std::ranges::all_of(column(mb_x), &macroblock_record::finished)) pairs.set(mb_x / 2);
    }
    return pairs;
  }

  bool finished() const { return std::ranges::all_of(macroblocks_, &macroblock_record::finished); }

  // Marking the columns here also opens a frame if none is open. That frame then holds only
  // restarted strips, and the unfinished columns of the others wait for the next one. The version
  // is kept, so slice numbers run on across a restart.
  void restart() {
    std::ranges::fill(macroblocks_, macroblock_record{});
    due = make_column_mask(width_);
    can_build_on = false;
    ++restarts;
  }

  column_mask due;  // in this frame
  uint8_t version = no_version_id;
  bool can_build_on = false;
  uint32_t restarts = 0;

 private:
  int width_;
  int height_;
  std::vector<macroblock_record> macroblocks_;
};

}  // namespace

struct encoder::state {
  bool frame_is_open() const {
    return std::ranges::any_of(strips, [](const strip_state& strip) { return strip.due.any(); });
  }

  // Folds in the latest slice number of each strip from the top down. Strips that have sent
  // nothing are left out. encode_slice() calls it after next_header() has moved the number on, so
  // the slice in hand counts too.
  uint32_t frame_hash() const {
    uint32_t hash = frame_hash_basis;
    for (const strip_state& strip : strips) {
      if (strip.version != no_version_id) hash = fnv_step(hash, strip.version);
    }
    return hash;
  }

  slice_header next_header(strip_state& strip) const;
  encoded_slice encode_slice(int fsp);

  picture image;
  encoder_options options;
  coding_parameters parameters = encoder_parameters();
  // Must stay below parameters: members are initialised in the order of declaration, and this one
  // is built from them.
  wavelet_encoder wavelet{parameters};
  std::vector<strip_state> strips;
  uint8_t frame = 0;
  // Gathers over all slices of a frame whether a changed macroblock was coded; the last slice
  // reports it and clears it.
  bool frame_changes = false;
};

// Each slice builds on the one before, even in other columns: so after a loss the decoder refuses
// the strip's slices, instead of refining what it never got.
slice_header encoder::state::next_header(strip_state& strip) const {
  slice_header header;
  header.base_quality = header.base_quality_masked = options.first_quality;
  header.quality_step_high = planes_per_refinement;
  header.lossless_quality_step = exact_quality;
  header.text_mask_ctx = text_mask_model;
  header.width = static_cast<int>(image.width);
  header.height = strip.height();
  // False for the first slice after a start or a restart, true from then on.
  header.ref_slice0_valid = std::exchange(strip.can_build_on, true);
  // Taken before the next line overwrites the version with this slice's own number.
  header.ref_slice0_id = strip.version;
  // The remainder keeps no_version_id from ever being used as a number. A new strip starts at that
  // value, so its first slice is number 1, and the number before no_version_id is followed by 0.
  header.f_seq_id = strip.version = (strip.version + 1) % no_version_id;
  return header;
}

encoded_slice encoder::state::encode_slice(int fsp) {
  strip_state& strip = strips[fsp];
  slice_header header = next_header(strip);
  column_encoder columns{
      image, fsp, header, wavelet, options.lossless_colours, options.colour_prefilter};
  for (int pair = 0; strip.due.any(); ++pair) {
    if (!strip.due[pair]) continue;
    strip.due.reset(pair);
    header.col_mask.set(pair);
    // With an odd number of macroblock columns the last pair has only one, hence the minimum.
    for (int mb_x = 2 * pair; mb_x < std::min(2 * pair + 2, strip.mb_columns()); ++mb_x) {
      // Asked before encode() is handed the records, which it is free to alter.
      frame_changes |= std::ranges::any_of(strip.column(mb_x), &macroblock_record::changed);
      columns.encode(mb_x, strip.column(mb_x));
    }
    // Tested after a whole pair, so each slice makes progress however small the limit is. Pairs
    // still marked go into the strip's next slice.
    if (columns.bytes_so_far() >= options.slice_bytes) break;
  }

  // By now the marks of the coded pairs are gone, so if no frame is open this slice was the last.
  // The name takes the frame number before it moves on below.
  const slice_name name{options.display, static_cast<uint8_t>(fsp), header.f_seq_id,
                        frame,           !frame_is_open(),          strip.restarts};
  if (name.is_last_slice) {
    // This assigns the flags, so it has to come before the lossless flags are added.
    header.slice_flags = slice_flag_hash;
    if (std::exchange(frame_changes, false)) header.slice_flags |= slice_flag_changed;
    header.ext_word0 = frame_hash();
    frame = (frame + 1) % frame_numbers;
  }
  // Each slice's compressed colours stand alone, so that any slice may be lost.
  if (options.lossless_colours)
    header.slice_flags |= slice_flag_lossless | slice_flag_reset_lossless;
  return {name, columns.finish(header)};
}

encoder::encoder(picture_view image, const encoder_options& options)
    : state_(std::make_unique<state>()) {
  ZUVO_ASSERT(image.width >= 1 && image.width <= ZUVO_IMG_DECODER_MAX_WIDTH);
  ZUVO_ASSERT(image.height >= 1 && image.height <= ZUVO_IMG_DECODER_MAX_HEIGHT);
  state_->image = {image.width, image.height, {image.pixels.begin(), image.pixels.end()}};
  state_->options = options;
  // The last strip takes the rows that are left: with strips of 64 rows, a height of 720 gives
  // eleven full strips and one of 16 rows.
  for (int rows = static_cast<int>(image.height); rows > 0; rows -= strip_height) {
    state_->strips.emplace_back(image.width, std::min(rows, strip_height));
  }
}

// The moves and the destructor are defined here because unique_ptr needs the complete type of
// state to delete it.
encoder::encoder(encoder&&) noexcept = default;
encoder& encoder::operator=(encoder&&) noexcept = default;
encoder::~encoder() = default;

void encoder::set_picture(picture_view image) {
  picture& held = state_->image;
  ZUVO_ASSERT(image.width == held.width && image.height == held.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    strip_state& strip = state_->strips[y / strip_height];
    for (uint32_t x = 0; x < image.width; ++x) {
      // Only colour bits count: a pixel that differs in other bits is neither copied nor flagged.
      if (((image.at(x, y) ^ held.at(x, y)) & colour_bits) == 0) continue;
      held.at(x, y) = image.at(x, y);
      // Flags only add up until the macroblock is coded. The marks of an open frame are left
      // alone, so a column that it has already coded is not visited again in it.
      strip.column(x / mb_size)[y % strip_height / mb_size].changed = true;
    }
  }
}

std::optional<encoded_slice> encoder::next_slice() {
  std::vector<strip_state>& strips = state_->strips;
  if (!state_->frame_is_open()) {
    // Marks are renewed only between frames, so a column coded in this frame cannot come back
    // before the other strips have had their turn.
    for (strip_state& strip : strips) strip.due = strip.unfinished_pairs();
  }
  for (int fsp = 0; fsp < std::ssize(strips); ++fsp) {
    if (strips[fsp].due.any()) return state_->encode_slice(fsp);
  }
  return std::nullopt;
}

bool encoder::finished() const {
  return std::ranges::all_of(state_->strips, &strip_state::finished);
}

void encoder::restart_strip(uint8_t fsp) { state_->strips.at(fsp).restart(); }

void encoder::slice_lost(const slice_name& slice) {
  // Example: three slices made at count 0 are reported lost. The first report restarts the strip
  // and makes the count 1; the other two still say 0 and do nothing.
  if (state_->strips.at(slice.fsp).restarts == slice.restarts) restart_strip(slice.fsp);
}

coding_parameters encoder_parameters() {
  constexpr uint32_t unit_colour_scale = 64;
  return {.colour_scale_r = unit_colour_scale,
          .colour_scale_b = unit_colour_scale,
          .rounding = 6,
          .plane_cap_y = max_magnitude_planes,
          .ll_plane_cap_y = max_magnitude_planes,
          .plane_cap_c = max_magnitude_planes,
          .ll_plane_cap_c = max_magnitude_planes,
          .band_shift_table = shift_table,
          .generation_flag = true,
          .peer_generation = 2,
          .video_protocol = 3};
}

encoder_options coding_for(const coding_parameters& negotiated, encoder_options options) {
  // The encoder writes text in raster order only, and always compresses.
  options.lossless_colours = negotiated.new_colour_coding && negotiated.colour_raster_scan &&
                             !negotiated.colour_uncompressed;
  // The prefilter works on the lossless colour bytes, so without them it stays off even if it was
  // negotiated.
  options.colour_prefilter = options.lossless_colours && negotiated.colour_prefilter;
  return options;
}

enable_step encoder_setup(uint32_t width, uint32_t height, const encoder_options& options) {
  enable_step setup{.parameters = encoder_parameters()};
  coding_parameters& coding = setup.parameters;
  // Sets the flags that coding_for() reads, so that decoder and slices agree on the colour coding.
  coding.new_colour_coding = coding.colour_raster_scan = options.lossless_colours;
  coding.colour_prefilter = options.lossless_colours && options.colour_prefilter;
  setup.layout.displays[0] = {.enabled = true,
                              .width = static_cast<uint16_t>(width),
                              .height = static_cast<uint16_t>(height)};
  return setup;
}

coded_slice to_packets(const encoded_slice& slice, const packet_options& options) {
  constexpr uint64_t end_of_slice = 1 << 15;
  const auto field = [](uint64_t value, int first) { return value << first; };
  // The fields are not masked, apart from the subsession, so a display above 3 or a strip above 63
  // would run into its neighbour. They are widened to 64 bits first, since most shifts pass bit
  // 31.
  const uint64_t tag = field(slice.fsp, 16) | field(slice.display, 22) | field(slice.f_seq_id, 24) |
                       field(slice.frame, 32) | field(slice.is_last_slice, 38) |
                       field(options.ack_request, 39) | field(options.slice_id, 40) |
                       field(options.subsession_id & 15, 48);
  coded_slice packets;
  // A slice of 2500 bytes at 1100 per packet gives 1100, 1100 and 300 bytes with indexes 0, 1 and
  // 2, the last with the end bit. payload_bytes must be at least 1, or the loop would not advance.
  // The index has the 15 bits below the end bit.
  for (std::span rest{slice.bytes}; !rest.empty();) {
    const auto payload = rest.first(std::min(rest.size(), options.payload_bytes));
    rest = rest.subspan(payload.size());
    packets.push_back({tag | packets.size() | (rest.empty() ? end_of_slice : 0),
                       {payload.begin(), payload.end()}});
  }
  return packets;
}

}  // namespace zarko::testbed
