// The image decoder, as the imaging manager drives it. There is one in the process.
//
// The road of a slice:
//   1. The transport queues it, and the decoder posts SLICE_READY_EVENT (post_slice_ready).
//   2. On that event the manager calls sw_client_ipc_decode_slices, which splits each waiting slice
//      into its bit streams, checks its references and gives it to a decoder thread.
//   3. The thread decodes it into the frame store and posts EVENT_DECODER_THREAD_DONE
//      (done_callback).
//   4. On that event the manager calls sw_client_ipc_thread_done, which completes slices in their
//      order of arrival and, at the end of a frame, repaints; then sw_client_ipc_decode_slices
//      again, to keep the threads busy.
//   5. After either event, while disable_pending is set, it tries sw_client_ipc_disable_decoder.
// With one thread, each call in step 2 takes one slice all the way by itself.
//
// Everything here is called on "mgmt_img", or during start-up, unless it says otherwise.
#pragma once

#include <cstdint>

#include "decoder/records.h"
#include "decoder/services.h"
#include "runtime/status.h"

namespace zarko {

// One for each processor, up to ZUVO_IMG_DECODER_MAX_THREADS.
uint32_t default_decoder_threads();

// Reads the cache settings into the configuration, makes the decoder, and registers its threads
// (none when thread_count is 1). The configuration must outlive the decoder.
eZUVO_ERR sw_client_ipc_init(sZUVO_IMG_DECODER_CFG& config,
                             uint32_t thread_count = default_decoder_threads());

// Frees a decoder whose threads are idle, so that another may be made; the threads stay, and serve
// the next one. The library keeps its decoder for good.
void sw_client_ipc_exit();

// Installed once, during start-up, by whoever speaks to the host application; before or after
// sw_client_ipc_init.
void sw_client_ipc_set_display_host(display_host host);

// The size of either image cache, as the setting and the free memory allow. Any thread.
uint32_t sw_client_ipc_get_cache_size_mb();
uint32_t sw_client_ipc_get_cache_size_tiles();

// Lays the displays out afresh and asks the host for a frame buffer. ZUVO_ERR_INVALID_PARAM for an
// impossible layout and ZUVO_ERR_NO_MEMORY leave every display disabled; ZUVO_ERR_NOT_READY means
// that slices are still in flight, and changes nothing.
eZUVO_ERR sw_client_ipc_enable_decoder();

// ZUVO_ERR_PENDING while a slice is queued or in flight.
eZUVO_ERR sw_client_ipc_disable_decoder();

void sw_client_ipc_set_subsession_id(uint8_t id);
void sw_client_ipc_blank_displays();
void sw_client_ipc_log_stats();

// The slices that wait in the channel's queue; ZUVO_ERR_FAILURE and 0 when there is no decoder.
eZUVO_ERR sw_client_ipc_get_available_slices(uint32_t& count);

// Both give the results that have become ready.
slice_results sw_client_ipc_decode_slices();
// For the lane that done_callback was given.
slice_results sw_client_ipc_thread_done(uint32_t lane);

}  // namespace zarko
