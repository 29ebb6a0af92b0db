// The event log and the runtime layer, started for a test as support.h says.
#include <atomic>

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

// Retries, as a line may reach the file some time after it was logged. Text that never comes costs
// the whole wait, so to show that something is absent, search log_so_far instead.
bool log_contains(std::string_view text) {
  return wait_until([&] { return log_text().find(text) != std::string::npos; });
}

std::string log_so_far() {
  static std::atomic<int> markers = 0;
  // The number makes each marker new, and the full stop keeps marker 1 from being found in marker
  // 10.
  const std::string marker = "test: the log so far, " + std::to_string(++markers) + ".";
  ZUVO_LOG_CRITICAL(COMMON, 0, "%s", marker.c_str());
  if (!log_contains(marker)) ADD_FAILURE() << "the log never showed \"" << marker << '"';
  return log_text();
}

void start_runtime(role as) {
  // Static, so that the region lasts as long as the process and not just for this call.
  static std::array<uint8_t, scratch_region_size> scratch;
  zuvo_util_set_client_mode(as == role::client);
  // Comes before the other layers, so that the log is there while they start.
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
