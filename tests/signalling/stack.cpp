/*
 * Brings the stack up for a test and makes what it does visible to the test's thread.
 * start_foundation() comes first, then the test sets its keys, then start_signalling() opens the
 * layers that work with them. Callbacks from the stack post to two queues, which next_event() and
 * next_termination() empty with a time limit. The remaining helpers move the stack's timers,
 * search its log and compute the thumbprints and tags that it should arrive at.
 */
#include "tests/signalling/stack.h"

#include "crypto/interface/crypto_interface.h"
#include "pri/pri.h"
#include "runtime/cpu.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/msg_queue.h"
#include "runtime/rtos.h"
#include "runtime/util/session_tag.h"
#include "runtime/vtimer.h"
#include "signalling/tls/schan.h"
#include "signalling/xml/stanza.h"
#include "tests/signalling/scripted_peer.h"
#include "transport/socket/readiness.h"

namespace zarko::test {
namespace {

immortal<sZUVO_MSG_QUEUE<ssig_event>> recorded{"events", 16};
immortal<sZUVO_MSG_QUEUE<terminate_cause>> terminations{"terminations", 16};

// A host only records the cause, while a client also resets its session, so that the loss of the
// channel reaches signalling.
eZUVO_ERR terminate(terminate_cause cause, void*) {
  msg_queue_post(*terminations, cause);
  if (!zuvo_device_is_client) return ZUVO_SUCCESS;
  return zuvo_mgmt_ssig_reset(0, ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_ZARKO_LOST);
}

}  // namespace

void start_foundation(role as) {
  start_runtime(as);
  start_env();
  ASSERT_OK(zuvo_crypto_interface_init(false));
  ASSERT_OK(zuvo_crypto_init_fn(0, zuvo_assert, assert_code_component, crypto_log_to_event_log,
                                ZUVO_EVENT_CAT_CRYPTO));
  // XML text goes to the log as an argument, not as the format, so a percent sign in it does no
  // harm.
  zuvo_xml_init({SHA256_Init_fn, SHA256_Update_fn, SHA256_Final_fn,
                 [](int, const char* text) { ZUVO_LOG_INFO(MGMT_SSIG, "%s", text); }});
}

void start_signalling() {
  ASSERT_OK(zuvo_pri_init(zuvo_device_is_client ? ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT
                                                : ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST));
  ASSERT_OK(zuvo_sock_init());
  ASSERT_OK(zuvo_mgmt_ssig_init());
  ASSERT_OK(zuvo_mgmt_schan_register_terminate_cback(terminate, nullptr));
  ASSERT_OK(zuvo_rtos_open());
}

void record_event(uint32_t, void*, uint32_t events, eZUVO_DISCONNECT_CAUSE cause) {
  msg_queue_post(*recorded, {events, cause});
}

// Empty when nothing arrives within the limit; a limit of 0ms only looks at what is already there.
std::optional<ssig_event> next_event(std::chrono::milliseconds limit) {
  return zuvo_msg_queue_get(*recorded, static_cast<uint32_t>(limit.count()));
}

std::optional<terminate_cause> next_termination(std::chrono::milliseconds limit) {
  return zuvo_msg_queue_get(*terminations, static_cast<uint32_t>(limit.count()));
}

// The extra tick carries the clock just past the deadline, so that a timer set for exactly this
// many seconds has run out.
void pass_seconds(uint32_t seconds) { vtimer_advance(zuvo_vtimer_time_to_ticks({seconds, 0}) + 1); }

bool logged_times(std::string_view text, size_t times) {
  return wait_until([=] {
    const std::string log = log_text();
    size_t found = 0;
    // Moves on by one character after a hit, so overlapping matches count as well. The caller
    // waits for at least `times` of them, and more will do.
    for (size_t at = 0; (at = log.find(text, at)) != log.npos; ++at) ++found;
    return found >= times;
  });
}

std::string thumbprint_for(const std::string& certificate_der) {
  // Only the inner hash covers the session ID; the outer one covers the certificate followed by
  // those 32 raw bytes.
  return peer::sha256(certificate_der + peer::sha256(session_id));
}

// 4 + 88 + 12 characters; tests cut the last 12 off at offset 92.
std::string tag_without_magic() { return "SCS1" + std::string(88, 'Q') + "c2Vzc24taWQA"; }

std::string tag_for(const std::string& certificate_der, uint16_t flags) {
  std::string tag = tag_without_magic();
  tag_thumbprint thumbprint;
  // The copy does not check for room: tag_thumbprint must hold all 32 bytes of the digest.
  std::ranges::copy(thumbprint_for(certificate_der), thumbprint.begin());
  // Changes the tag in place.
  EXPECT_OK(zuvo_util_overlay_mirel_session_tag(tag, thumbprint, flags));
  return tag;
}

}  // namespace zarko::test
