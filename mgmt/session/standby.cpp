/*
 * Turns a wanted standby mask into start and stop requests to the managers it affects, and their
 * answers into the state that now holds. Each accepted request sets a bit in in_progress_ and the
 * manager's answer clears it. When no bit is left, the held mask is started, or the state is
 * returned for reporting; an empty result means that there is nothing to report yet.
 */
#include "mgmt/session/standby.h"

#include <utility>

#include "mgmt/session/managers.h"
#include "runtime/event_log.h"

namespace zarko::sess {
namespace {

struct standby_manager {
  media_manager id;
  const char* name;
  uint32_t bit;
  eZUVO_MGMT_SESS_EVENT on;
  eZUVO_MGMT_SESS_EVENT off;
};

// The answer events of a manager added here must also fall in the range of is_standby_response if
// queue_message is to treat them as standby answers.
constexpr standby_manager standby_managers[] = {
    {media_manager::img, "IMG", standby_display, EVENT_IMG_STANDBY_ON, EVENT_IMG_STANDBY_OFF},
    {media_manager::hda, "HDA", standby_audio, EVENT_HDA_STANDBY_ON, EVENT_HDA_STANDBY_OFF},
};

// Whether an answer is to be expected.
bool ask(const session_components& components, const standby_manager& manager, bool enter) {
  if (enter) {
    ZUVO_LOG_DETAIL(MGMT_SESS, "process_standby_request: putting %s manager into standby mode",
                    manager.name);
  } else {
    ZUVO_LOG_DETAIL(MGMT_SESS, "process_standby_request: resuming %s manager from standby",
                    manager.name);
  }
  // A manager missing from this build is handled like one that refuses: the failure is logged and
  // no answer is awaited.
  const media_manager_row* row = row_of(components, manager.id);
  const eZUVO_ERR status =
      row ? row->request_standby(enter ? standby_request::start : standby_request::stop)
          : ZUVO_ERR_NOT_SUPPORTED;
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_SESS, status,
                   "process_standby_request: standby change request to %s manager failed",
                   manager.name);
  }
  return status == ZUVO_SUCCESS;
}

}  // namespace

std::optional<uint32_t> standby_control::process_standby_request(
    const session_components& components, uint32_t mask) {
  if (in_progress_) {
    // Overwrites a mask already waiting, so of two that come meanwhile the first is never asked
    // for.
    queued_ = mask;
    ZUVO_LOG_DETAIL(
        MGMT_SESS,
        "process_standby_request: previous standby request is in progress.  Queueing request (mask 0x%x)",
        mask);
    return std::nullopt;
  }
  for (const standby_manager& manager : standby_managers) {
    // The exclusive or picks the bits that differ. If state_ has only the display bit and mask
    // only the audio bit, both differ: IMG is told to stop standby and HDA to start it.
    const bool changes = (mask ^ state_) & manager.bit;
    // Marked only when the manager accepted. A bit set after a refusal would wait for an answer
    // that never comes, and later requests would stay queued behind it.
    if (changes && ask(components, manager, mask & manager.bit)) in_progress_ |= manager.bit;
  }
  if (in_progress_) return std::nullopt;
  ZUVO_LOG_INFO(MGMT_SESS,
                "process_standby_request: session is already in the requested standby mode (0x%X)",
                state_);
  return complete_standby_request(components);
}

std::optional<uint32_t> standby_control::process_standby_response(
    const session_components& components, eZUVO_MGMT_SESS_EVENT event) {
  if (!in_progress_) {
    ZUVO_LOG_INFO_RC(MGMT_SESS, ZUVO_ERR_NOT_READY,
                     "process_standby_response: standby request not found");
    return std::nullopt;
  }
  for (const standby_manager& manager : standby_managers) {
    // state_ follows what the manager answers, not what was asked of it.
    if (event == manager.on) {
      state_ |= manager.bit;
      ZUVO_LOG_INFO(MGMT_SESS, "process_standby_response: %s manager is in standby", manager.name);
    } else if (event == manager.off) {
      state_ &= ~manager.bit;
      ZUVO_LOG_INFO(MGMT_SESS, "process_standby_response: %s manager is no longer in standby",
                    manager.name);
    } else {
      continue;
    }
    in_progress_ &= ~manager.bit;
  }
  if (in_progress_) return std::nullopt;
  ZUVO_LOG_INFO(
      MGMT_SESS,
      "process_standby_response: all affected managers have responsed to the standby request");
  return complete_standby_request(components);
}

std::optional<uint32_t> standby_control::complete_standby_request(
    const session_components& components) {
  // Emptied before the restart, and in_progress_ is zero by now, so the nested call cannot queue
  // the mask again and the recursion ends.
  const std::optional<uint32_t> next = std::exchange(queued_, std::nullopt);
  if (!next) return state_;
  ZUVO_LOG_DETAIL(MGMT_SESS,
                  "complete_standby_request: process the next standby request with mask 0x%X",
                  *next);
  return process_standby_request(components, *next);
}

}  // namespace zarko::sess
