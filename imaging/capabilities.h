// The video part of the capability record: what this end offers, and what a negotiated part means.
#pragma once

#include <cstdint>

#include "decoder/records.h"
#include "pri/interop_ctxt.h"

namespace zarko::img {

inline constexpr uint32_t protocol_halvi = 1;  // the first generation
inline constexpr uint32_t protocol_orsen = 2;
inline constexpr uint32_t protocol_software = 3;

// Writes the offer of this role, from the settings, into every PRI's local record.
void init_interop_ctxt();

struct video_options {
  // Of any negotiated protocol.
  bool selective_ack = false;
  bool power_saving = false;
  bool standby = false;
  bool user_config = false;

  // Of the highest.
  uint32_t protocol = protocol_software;
  bool vertical_motion = false;
  bool horizontal_motion = false;
  bool temporal_caching = false;
  new_color_coding_cap colour;
  tile_image_caching_cap tiles;
};

video_options read_video_options(const video_capabilities& negotiated);

// Writes every negotiated field, so that nothing is left of an earlier session.
void apply_video_options(const video_options& options, coding_parameters& coding);

}  // namespace zarko::img
