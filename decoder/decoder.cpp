// The decoder's plain-function interface, over the process's one controller.

#include "decoder/decoder.h"

#include <algorithm>
#include <memory>

#include "config/env.h"
#include "decoder/control/controller.h"
#include "decoder/control/threads.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/util/system_info.h"

namespace zarko {
namespace {

// Keeps at most one controller in a process-wide state and passes calls on to it, so the entry
// points that use it first test whether it exists. Initialisation checks its arguments, writes the
// cache settings into the caller's configuration, readies the threads and only then builds the
// controller. Enabling is refused while the controller holds slices, and disabling also while
// slices are queued.
constexpr uint32_t cached_tile_bytes = 4500;
// Rounds down, 1048576 / 4500 to 233, so that the tiles counted for a megabyte fit in it.
constexpr uint32_t tiles_per_mb = (1 << 20) / cached_tile_bytes;
constexpr uint32_t cache_size_step_mb = 10;

struct decoder_state {
  display_host host;
  std::unique_ptr<cSW_CLIENT_IPC> controller;
};

immortal<decoder_state> decoder;

void read_switch(std::string_view key, bool& value) { value = env_enabled(key, value); }

// Both cache sizes and temporal_refs replace whatever the caller put there, even with the caches
// switched off. Each size is worked out by its own call, which measures the free memory anew.
void read_cache_settings(sZUVO_IMG_DECODER_CFG& config) {
  read_switch("zarko.enable_tile_based_image_caching", config.tile_cache_enabled);
  read_switch("zarko.enable_tile_vertical_offset_caching", config.tile_pairs_enabled);
  config.tile_cache_tiles = sw_client_ipc_get_cache_size_tiles();

  read_switch("zarko.show_image_cache_hits", config.show_cache_hits);
  read_switch("zarko.invert_lossy_image", config.invert_lossy);

  read_switch("zarko.enable_client_temporal_image_caching", config.temporal_cache_enabled);
  config.temporal_cache_mb = sw_client_ipc_get_cache_size_mb();
  config.temporal_refs = temporal_refs_unset;
}

}  // namespace

uint32_t default_decoder_threads() {
  return std::min(zuvo_util_get_num_processors(), ZUVO_IMG_DECODER_MAX_THREADS);
}

eZUVO_ERR sw_client_ipc_init(sZUVO_IMG_DECODER_CFG& config, uint32_t thread_count) {
  // The checks come before any change, so a refused call leaves the configuration, the threads and
  // a live decoder as they were.
  if (decoder->controller) return ZUVO_ERR_NOT_READY;
  if (thread_count < 1 || thread_count > ZUVO_IMG_DECODER_MAX_THREADS)
    return ZUVO_ERR_INVALID_PARAM;
  if (!config.layout || !config.channel || !config.done_callback) return ZUVO_ERR_NULL_POINTER;

  read_cache_settings(config);
  // The threads outlive a decoder, so this registers only those that do not exist yet: after a
  // decoder with 4, one with 6 adds two, and one with 2 leaves two waiting at the gate.
  if (thread_count > 1) decoder_threads_init(thread_count);
  decoder->controller = std::make_unique<cSW_CLIENT_IPC>(config, decoder->host, thread_count);
  return ZUVO_SUCCESS;
}

void sw_client_ipc_exit() { decoder->controller.reset(); }

void sw_client_ipc_set_display_host(display_host host) { decoder->host = std::move(host); }

uint32_t sw_client_ipc_get_cache_size_mb() {
  const uint32_t wanted = env_uint32("zarko.image_cache_size_mb");
  const uint32_t affordable = std::min(wanted, zuvo_util_get_avail_phys_mem_mb() / 2);
  // With a setting of 256 and 310 MB free, 155 is affordable and 150 remains, unless the minimum
  // is larger. The minimum is applied last, so it can exceed both the setting and half the free
  // memory.
  const uint32_t size =
      std::max(affordable - affordable % cache_size_step_mb, ZUVO_IMG_MIN_CACHE_MB);
  if (size < wanted) {
    ZUVO_LOG_INFO(IPC, "Overriding cache size from %d MB to %d MB due to memory constraint",
                  static_cast<int>(wanted), static_cast<int>(size));
  }
  return size;
}

uint32_t sw_client_ipc_get_cache_size_tiles() {
  const uint32_t megabytes = sw_client_ipc_get_cache_size_mb();
  // A size in bytes would overflow 32 bits from 4096 MB on; counted in tiles, that size is only
  // 954368.
  const uint32_t tiles = megabytes * tiles_per_mb;
  ZUVO_LOG_DETAIL(
      IPC, "------> Cache size calc: cache_size_mb: %d, size of tile: %d, cache_size_tiles: %d",
      static_cast<int>(megabytes), static_cast<int>(cached_tile_bytes), static_cast<int>(tiles));
  return tiles;
}

eZUVO_ERR sw_client_ipc_enable_decoder() {
  cSW_CLIENT_IPC* const controller = decoder->controller.get();
  if (!controller || controller->holds_slices()) return ZUVO_ERR_NOT_READY;
  controller->set_quant_tables();
  return controller->configure_decoder_displays();
}

eZUVO_ERR sw_client_ipc_disable_decoder() {
  cSW_CLIENT_IPC* const controller = decoder->controller.get();
  if (!controller) return ZUVO_ERR_NOT_READY;
  // Read once, so that the test and the log message use the same number.
  const uint32_t available = controller->available_slices();
  if (controller->holds_slices() || available > 0) {
    ZUVO_LOG_DETAIL(IPC, "Decoder disable pending (n_busy_threads=%d, n_available_slices=%d)",
                    static_cast<int>(controller->slices_on_threads()), static_cast<int>(available));
    return ZUVO_ERR_PENDING;
  }
  controller->set_quant_tables();
  ZUVO_LOG_INFO(IPC, "Decoder disable complete.");
  return ZUVO_SUCCESS;
}

// An id that comes while there is no controller is dropped, not kept for the next one as the
// display host is.
void sw_client_ipc_set_subsession_id(uint8_t id) {
  if (decoder->controller) decoder->controller->set_subsession_id(id);
}

void sw_client_ipc_blank_displays() {
  if (decoder->controller) decoder->controller->blank_displays();
}

void sw_client_ipc_log_stats() {
  if (decoder->controller) decoder->controller->log_stats();
}

eZUVO_ERR sw_client_ipc_get_available_slices(uint32_t& count) {
  count = decoder->controller ? decoder->controller->available_slices() : 0;
  return decoder->controller ? ZUVO_SUCCESS : ZUVO_ERR_FAILURE;
}

slice_results sw_client_ipc_decode_slices() {
  return decoder->controller ? decoder->controller->decode_multiple_slices() : slice_results{};
}

slice_results sw_client_ipc_thread_done(uint32_t lane) {
  return decoder->controller ? decoder->controller->thread_done(lane) : slice_results{};
}

}  // namespace zarko
