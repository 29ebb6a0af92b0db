// The decoder's surroundings.

#include "testbed/replay/decoder_rig.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "decoder/control/threads.h"
#include "runtime/cpu.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/memory.h"
#include "runtime/msg_queue.h"
#include "runtime/rtos.h"

namespace zarko::testbed {
namespace {

// The index of a thread that is done, or none for a slice that is ready.
using event = std::optional<uint32_t>;

// A decoder thread may still be returning from its post when the rig is gone.
immortal<sZUVO_MSG_QUEUE<event>> events{"mgmt_img", 512};

void start_runtime() {
  if (zuvo_rtos_is_opened()) return;
  if (!zuvo_rtos_is_initialized()) {
    static std::array<uint8_t, scratch_region_size> scratch;
    ZUVO_ASSERT(zuvo_rtos_init() == ZUVO_SUCCESS);
    ZUVO_ASSERT(zuvo_mem_util_init(scratch) == ZUVO_SUCCESS);
    ZUVO_ASSERT(zuvo_desc_init() == ZUVO_SUCCESS);
  }
  decoder_threads_init(ZUVO_IMG_DECODER_MAX_THREADS);
  ZUVO_ASSERT(zuvo_rtos_open() == ZUVO_SUCCESS);
}

desc_ptr to_chain(const coded_slice& slice) {
  desc_ptr chain;
  for (auto packet = slice.rbegin(); packet != slice.rend(); ++packet) {
    desc_ptr desc = zuvo_desc_get(ZUVO_DESC_TYPE_LARGE);
    ZUVO_ASSERT(desc && packet->payload.size() <= desc->size());
    desc->resize(packet->payload.size());
    std::ranges::copy(packet->payload, desc->data_start);
    desc->set_context(packet->tag);
    if (chain) desc_append(*desc, std::move(chain));
    chain = std::move(desc);
  }
  return chain;
}

}  // namespace

decoder_rig::decoder_rig(const rig_options& options) {
  start_runtime();
  zuvo_cpu_capabilities_detect();
  if (!options.sse2) cpu_capabilities &= ~ZUVO_CPU_CAPABILITY_SSE2;

  config.layout = &layout;
  config.channel = this;
  config.post_slice_ready = [] {
    msg_queue_post(*events, std::nullopt);
    return true;
  };
  config.done_callback = [](uint32_t thread) { msg_queue_post(*events, thread); };

  // These stand where the process has loaded no settings.
  config.tile_cache_enabled = config.temporal_cache_enabled = options.caches;
  sw_client_ipc_set_display_host(make_host());
  ZUVO_ASSERT(sw_client_ipc_init(config, options.threads) == ZUVO_SUCCESS);
}

decoder_rig::~decoder_rig() {
  run_until_idle();
  sw_client_ipc_exit();
  sw_client_ipc_set_display_host({});
  zuvo_msg_queue_flush(*events);
}

display_host decoder_rig::make_host() {
  return {.allocate_external_fb =
              [this](uint32_t width, uint32_t height, uint32_t*& pixels,
                     const display_rectangles& places) {
                if (refuse_frame_buffer) return ZUVO_ERR_NO_MEMORY;
                frame = picture::filled(width, height);
                displays = places;
                pixels = frame.pixels.data();
                return ZUVO_SUCCESS;
              },
          .update_display =
              [this](uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
                repaints.push_back({x, y, width, height});
                return ZUVO_SUCCESS;
              }};
}

eZUVO_ERR decoder_rig::enable(const enable_step& step) {
  run_until_idle();
  if (const eZUVO_ERR status = sw_client_ipc_disable_decoder(); status != ZUVO_SUCCESS)
    return status;
  static_cast<coding_parameters&>(config) = step.parameters;
  layout = step.layout;
  sw_client_ipc_set_subsession_id(step.subsession_id);
  return sw_client_ipc_enable_decoder();
}

bool decoder_rig::can_hold(const coded_slice& slice) {
  if (zuvo_desc_free_count_get(ZUVO_DESC_TYPE_LARGE) < slice.size()) run_until_idle();
  return zuvo_desc_free_count_get(ZUVO_DESC_TYPE_LARGE) >= slice.size();
}

void decoder_rig::push(const coded_slice& slice) {
  ZUVO_ASSERT(!slice.empty() && can_hold(slice));
  queue_.push_back(to_chain(slice));
  ++unfinished_;
  slice_callback_();
}

void decoder_rig::start_queued() { keep(sw_client_ipc_decode_slices()); }

slice_results decoder_rig::finish() {
  run_until_idle();
  return std::exchange(results_, {});
}

void decoder_rig::run_until_idle() {
  while (unfinished_ > 0) {
    if (const event thread = zuvo_msg_queue_get(*events)) keep(sw_client_ipc_thread_done(*thread));
    keep(sw_client_ipc_decode_slices());
  }
}

void decoder_rig::keep(slice_results results) {
  unfinished_ -= results.size();
  std::ranges::move(results, std::back_inserter(results_));
}

void decoder_rig::set_slice_callback(std::function<void()> callback) {
  slice_callback_ = std::move(callback);
}

desc_ptr decoder_rig::receive_slice() {
  if (queue_.empty()) return nullptr;
  desc_ptr slice = std::move(queue_.front());
  queue_.pop_front();
  return slice;
}

}  // namespace zarko::testbed
