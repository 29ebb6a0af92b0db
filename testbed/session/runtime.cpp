// The event log and the runtime layer, started for a test as support.h says.
#include "runtime/cpu.h"
#include "runtime/crc.h"
#include "runtime/desc.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/memory.h"
#include "runtime/rtos.h"
#include "runtime/util/product_key.h"
#include "runtime/vtimer.h"
#include "testbed/session/support.h"

namespace zarko::test {

void start_log() { zuvo_event_init({.filter_mode = ZUVO_EVENT_LEVEL_DETAIL, .app_name = "test"}); }

std::string log_text() { return read_file(zuvo_event_get_log_file_path()); }

bool log_contains(std::string_view text) {
  return wait_until([&] { return log_text().find(text) != std::string::npos; });
}

void start_runtime(role as) {
  static std::array<uint8_t, scratch_region_size> scratch;
  zuvo_util_set_client_mode(as == role::client);
  start_log();
  zuvo_rtos_init();
  zuvo_mem_util_init(scratch);
  zuvo_crc_init();
  zuvo_vtimer_init();
  set_device_role(as == role::client);
  zuvo_cpu_capabilities_detect();
  zuvo_desc_init();
}

}  // namespace zarko::test
