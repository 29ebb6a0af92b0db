/*
 * Keeps one process-wide count of accepted inputs and brings up the runtime services that the
 * targets need, once, before their first input.
 */
#include "tests/fuzz/support.h"

#include <array>

#include "runtime/cpu.h"
#include "runtime/crc.h"
#include "runtime/desc.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/memory.h"
#include "runtime/rtos.h"
#include "runtime/util/product_key.h"
#include "runtime/vtimer.h"

namespace zarko::fuzz {
namespace {

size_t count = 0;

}  // namespace

void accepted() { ++count; }

size_t accepted_count() { return count; }

void start_client_runtime() {
  // Static storage keeps the region alive after this function returns, and off the stack.
  static std::array<uint8_t, scratch_region_size> scratch;
  zuvo_util_set_client_mode(true);
  zuvo_event_init({.filter_mode = ZUVO_EVENT_LEVEL_ERROR, .app_name = "fuzz"});
  zuvo_rtos_init();
  zuvo_mem_util_init(scratch);
  zuvo_crc_init();
  zuvo_vtimer_init();
  set_device_role(true);
  zuvo_cpu_capabilities_detect();
  zuvo_desc_init();
}

}  // namespace zarko::fuzz
