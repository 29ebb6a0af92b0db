// The state machine of one session slot.
//
//   INIT -> SIGNALING_CHANNEL -> OPEN_ZARKO -> OPEN_MEDIA -> OPEN -> TEARDOWN -> INIT
//
// It brings up signalling, then the media transport, then the negotiated media managers; within
// OPEN it activates the transport and then the managers. Every state has a way into TEARDOWN, which
// resets whatever is up, waits for each part to say so, and then reports one closing event. A
// session that the peer opens (host role) goes from INIT straight to OPEN_ZARKO.
//
// Only "mgmt_sess" runs it.
#pragma once

#include <array>
#include <atomic>
#include <deque>

#include "mgmt/session/managers.h"
#include "mgmt/session/standby.h"
#include "mgmt/session_event.h"

namespace zarko::sess {

enum class chan_state : uint32_t {
  INIT,
  SIGNALING_CHANNEL,
  OPEN_ZARKO,
  OPEN_MEDIA,
  OPEN,
  TEARDOWN
};
enum class open_substate : uint32_t { INACTIVE, ZARKO_DATA_ACTIVATION, MEDIA_ACTIVATION, ACTIVE };

class sZUVO_MGMT_SESS_CHAN {
 public:
  sZUVO_MGMT_SESS_CHAN(uint32_t pri, const session_components& components)
      : pri_(pri), components_(components) {}

  // Handles a message, and then those that the machine posts to itself on account of it.
  void process(const sZUVO_MGMT_SESS_MSG& message);

  // The rest may be called on any thread.

  chan_state state() const { return state_; }
  open_substate substate() const { return substate_; }

  // The passing teardown of a stray reset, with no session to end, does not count.
  bool is_ending_a_session() const { return end_is_awaited_ && state_ == chan_state::TEARDOWN; }

  // Takes the slot for a session that this side is about to open; false if it is taken.
  bool claim(session_cback cback);

  // Names who is told of the sessions that peers open.
  void serve(session_cback cback);

 private:
  enum class part_state { down, opening, open, active };

  struct ending {
    uint32_t event = 0;  // reported with the cause when teardown ends; 0 for none
    eZUVO_DISCONNECT_CAUSE cause = ZUVO_DISCONNECT_CAUSE_NONE;
    eZUVO_DISCONNECT_CAUSE reset_cause = ZUVO_DISCONNECT_CAUSE_NONE;  // what the peer is told
  };

  // Cleared when a session has ended.
  struct session_record {
    bool peer_initiated = false;
    part_state signalling = part_state::down;
    part_state transport = part_state::down;
    std::array<part_state, all_managers.size()> managers{};
    standby_control standby;
    ending end;
  };

  static ending reset_by(const sZUVO_MGMT_SESS_MSG& message);

  void dispatch(const sZUVO_MGMT_SESS_MSG& message);
  void init_processing(const sZUVO_MGMT_SESS_MSG& message);
  void signaling_channel_processing(const sZUVO_MGMT_SESS_MSG& message);
  void open_zarko_processing(const sZUVO_MGMT_SESS_MSG& message);
  void open_media_processing(const sZUVO_MGMT_SESS_MSG& message);
  void open_processing(const sZUVO_MGMT_SESS_MSG& message);
  void teardown_processing(const sZUVO_MGMT_SESS_MSG& message);

  void open_inactive_processing(eZUVO_MGMT_SESS_EVENT event);
  void open_data_activation_processing(eZUVO_MGMT_SESS_EVENT event);
  void open_media_activation_processing(eZUVO_MGMT_SESS_EVENT event);
  void process_standby_event(const sZUVO_MGMT_SESS_MSG& message);

  void open_signalling();
  void open_transport();
  void open_mgr_chans();
  void manager_timed_out(const manager_traits& manager);
  void check_all_open();
  void activate_media_mgr_chans();
  void check_all_active();

  void tear_down(const char* transition, ending end);
  void enter_teardown(ending end);
  ending if_ours(ending end) const;
  void reset_mgr_chans();
  void reset_signalling();
  void transport_went_down();
  void manager_went_down(eZUVO_MGMT_SESS_EVENT event);
  bool all_down() const;
  void log_parts_still_up() const;
  void finish_teardown();

  void log_transition(const char* transition) const;
  void post_to_self(eZUVO_MGMT_SESS_EVENT event,
                    eZUVO_DISCONNECT_CAUSE cause = ZUVO_DISCONNECT_CAUSE_NONE);
  bool any_manager_is(part_state state) const;
  part_state& state_of(const manager_traits& manager) {
    return session_.managers[index_of(manager.id)];
  }

  const uint32_t pri_;
  const session_components& components_;
  std::atomic<chan_state> state_ = chan_state::INIT;
  std::atomic<open_substate> substate_ = open_substate::INACTIVE;
  session_record session_;

  // Kept aside from the queue, so that the thread never waits for itself, and so that a stray reset
  // of an idle slot is over before the next open is looked at.
  std::deque<sZUVO_MGMT_SESS_MSG> own_posts_;

  session_reporter reporter_;
  std::atomic<bool> claimed_ = false;
  std::atomic<bool> end_is_awaited_ = false;  // someone is to hear of the next teardown
};

}  // namespace zarko::sess
