// Plays signalling, the media transport and all six media managers for the real system and session
// managers.
//
// Each call into them is recorded as a line: "ssig.open", "data.reset 0x300", "img.standby 0".
// Unless the test says otherwise, it succeeds and is answered at once, as a willing peer would.
#pragma once

#include <map>
#include <mutex>

#include "mgmt/components.h"
#include "testbed/session/support.h"

namespace zarko::test {

class scripted_session {
 public:
  // To hand to the stack.
  static const session_components& components();

  // Which managers a session has; none at first. After start-up.
  void negotiate(const std::vector<media_manager>& managers);
  void negotiate_all();

  // A call, named without its argument, goes unanswered or fails, until reset.
  void hold(const std::string& call);
  void fail(const std::string& call, eZUVO_ERR status);

  // Forgets those, and the calls so far.
  void reset();

  std::vector<std::string> calls() const;
  [[nodiscard]] bool wait_for(const std::string& line) const;

  // Events out of turn.
  void signalling(uint32_t event, uint32_t cause = 0);
  void transport(eZUVO_ZARKO_DATA_EVENT event, uint32_t cause = 0);
  void manager(media_manager id, uint32_t events, uint32_t cause = 0);

 private:
  struct parts;

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, eZUVO_ERR> unanswered_;
  bool signalling_is_up_ = false;
  ssig_cback signalling_cback_ = nullptr;
  media_event_callback transport_cback_ = nullptr;
  std::map<media_manager, session_cback> manager_cbacks_;
};

scripted_session& script();

}  // namespace zarko::test
