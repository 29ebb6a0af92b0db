// The variants for ARM processors, which this build does not have. Making one logs that and stops
// the process; none is made while the ARM bits of cpu_capabilities are clear, as they always are.
#pragma once

#include "decoder/entropy/entropy.h"
#include "decoder/reconstruct/itsq.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"

namespace zarko {

template <typename Plain, const char* Line>
struct disabled_variant final : Plain {
  template <typename... Arguments>
  explicit disabled_variant(Arguments&&... arguments) : Plain(arguments...) {
    ZUVO_LOG_CRITICAL(IMG_DECODER, ZUVO_SUCCESS, "%s", Line);
    ZUVO_FATAL();
  }
};

inline constexpr char no_entropy_neon[] = "cSW_CLIENT_ENTROPY_NEON: ARM NEON disabled!";
inline constexpr char no_itsq_neon[] = "cSW_CLIENT_ITSQ_NEON: ARM NEON disabled!";
inline constexpr char no_itsq_wmmx2[] = "cSW_CLIENT_ITSQ_WMMX2: WMMXT disabled!";
inline constexpr char no_tile_neon[] = "cSW_CLIENT_NONMASKED_TILE_NEON: ARM NEON disabled!";
inline constexpr char no_tile_wmmx2[] = "cSW_CLIENT_NONMAKSED_TILE_WMMX2: WMMXT disabled!";

using cSW_CLIENT_ENTROPY_NEON = disabled_variant<cSW_CLIENT_ENTROPY, no_entropy_neon>;
using cSW_CLIENT_ITSQ_NEON = disabled_variant<cSW_CLIENT_ITSQ, no_itsq_neon>;
using cSW_CLIENT_ITSQ_WMMX2 = disabled_variant<cSW_CLIENT_ITSQ, no_itsq_wmmx2>;
using cSW_CLIENT_NONMASKED_TILE_NEON = disabled_variant<cSW_CLIENT_NONMASKED_TILE, no_tile_neon>;
using cSW_CLIENT_NONMASKED_TILE_WMMX2 = disabled_variant<cSW_CLIENT_NONMASKED_TILE, no_tile_wmmx2>;

}  // namespace zarko
