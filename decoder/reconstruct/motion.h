// Motion: a quadrant copied from elsewhere in the display, or from the temporal cache. A slice has
// one vector for all its quadrants. Runs on the slice's decoder thread.
#pragma once

#include "decoder/cache/temporal_cache.h"
#include "decoder/format/geometry.h"
#include "decoder/stream/slice.h"

namespace zarko {

struct motion_source {
  const sZUVO_IMG_DECODER_SLICE& slice;
  TemporalCache* temporal_cache;  // there may be none
  bool show_cache_hits;
};

// Pixels whose source the slice does not refer to, or that does not exist, stay as they are.
void fetch_motion_quadrant(const motion_source& source, int mb_x, int mb_y, int quadrant,
                           pixel_block& target);

}  // namespace zarko
