// Builds the protocol stack, and stops it.
//
// Every component makes its queues, timers and threads here, in a fixed order, and none of those
// threads runs until the last step opens the RTOS layer. So nothing is made for each session, and
// start-up needs no locks.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>

#include "config/env.h"
#include "config/perf_mon.h"
#include "crypto/certs/certificates.h"
#include "crypto/interface/crypto_interface.h"
#include "mgmt/session/session_manager.h"
#include "mgmt/startup_step.h"
#include "mgmt/system/connect.h"
#include "mgmt/system/events.h"
#include "mgmt/system/messages.h"
#include "mgmt/system/settings.h"
#include "mgmt/system/system_manager.h"
#include "mgmt/system/top_level_fsm.h"
#include "pri/pri.h"
#include "pri/version.h"
#include "runtime/cpu.h"
#include "runtime/crc.h"
#include "runtime/desc.h"
#include "runtime/device.h"
#include "runtime/fatal.h"
#include "runtime/memory.h"
#include "runtime/rtos.h"
#include "runtime/util/system_info.h"
#include "runtime/vtimer.h"
#include "signalling/xml/stanza.h"
#include "transport/control/scp.h"

namespace zarko {
namespace {

using namespace sys;

// The limit is counted in sleeps and not read from a clock: 8000 / 5 allows 1600 polls, and sleeps
// that overrun their 5 ms lengthen the whole wait.
constexpr uint32_t exit_wait_ms = 8000;
constexpr uint32_t exit_poll_ms = 5;

// Set by the first zuvo_mgmt_sys_init and cleared neither by zuvo_mgmt_sys_exit nor by a failed
// start, so a process gets one attempt.
std::atomic<bool> started = false;
// Static, so that what zuvo_mem_util_init makes of it stays valid for the life of the process, and
// aligned so that an object of any ordinary type can sit at its start.
alignas(std::max_align_t) std::array<uint8_t, scratch_region_size> scratch_region;

// For a step that cannot fail unless the program itself is broken.
void must(eZUVO_ERR status, const char* failure_line) {
  if (status == ZUVO_SUCCESS) return;
  ZUVO_LOG_CRITICAL(MGMT_SYS, status, "%s", failure_line);
  ZUVO_FATAL();
}

// Tests the mask that zuvo_cpu_capabilities_detect fills, so it has to come after that call.
void log_cpu_capabilities() {
  constexpr std::pair<eZUVO_CPU_CAPABILITY, const char*> lines[] = {
      {ZUVO_CPU_CAPABILITY_SSE2, "CPU supports SSE2 instructions"},
      {ZUVO_CPU_CAPABILITY_AES_NI, "CPU supports AES-NI instructions"},
      {ZUVO_CPU_CAPABILITY_PADLOCK_ACE, "CPU supports VIA PADLOCK"},
      {ZUVO_CPU_CAPABILITY_SSE3, "CPU supports SSE3 instructions"},
      {ZUVO_CPU_CAPABILITY_SSSE3, "CPU supports SSSE3 instructions"},
      {ZUVO_CPU_CAPABILITY_SSE4_1, "CPU supports SSE4.1 instructions"},
      {ZUVO_CPU_CAPABILITY_SSE4_2, "CPU supports SSE4.2 instructions"},
      {ZUVO_CPU_CAPABILITY_ARM_WMMXT, "CPU supports ARM-WMMXT instructions"},
      {ZUVO_CPU_CAPABILITY_ARM_NEON, "CPU supports ARM-NEON instructions"},
  };
  for (const auto& [bit, line] : lines) {
    if (cpu_capabilities & bit) ZUVO_LOG_INFO(MGMT_SYS, "%s", line);
  }
}

void mgmt_sys_log_version_banner() {
  char build_id[64];
  std::snprintf(build_id, sizeof build_id, "%s %d.%d.%d.%x", software_branch_name,
                software_version_major, software_version_minor, software_version_patch,
                software_version_revision);
  log_message(msg_banner);
  log_message(msg_build_id, build_id);
  log_message(msg_build_date, software_build_date(), software_build_time());
}

void mgmt_sys_zuvo_init_common_utils() {
  must(zuvo_mem_util_init(scratch_region), "Failed zuvo_mem_util_init call!");
  must(zuvo_crc_init(), "Failed zuvo_crc_init call!");
}

void mgmt_sys_zuvo_init_drivers(bool is_client, const session_components& components) {
  must(zuvo_vtimer_init(), "Failed zuvo_vtimer_init call!");
  // The role has to be set before the managers start, since they and the exit path read it from
  // zuvo_device_is_client and are not handed is_client.
  set_device_role(is_client);
  zuvo_cpu_capabilities_detect();
  log_cpu_capabilities();
  mgmt_sys_log_version_banner();
  must(zuvo_desc_init(), "Failed zuvo_desc_init call!");
  for (const media_manager_row& manager : components.managers) {
    if (manager.init_driver) ZUVO_ASSERT(manager.init_driver() == ZUVO_SUCCESS);
  }
  must(zuvo_pri_init(is_client ? ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT
                               : ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST),
       "Failed zuvo_pri_init call!");
  must(zuvo_reset_init(), "Failed zuvo_reset_init call!");
  ZUVO_ASSERT(zuvo_scp_init() == ZUVO_SUCCESS);
}

// Moves the random generator on by an amount that differs from one process to the next.
void stir_random_generator() {
  // The first term is 0 to 72 and the second 0 to 36, so 0 to 108 bytes are drawn. With thread id
  // 4000 and process id 1000 that is 51 + 28 = 79: nineteen pieces of 4 bytes and a last one of 3.
  uint32_t count = zuvo_rtos_thread_get_id() / 4 % 73 + zuvo_util_get_process_id() / 4 % 37;
  ZUVO_LOG_DETAIL(MGMT_SYS,
                  "%s: grabbing %d bytes from random number generation to juggle things further.",
                  "mgmt_sys_zuvo_init_managers", count);
  while (count > 0) {
    std::array<uint8_t, 4> discarded;
    const uint32_t piece = std::min<uint32_t>(count, discarded.size());
    zuvo_crypto_rand_bytes_fn(std::span{discarded}.first(piece));
    count -= piece;
  }
}

// Handed to zuvo_xml_init as its log function. The text goes in as an argument of "%s", so a
// percent sign in it is printed and not taken as a format.
void log_xml_text(int level, const char* text) {
  ZUVO_LOG(ZUVO_EVENT_CAT_MGMT_SSIG, static_cast<eZUVO_EVENT_LEVEL>(level), ZUVO_SUCCESS, "%s",
           text);
}

eZUVO_ERR mgmt_sys_zuvo_init_managers(std::string_view args, std::string_view address,
                                      const session_components& components) {
  // The environment comes first, because the settings checked and applied below, and the FIPS
  // switch, depend on the loaded configuration.
  ZUVO_STARTUP_STEP(MGMT_SYS, zuvo_mgmt_env_init(zuvo_device_is_client),
                    "%s[%d]: Failed zuvo_mgmt_env_init call - exiting!");
  ZUVO_STARTUP_STEP(MGMT_SYS, check_ports(),
                    "%s[%d]: Default or requested port is out of range - exiting!");
  ZUVO_STARTUP_STEP(MGMT_SYS, check_address(address),
                    "%s[%d]: Default or requested address is not supproted - exiting!");
  ZUVO_STARTUP_STEP(MGMT_SYS, update_event_module(),
                    "%s[%d]: Failed update_event_module call - exiting!");
  // The interface is set up before the first call through a crypto function ending in _fn, and
  // zuvo_mgmt_sys_exit closes the two in the reverse order.
  ZUVO_STARTUP_STEP(MGMT_SYS, zuvo_crypto_interface_init(env_enabled("zarko.enable_fips_mode")),
                    "%s[%d]: zuvo_crypto_interface_init() failed - exiting!");
  ZUVO_STARTUP_STEP(MGMT_SYS,
                    zuvo_crypto_init_fn(cpu_capabilities, zuvo_assert, assert_code_component,
                                        crypto_log_to_event_log, ZUVO_EVENT_CAT_CRYPTO),
                    "%s[%d]: zuvo_crypto_init_fn() failed - exiting!");
  stir_random_generator();
  zuvo_xml_init({SHA256_Init_fn, SHA256_Update_fn, SHA256_Final_fn, log_xml_text});
  ZUVO_STARTUP_STEP(MGMT_SYS, zuvo_certificate_init(),
                    "%s[%d]: Failed zuvo_certificate_init call - exiting!");
  ZUVO_STARTUP_STEP(MGMT_SYS, zuvo_mgmt_sess_init(args, address, components),
                    "%s[%d]: Failed zuvo_mgmt_sess_init call - exiting!");
  return ZUVO_SUCCESS;
}

// Whether the stack came to rest in time.
bool end_any_session() {
  const auto at_rest = zuvo_device_is_client ? client_is_idle : mgmt_sess_is_idle;
  if (at_rest()) return true;
  if (zuvo_device_is_client) {
    // A disconnect is only a request, which the state machine on "mgmt_sys" carries out. So this
    // must not run on that thread, where the sleeps below would hold up the very teardown they
    // wait for.
    zuvo_mgmt_sys_sess_disconnect();
  } else {
    zuvo_mgmt_sess_teardown(ZUVO_DISCONNECT_CAUSE_DEVICE_WEB_MANUAL_ADMIN_DISCONNECT);
  }
  for (uint32_t waited = 0; waited < exit_wait_ms; waited += exit_poll_ms) {
    zuvo_rtos_thread_sleep(exit_poll_ms);
    if (at_rest()) return true;
  }
  ZUVO_LOG_ERROR(MGMT_SYS, ZUVO_ERR_TIMEOUT, "zuvo_mgmt_sys_exit: the session did not end in time");
  return false;
}

}  // namespace

eZUVO_ERR zuvo_mgmt_sys_init(bool is_client, session_event_cback cback, std::string_view args,
                             std::string_view address, const session_components& components) {
  // The exchange tests and sets in one step, so of two callers at once just one goes on.
  if (started.exchange(true)) return ZUVO_ERR_NOT_READY;
  set_first_session_cback(std::move(cback));

  ZUVO_STARTUP_STEP(MGMT_SYS, zuvo_rtos_init(), "%s[%d]: Failed zuvo_rtos_init() - exiting!");
  mgmt_sys_zuvo_init_common_utils();
  ZUVO_STARTUP_STEP(MGMT_SYS, mgmt_sys_zuvo_init_lang(),
                    "%s[%d]: Failed mgmt_sys_zuvo_init_lang() - exiting!");
  mgmt_sys_zuvo_init_drivers(is_client, components);
  ZUVO_STARTUP_STEP(MGMT_SYS, mgmt_sys_zuvo_init_managers(args, address, components),
                    "%s[%d]: Failed mgmt_sys_zuvo_init_managers() - exiting!");
  zuvo_pri_generate_local_endpoint_advertisement(session_pri);
  log_message(msg_boot_up_complete);
  // The thread's entry keeps a reference to `components`, and the state machine one to its
  // transport, so the caller's object has to outlive this call and last as long as the thread.
  init_top_level_fsm(components);
  ZUVO_LOG_DETAIL(MGMT_SYS, "TOP-LEVEL INITIALIZATION: PASSED!");

  ZUVO_STARTUP_STEP(MGMT_SYS, zuvo_rtos_open(), "%s[%d]: Failed zuvo_rtos_open() - exiting!");
  // Monitoring is optional: a failure is logged and the start still counts as a success.
  if (const eZUVO_ERR status = zuvo_mgmt_perf_mon_start(); status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_SYS, status, "%s[%d]: Failed zuvo_mgmt_perf_mon_start() - continuing!",
                   __func__, __LINE__);
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_mgmt_sys_exit() {
  const bool at_rest = end_any_session();
  // Waits out a callback that is still running, so that none is in the middle of its work when the
  // managers stop. A session callback must therefore not call zuvo_mgmt_sys_exit itself.
  mgmt_sys_wait_for_cbacks();
  if (const eZUVO_ERR status = zuvo_mgmt_perf_mon_stop(); status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_SYS, status, "zuvo_mgmt_sys_exit: zuvo_mgmt_perf_mon_stop() failed");
  }
  int32_t statuses = mgmt_sess_exit_managers();

  // The threads go on. The ciphers and the crypto table stay for any that may still reach them: a
  // session that would not end, or the host role's listener.
  if (at_rest && zuvo_device_is_client) {
    statuses |= zuvo_crypto_exit_fn();
    statuses |= zuvo_crypto_interface_close();
  }
  // Two failures can merge into a number that is neither's, as 5 and 6 give 7, so the result does
  // not tell which step failed. A session that did not end in time, or a performance monitor that
  // failed to stop, shows in the log alone.
  return static_cast<eZUVO_ERR>(statuses | zuvo_desc_exit());
}

}  // namespace zarko
