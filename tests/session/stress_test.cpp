// A long run: one client goes through many sessions, each ended at a random moment by the host's
// disconnect, a killed server or a cut network, with the picture changing, input flowing, sound
// playing and a virtual channel echoing; then the plug-in exits in mid-session. Every session must
// give the host exactly one closing result, and each must leave the process as it found it: its
// descriptors, the library's buffer pools and its heap return to where they stood after the first
// session.
//
// ZARKO_STRESS_SESSIONS (8) and ZARKO_STRESS_SEED (1) set the run; each session's plan is printed
// before it starts, so that a failure can be played again with the same seed.
#include <iostream>
#include <map>
#include <random>

#include "testbed/server/audio_source.h"
#include "testbed/server/desktop.h"
#include "testbed/server/input.h"
#include "testbed/session/config.h"
#include "testbed/session/session.h"

namespace zarko::test {
namespace {

using testbed::connect_result;
using testbed::picture;

constexpr uint32_t screen_width = 640;
constexpr uint32_t screen_height = 400;

// The client gives up on a silent network after this many seconds.
constexpr char session_timeout_s[] = "5";

// A connect whose media cannot get through gives up after some 32 seconds of retries.
constexpr auto closing_limit = patience + 32s;

// What a first session may leave for the rest to use, and what the heap may wander by after it.
constexpr int64_t heap_allowance_bytes = 2 << 20;

// The server paints a rectangle of a colour of the seed's choosing at each "paint SEED", starts a
// few hundred milliseconds of sound at "sound", answers "probe" with what the client's echo sent
// back and "input?" with whether input has come.
PEER(painting_server) {
  const auto screen =
      std::make_shared<testbed::desktop>(picture::filled(screen_width, screen_height, 0x203040));
  const auto input = std::make_shared<testbed::remote_input>(screen);
  const auto sound = std::make_shared<testbed::audio_source>();
  const auto server = start_server(args, {screen, input, sound});
  constexpr std::string_view paint = "paint ";
  while (const auto line = hear()) {
    if (*line == "active?") {
      say(server->wait_for_active() ? "active" : "not active");
      continue;
    }
    if (*line == "sound") {
      sound->play({.packets = 20});
      continue;
    }
    if (*line == "probe") {
      say(probe_the_echo());
      continue;
    }
    if (*line == "input?") {
      say(input->wait_for_events(1) ? "input" : "no input");
      continue;
    }
    ASSERT_TRUE(line->starts_with(paint)) << *line;
    std::mt19937 random{static_cast<uint32_t>(std::stoul(line->substr(paint.size())))};
    const uint32_t left = random() % screen_width;
    const uint32_t top = random() % screen_height;
    const uint32_t right = std::min<uint32_t>(screen_width, left + 1 + random() % 200);
    const uint32_t bottom = std::min<uint32_t>(screen_height, top + 1 + random() % 200);
    const uint32_t colour = random() & 0xFFFFFF;
    screen->draw([&](picture& image) {
      for (uint32_t y = top; y < bottom; ++y)
        for (uint32_t x = left; x < right; ++x) image.at(x, y) = colour;
    });
  }
}

enum class ending { disconnect, kill, cut };

const char* name_of(ending way) {
  switch (way) {
    case ending::disconnect: return "disconnect";
    case ending::kill: return "kill";
    case ending::cut: return "cut";
  }
  return "?";
}

// When and how a session ends: while the connect is under way, after that many milliseconds; or
// once it is connected, after that many frames and then that many milliseconds more.
struct plan {
  ending way;
  bool during_connect;
  unsigned frames;
  unsigned delay_ms;
};

// Every twelve sessions try each way of ending both during the connect and after it.
plan draw_plan(unsigned number, std::mt19937& random) {
  const auto way = static_cast<ending>(number % 3);
  const bool during_connect = number % 4 == 0;
  const unsigned frames = random() % 12;
  const unsigned delay_ms = random() % (during_connect ? 400 : 60);
  return {way, during_connect, during_connect ? 0 : frames, delay_ms};
}

std::ostream& operator<<(std::ostream& out, const plan& ending) {
  out << name_of(ending.way);
  if (ending.during_connect) return out << " " << ending.delay_ms << " ms into the connect";
  return out << " after " << ending.frames << " frames and " << ending.delay_ms << " ms";
}

unsigned number_from_environment(const char* name, unsigned otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<unsigned>(std::stoul(text)) : otherwise;
}

// Each descriptor by number, with what it is open on.
using descriptor_map = std::map<std::string, std::string>;

descriptor_map descriptors_by_number() {
  descriptor_map open;
  for (const auto& entry : std::filesystem::directory_iterator{"/proc/self/fd"}) {
    std::error_code unreadable;
    open[entry.path().filename()] = std::filesystem::read_symlink(entry.path(), unreadable);
  }
  return open;
}

std::string descriptor_list(const descriptor_map& open = descriptors_by_number()) {
  std::string list;
  for (const auto& [number, target] : open)
    list.append("\n  ").append(number).append(" -> ") += target;
  return list;
}

// Those that the process was started with, such as a test runner's log, whose name may change.
const descriptor_map& inherited_descriptors() {
  static const descriptor_map inherited = descriptors_by_number();
  return inherited;
}

// Those that were not open, as they are, at the other time.
descriptor_map opened_since(const descriptor_map& then) {
  descriptor_map added;
  for (const auto& [number, target] : descriptors_by_number()) {
    if (target.starts_with("/proc/")) continue;  // the listing's own
    if (inherited_descriptors().contains(number)) continue;
    const auto before = then.find(number);
    if (before == then.end() || before->second != target) added[number] = target;
  }
  return added;
}

class stress_run {
 public:
  explicit stress_run(uint32_t seed)
      : ports_{(prepare_client_registry(), free_port())},
        running_{{.server = server_for(0),
                  .client_settings = {{"zarko.session_timeout", session_timeout_s}},
                  .relay_seed = seed}},
        random_{seed},
        idle_sockets_{open_socket_count()} {}

  // Connects and then ends the session as planned.
  void play(const plan& ending) {
    const size_t first_result = results_seen_;
    const size_t keyboard_updates = host().state().keyboard_updates.size();
    running_.start_connect();
    if (ending.during_connect) {
      std::this_thread::sleep_for(std::chrono::milliseconds{ending.delay_ms});
    } else {
      ASSERT_EQ(next_result(), (connect_result{true, RMQCONNECT_SUCCESS}));
      ASSERT_EQ(ask("active?"), "active");
      // Input that comes before the server has switched it on is dropped; it sends its keyboard's
      // state after.
      if (ending.frames > 0) {
        EXPECT_TRUE(host().wait_for([&](const testbed::host_state& seen) {
          return seen.keyboard_updates.size() >= keyboard_updates + 2;
        })) << "the server's keyboard state did not come";
      }
      for (unsigned frame = 0; frame < ending.frames; ++frame) {
        show_a_frame();
        if (frame == 0) {
          EXPECT_EQ(ask("input?"), "input");
          EXPECT_EQ(ask("probe"), "hello from the server");
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{ending.delay_ms});
    }
    end(ending.way);

    // The closing result, after at most one "connected" if the end came during the connect.
    const auto closed = [&](const testbed::host_state& seen) {
      return seen.results.size() > results_seen_ && !seen.results.back().connected;
    };
    ASSERT_TRUE(host().wait_for(closed, closing_limit)) << "the session gave no closing result";
    const std::vector<connect_result> results = host().state().results;
    const size_t count = results.size() - first_result;
    ASSERT_TRUE(count == 1 || (count == 2 && results[first_result].connected))
        << count << " results";
    results_seen_ = results.size();
    std::cout << "  closed with code " << results.back().code << std::endl;
    // The user's own disconnect is told as that even while the connect is under way.
    if (!ending.during_connect || ending.way == ending::disconnect) {
      EXPECT_EQ(results.back().code, expected_code(ending.way));
    }
  }

  // Starts the next server, and waits until the process holds what it held after the first
  // session; says whether it came to.
  [[nodiscard]] ::testing::AssertionResult clean_up() {
    running_.relay().cut(false);
    running_.replace_server(server_for(++servers_started_));
    holdings held{};
    const bool settled = wait_until([&] {
      held = now_held();
      if (!baseline_) return held.sockets == idle_sockets_;
      return held.same_but_heap(*baseline_);
    });
    // No late second result.
    if (host().state().results.size() != results_seen_) {
      return ::testing::AssertionFailure() << "a session gave a further result";
    }
    if (!baseline_) {
      baseline_ = held;
      baseline_descriptors_ = descriptors_by_number();
    }
    std::cout << "  holds " << held << std::endl;
    if (!settled) {
      return ::testing::AssertionFailure()
             << "held " << held << ", not " << *baseline_ << "; descriptors:" << descriptor_list();
    }
    highest_heap_ = std::max(highest_heap_, held.heap_bytes);
    if (held.heap_bytes > baseline_->heap_bytes + heap_allowance_bytes) {
      return ::testing::AssertionFailure()
             << "the heap grew from " << baseline_->heap_bytes << " to " << held.heap_bytes;
    }
    return ::testing::AssertionSuccess();
  }

  // A session that the client leaves by exiting.
  void connect_and_show_a_frame() {
    running_.start_connect();
    ASSERT_EQ(next_result(), (connect_result{true, RMQCONNECT_SUCCESS}));
    show_a_frame();
  }

  const std::optional<holdings>& baseline() const { return baseline_; }
  const descriptor_map& baseline_descriptors() const { return baseline_descriptors_; }
  int64_t highest_heap() const { return highest_heap_; }

 private:
  testbed::host_application& host() { return running_.host(); }

  // Servers take the ports of one block in turn: a port is not reused at once, and the test
  // reserves no more as it goes.
  server_setup server_for(unsigned number) const {
    const std::string port = std::to_string(ports_ + number % ports_in_block);
    return {.script = "painting_server",
            .settings = {{"zarko.tcpport", port}, {"zarko.udpport", port}}};
  }

  std::optional<connect_result> next_result() {
    const auto arrived = [&](const testbed::host_state& seen) {
      return seen.results.size() > results_seen_;
    };
    if (!host().wait_for(arrived)) return std::nullopt;
    return host().state().results[results_seen_++];
  }

  std::string ask(const char* question) {
    running_.server().say(question);
    return running_.server().hear().value_or("no answer");
  }

  // The server paints; the host types and moves the mouse while the picture arrives.
  void show_a_frame() {
    const uint64_t updates = host().state().updates;
    running_.server().say("paint " + std::to_string(random_()));
    running_.server().say("sound");
    for (const int8_t down : {1, 0}) {
      const sZUVO_RMQ_KEY_EVENT key{static_cast<uint16_t>(4 + random_() % 26), down};
      host().call(&sZUVO_RMQ_PLUGIN_API::DASendKeyEvent, &key);
    }
    sZUVO_RMQ_MOUSE_EVENT mouse{.x = static_cast<int32_t>(random_() % screen_width),
                                .y = static_cast<int32_t>(random_() % screen_height),
                                .absolute = 1};
    mouse.buttons[0] = random_() % 2;
    host().call(&sZUVO_RMQ_PLUGIN_API::DASendMouseEvent, &mouse);
    EXPECT_TRUE(host().wait_for([&](const auto& seen) { return seen.updates > updates; }))
        << "no picture came";
  }

  void end(ending way) {
    switch (way) {
      case ending::disconnect: return host().disconnect();
      case ending::kill: return running_.server().kill();
      case ending::cut: return running_.relay().cut(true);
    }
  }

  static uint32_t expected_code(ending way) {
    switch (way) {
      case ending::disconnect: return RMQCONNECT_SERVER_DISCONNECTED_MANUAL_LOGOUT;
      case ending::kill:
      case ending::cut: return RMQCONNECT_CONNECTION_LOST;
    }
    return RMQCONNECT_FAILURE;
  }

  const uint16_t ports_;
  session running_;
  unsigned servers_started_ = 0;
  std::mt19937 random_;
  const uint32_t idle_sockets_;  // the relay's
  size_t results_seen_ = 0;
  std::optional<holdings> baseline_;
  descriptor_map baseline_descriptors_;
  int64_t highest_heap_ = 0;
};

TEST(stress, sessions_end_at_random_moments_and_leave_nothing_behind) {
  const unsigned sessions = number_from_environment("ZARKO_STRESS_SESSIONS", 8);
  const uint32_t seed = number_from_environment("ZARKO_STRESS_SEED", 1);
  std::cout << sessions << " sessions from seed " << seed << std::endl;
  inherited_descriptors();
  descriptor_map after_first_session;
  {
    stress_run run{seed};
    std::mt19937 plans{seed};
    for (unsigned number = 1; number <= sessions; ++number) {
      const plan ending = draw_plan(number, plans);
      std::cout << "session " << number << ": " << ending << std::endl;
      run.play(ending);
      ASSERT_FALSE(HasFatalFailure()) << "in session " << number;
      ASSERT_TRUE(run.clean_up()) << "after session " << number;
    }
    std::cout << "after the first session: " << *run.baseline() << "; highest heap "
              << run.highest_heap() << std::endl;
    after_first_session = run.baseline_descriptors();
    run.connect_and_show_a_frame();
  }  // the plug-in exits with its session live
  EXPECT_EQ(open_socket_count(), 0u);
  // What the library keeps beyond its exit (its lasting threads' wakers) was there all along.
  EXPECT_TRUE(wait_until([&] { return opened_since(after_first_session).empty(); }))
      << "opened since the first session:" << descriptor_list(opened_since(after_first_session));
}

}  // namespace
}  // namespace zarko::test
