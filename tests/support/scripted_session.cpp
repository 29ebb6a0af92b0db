/*
 * Hands the stack a table of functions that record its calls and raise the events it waits for.
 * The scripted calls meet in one routine, which notes the call, looks up whether the test has held
 * or failed it, and if not raises the event through the callback that the stack gave on opening.
 * The calls, the held answers and the callbacks are shared between the stack and the test under
 * one mutex. A part must have been opened, or signalling listened on, before an event can reach
 * the stack from it.
 */
#include "tests/support/scripted_session.h"

#include <algorithm>
#include <sstream>

#include "pri/pri.h"
#include "runtime/immortal.h"

namespace zarko::test {
namespace {

// The event bits with which a manager answers each request. A 0 means that no event follows, as
// for standby in the managers that leave those two out.
struct manager_script {
  const char* name;
  uint32_t open;
  uint32_t active;
  uint32_t standby_on = 0;
  uint32_t standby_off = 0;
};

// Indexed by media_manager. The bits are spelt out, so that they are checked and not just echoed.
constexpr manager_script manager_scripts[] = {
    {"usb", 0x2, 0x10},
    {"kmp", 0x2, 0x10},
    {"img", 0x4, 0x20, 0x200, 0x400},
    {"hda", 0x2, 0x10, 0x80, 0x100},
    {"ddc", 0x2, 0x8},
    {"vchan", 0x2, 0x10},
};
constexpr uint32_t manager_reset = 0x1;

std::string in_hex(uint32_t cause) {
  std::ostringstream text;
  text << "0x" << std::hex << cause;
  return text.str();
}

immortal<scripted_session> the_script;

}  // namespace

struct scripted_session::parts {
  // Records the call and answers it. Held calls are looked up without their argument, so holding
  // img.standby covers both "img.standby 0" and "img.standby 1". The inner block ends before the
  // answer runs, because the answer takes the same mutex again, and a std::mutex locked twice by
  // one thread does not work.
  static eZUVO_ERR called(const std::string& call, const std::string& argument = {},
                          const std::function<void()>& answer = {}) {
    {
      const std::scoped_lock lock{script().mutex_};
      script().calls_.push_back(argument.empty() ? call : call + " " + argument);
      if (const auto held = script().unanswered_.find(call); held != script().unanswered_.end())
        return held->second;
    }
    if (answer) answer();
    return ZUVO_SUCCESS;
  }

  static void locked(const std::function<void(scripted_session&)>& change) {
    const std::scoped_lock lock{script().mutex_};
    change(script());
  }

  // The callback is stored before the call is recorded, since the answer goes through it. It is
  // stored even when the call is held, so that a test can raise the event later.
  static eZUVO_ERR ssig_open(uint32_t, ssig_cback cback, void*) {
    locked([=](auto& self) {
      self.signalling_cback_ = cback;
      self.signalling_is_up_ = true;
    });
    return called("ssig.open", {}, [] { script().signalling(ZUVO_MGMT_SSIG_EVENT_OPEN); });
  }

  // Listening raises no event by itself: the test plays the arriving peer by calling signalling
  // with the open event.
  static eZUVO_ERR ssig_listen(ssig_cback cback, void*) {
    locked([=](auto& self) {
      self.signalling_cback_ = cback;
      self.signalling_is_up_ = true;
    });
    return called("ssig.listen");
  }

  static eZUVO_ERR ssig_reset(uint32_t, eZUVO_DISCONNECT_CAUSE cause) {
    return called("ssig.reset", in_hex(cause),
                  [] { script().signalling(ZUVO_MGMT_SSIG_EVENT_RESET); });
  }

  static eZUVO_ERR data_open(uint32_t, media_event_callback cback, void*) {
    locked([=](auto& self) { self.transport_cback_ = cback; });
    return called("data.open", {}, [] { script().transport(ZUVO_ZARKO_DATA_EVENT_OPEN); });
  }

  static eZUVO_ERR data_activate(uint32_t) {
    return called("data.activate", {}, [] { script().transport(ZUVO_ZARKO_DATA_EVENT_ACTIVE); });
  }

  static eZUVO_ERR data_reset(uint32_t, eZUVO_DISCONNECT_CAUSE cause) {
    return called("data.reset", in_hex(cause),
                  [] { script().transport(ZUVO_ZARKO_DATA_EVENT_RESET); });
  }

  static const manager_script& script_of(media_manager id) {
    return manager_scripts[static_cast<size_t>(id)];
  }

  static eZUVO_ERR manager_called(media_manager id, const char* call, uint32_t answer = 0,
                                  const std::string& argument = {}) {
    return called(std::string{script_of(id).name} + "." + call, argument, [=] {
      if (answer) script().manager(id, answer);
    });
  }

  template <media_manager Id>
  static media_manager_row row() {
    // These functions are not told which manager they serve, so each manager gets its own set,
    // with the id fixed by the template.
    return {
        .id = Id,
        .init =
            [](std::string_view args) { return manager_called(Id, "init", 0, std::string{args}); },
        .open =
            [](uint32_t, session_cback cback) {
              locked([cback = std::move(cback)](auto& self) { self.manager_cbacks_[Id] = cback; });
              return manager_called(Id, "open", script_of(Id).open);
            },
        .activate = [](uint32_t) { return manager_called(Id, "activate", script_of(Id).active); },
        .reset = [](uint32_t) { return manager_called(Id, "reset", manager_reset); },
        .request_standby =
            [](standby_request request) {
              const bool start = request == standby_request::start;
              // Start is recorded as 0 and stop as 1. For img, a start gives the line "img.standby
              // 0" and the event 0x200, a stop "img.standby 1" and 0x400.
              return manager_called(Id, "standby",
                                    start ? script_of(Id).standby_on : script_of(Id).standby_off,
                                    start ? "0" : "1");
            },
        .exit = [] { return manager_called(Id, "exit"); },
    };
  }
};

const session_components& scripted_session::components() {
  using enum media_manager;
  static const media_manager_row rows[] = {parts::row<vchan>(), parts::row<ddc>(),
                                           parts::row<hda>(),   parts::row<img>(),
                                           parts::row<kmp>(),   parts::row<usb>()};
  static const session_components scripted{
      .init_network = [](std::string_view) { return parts::called("network.init"); },
      .signalling = {parts::ssig_open, parts::ssig_listen, parts::ssig_reset},
      .transport = {.open_gmac = [] { return ZUVO_SUCCESS; },
                    .prep_connection =
                        [](std::string_view address) {
                          return parts::called("data.prepare", std::string{address});
                        },
                    .open = parts::data_open,
                    .activate = parts::data_activate,
                    .notify_peer = [](uint32_t) { return parts::called("data.notify"); },
                    .reset = parts::data_reset,
                    .release_connection = [] { parts::called("data.release"); },
                    .log_session_stats = [](uint32_t) {},
                    .log_frame_stats = [] {}},
      .managers = rows,
  };
  return scripted;
}

void scripted_session::negotiate(const std::vector<media_manager>& managers) {
  const auto ctxt = zuvo_pri_ctxt_get(0);
  interop_ctxt& record = ctxt->negotiated_interop_ctxt;
  // The order must be that of media_manager, whose values index this array below: img stands for
  // video and hda for audio.
  media_state* const media[] = {&record.usb_interop_ctxt,   &record.kmp_interop_ctxt,
                                &record.video_interop_ctxt, &record.audio_interop_ctxt,
                                &record.ddc_interop_ctxt,   &record.vchan_interop_ctxt};
  // Everything is switched off first, so a second call replaces the choice of the first. Only the
  // two state flags are written; the encodings stay.
  for (media_state* part : media) *part = {.supported = true, .enable = false};
  for (const media_manager id : managers) media[static_cast<size_t>(id)]->enable = true;
}

void scripted_session::negotiate_all() {
  using enum media_manager;
  negotiate({usb, kmp, img, hda, ddc, vchan});
}

// A stored success makes the call return as if all were well, but without the event that should
// follow.
void scripted_session::hold(const std::string& call) { fail(call, ZUVO_SUCCESS); }

void scripted_session::fail(const std::string& call, eZUVO_ERR status) {
  const std::scoped_lock lock{mutex_};
  unanswered_[call] = status;
}

// The callbacks and the state of signalling stay, so a session that is running can still be sent
// events.
void scripted_session::reset() {
  const std::scoped_lock lock{mutex_};
  unanswered_.clear();
  calls_.clear();
}

std::vector<std::string> scripted_session::calls() const {
  const std::scoped_lock lock{mutex_};
  return calls_;
}

bool scripted_session::wait_for(const std::string& line) const {
  // Looks through all calls since the last reset, so a line recorded before the wait began
  // satisfies it at once.
  return wait_until([&] { return std::ranges::count(calls(), line) > 0; });
}

// The callbacks only queue, so they can be called under the lock, which keeps them in order.

// Like the real thing, it says nothing more once it has ended.
void scripted_session::signalling(uint32_t event, uint32_t cause) {
  const std::scoped_lock lock{mutex_};
  if (!signalling_is_up_) return;
  // Any event but open ends signalling. After a reset, for example, a second reset stops at the
  // check above and is not passed on.
  signalling_is_up_ = event == ZUVO_MGMT_SSIG_EVENT_OPEN;
  signalling_cback_(0, nullptr, event, eZUVO_DISCONNECT_CAUSE{cause});
}

void scripted_session::transport(eZUVO_ZARKO_DATA_EVENT event, uint32_t cause) {
  const std::scoped_lock lock{mutex_};
  transport_cback_(0, nullptr, event, eZUVO_DISCONNECT_CAUSE{cause});
}

void scripted_session::manager(media_manager id, uint32_t events, uint32_t cause) {
  const std::scoped_lock lock{mutex_};
  // Throws std::out_of_range for a manager that the stack has never opened, as it has no callback
  // yet.
  manager_cbacks_.at(id)(0, events, eZUVO_DISCONNECT_CAUSE{cause});
}

scripted_session& script() { return *the_script; }

}  // namespace zarko::test
