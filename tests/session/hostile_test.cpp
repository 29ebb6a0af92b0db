// A hostile server: once a session runs with picture, input, sound and a virtual channel, the
// server sends the client bytes that no sound peer would, on each path that a peer controls: an
// APDU of an unknown type or a wrong length to each media manager's control channel, and corrupted
// or misnamed packets on the media channels. After each the client must carry on (a key press
// still reaches the server, the picture still becomes exact, the echo still answers) or end the
// session with exactly one closing result to the host, after which the test connects again. At the
// end the process holds the descriptors, sockets and buffers that it held after a first, clean
// session.
//
// The filler of each case comes from ZARKO_HOSTILE_SEED (1), which is printed.
#include <iostream>
#include <random>
#include <sstream>

#include "pri/pri.h"
#include "testbed/server/audio_source.h"
#include "testbed/server/desktop.h"
#include "testbed/server/input.h"
#include "testbed/session/config.h"
#include "testbed/session/session.h"
#include "transport/control/control_channels.h"
#include "vchan/transport.h"

namespace zarko::test {
namespace {

using namespace std::chrono_literals;
using testbed::coded_slice;
using testbed::connect_result;
using testbed::picture;

constexpr uint32_t screen_width = 320;
constexpr uint32_t screen_height = 200;

// How long a session that carries on is given to show it.
constexpr auto answer_limit = 5s;
// A client that gives up on a session tells the host within its session time-out and a little.
constexpr auto closing_limit = 15s;

eZUVO_ERR send_on(std::string_view path, uint32_t number, byte_view apdu) {
  uint32_t sent = 0;
  const auto user = static_cast<eZUVO_MGMT_FCC_USER_TYPE>(number);
  if (path == "fcc") return zuvo_mgmt_fcc_send(user, session_pri, apdu, sent);
  if (path == "ufcc") return zuvo_mgmt_ufcc_send(user, session_pri, apdu, sent);
  if (path == "hdc") return zuvo_mgmt_hdc_send(user, session_pri, apdu, sent);
  if (path == "vchan") return mgmt_vchan_transport_send(number, session_pri, apdu, sent);
  // A raw packet on media channel `number`, with an empty media context.
  const int32_t channel =
      zuvo_zarko_data_get_chan_handle(static_cast<eZUVO_ZARKO_DATA_MEDIA_CHAN>(number));
  if (channel == no_chan_handle) return ZUVO_ERR_NOT_FOUND;
  desc_ptr packet = zuvo_desc_malloc(apdu.size());
  if (!packet) return ZUVO_ERR_NO_BUFFER;
  std::ranges::copy(apdu, packet->data_start);
  return zuvo_zarko_data_send(channel, std::move(packet), 0);
}

// The ways to spoil the picture's next slice, each seeded.
constexpr uint64_t end_of_slice = 1 << 15;
constexpr uint64_t packet_index_mask = end_of_slice - 1;
constexpr int display_shift = 22;

void spoil(std::string_view how, uint32_t seed, coded_slice& packets) {
  std::mt19937 random{seed};
  if (packets.empty()) return;
  if (how == "flip") {
    for (int flips = 0; flips < 8; ++flips) {
      auto& payload = packets[random() % packets.size()].payload;
      payload[random() % payload.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    }
  } else if (how == "cut") {
    packets.back().payload.resize(1);
  } else if (how == "beyond") {
    packets.back().tag = (packets.back().tag & ~packet_index_mask) | (0x7000 + random() % 0x800);
  } else if (how == "display") {
    packets.front().tag |= uint64_t{3} << display_shift;
  } else if (how == "twice") {
    coded_slice twice{packets.rbegin(), packets.rend()};
    twice.insert(twice.end(), packets.begin(), packets.end());
    packets = std::move(twice);
  } else if (how == "endless") {
    for (auto& packet : packets) packet.tag &= ~end_of_slice;
  } else {
    ADD_FAILURE() << "no way to spoil a slice called " << how;
  }
}

// Besides "active?", the server obeys:
//   send PATH NUMBER HEX   sends the bytes as one APDU on the fcc, ufcc or hdc of that user type,
//                          on the virtual channels' reliable transport, or as one packet of that
//                          media channel; answers "sent" or "not sent STATUS"
//   spoil HOW SEED         spoils the picture's next slice, and changes the picture
//   paint SEED             changes the picture
//   resize                 shows a picture of another size, which starts the exchange over
//   exact?                 "exact" once the client has acknowledged all of the picture
//   input?                 "input" once two events have come since last asked
//   probe                  what the client's echo sent back, on a channel opened once
//   sound                  plays some sound
PEER(hostile_server) {
  const auto screen =
      std::make_shared<testbed::desktop>(picture::filled(screen_width, screen_height, 0x304050));
  const auto input = std::make_shared<testbed::remote_input>(screen);
  const auto sound = std::make_shared<testbed::audio_source>();
  const auto server = start_server(args, {screen, input, sound});
  const auto paint = [&](uint32_t seed) {
    std::mt19937 random{seed};
    const uint32_t left = random() % screen_width;
    const uint32_t top = random() % screen_height;
    const uint32_t colour = random() & 0xFFFFFF;
    screen->draw([&](picture& image) {
      for (uint32_t y = top; y < std::min(screen_height, top + 40); ++y)
        for (uint32_t x = left; x < std::min(screen_width, left + 40); ++x) image.at(x, y) = colour;
    });
  };
  std::optional<uint32_t> echo;  // kept open: a name that is closing cannot be opened again at once
  while (const auto line = hear()) {
    std::istringstream words{*line};
    std::string command;
    words >> command;
    if (command == "active?") {
      say(server->wait_for_active() ? "active" : "not active");
    } else if (command == "send") {
      std::string path;
      uint32_t number = 0;
      std::string digits;
      words >> path >> number >> digits;
      const eZUVO_ERR status = send_on(path, number, hex(digits));
      say(status == ZUVO_SUCCESS ? "sent" : "not sent " + std::to_string(status));
    } else if (command == "spoil") {
      std::string how;
      uint32_t seed = 0;
      words >> how >> seed;
      screen->tamper_with_next_slice(
          [how, seed](coded_slice& packets) { spoil(how, seed, packets); });
      paint(seed);
    } else if (command == "paint") {
      uint32_t seed = 0;
      words >> seed;
      paint(seed);
    } else if (command == "resize") {
      const picture now = screen->snapshot();
      screen->show(picture::filled(now.width == screen_width ? screen_width + 16 : screen_width,
                                   screen_height, 0x405060));
    } else if (command == "exact?") {
      say(screen->wait_until_exact(answer_limit) ? "exact" : "not exact");
    } else if (command == "input?") {
      say(input->take_events(2, answer_limit).size() >= 2 ? "input" : "no input");
    } else if (command == "probe") {
      if (!echo) echo = open_the_echo();
      say(echo ? echo_through(*echo) : "not opened");
    } else {
      ASSERT_EQ(command, "sound") << *line;
      sound->play({.packets = 20});
    }
  }
}

// A case is a line for the server; `{}` in it stands for the seeded filler, of `filler` bytes.
struct hostile_case {
  const char* what;
  const char* line;
  size_t filler = 0;
};

// Big-endian type words throughout; see each manager's APDU header for its layout.
const hostile_case cases[] = {
    {"imaging: an unknown type", "send fcc 2 0000007F{}", 8},
    {"imaging: a type word cut short", "send fcc 2 0000"},
    {"imaging: a configuration update short of its fixed part", "send fcc 2 0000000B{}", 6},
    {"imaging: a topology of random bytes", "send fcc 2 0000000A{}", 60},
    {"imaging: a display layout longer than the manager reads", "send fcc 2 00000002{}", 600},
    {"imaging: a random APDU on the unreliable channel", "send ufcc 2 {}", 48},
    {"input: an unknown type", "send hdc 0 000A00FF{}", 16},
    {"input: a pointer shape far larger than its data",
     "send hdc 0 000A0003 00000000 0100 0010 0010 4000 4000 0001 0020{}", 8},
    {"input: a unified update that claims more than it has",
     "send hdc 0 000A0012 00001000 0001 0040{}", 4},
    {"input: a pointer location cut short", "send hdc 0 000A0005 00000000 00"},
    {"input: a comm control cut short", "send fcc 4 0000"},
    {"displays: a hot-plug of an unknown state", "send fcc 0 00000000 07000000 00000000"},
    {"displays: an EDID for a display out of range", "send fcc 0 00000002{} FF000000", 256},
    {"displays: a DDC/CI request cut short", "send fcc 0 00000005 00000000{}", 10},
    {"sound: a microphone control of an unknown kind", "send fcc 3 00000052 00000063{}", 4},
    {"sound: a standby reply without its value", "send fcc 3 00000054"},
    {"sound: an unknown type", "send fcc 3 000000FF{}", 20},
    {"USB: an authorisation table cut short", "send fcc 1 00000041{}", 100},
    {"USB: a ping cut short", "send fcc 1 00000050 0000"},
    {"USB: an unknown type", "send fcc 1 0000007E{}", 8},
    {"virtual channels: a control APDU a byte short", "send vchan 0 0000{}", 39},
    {"virtual channels: an open whose name has no end",
     "send vchan 0 0000 4141414141414141414141414141414141414141414141414141414141414141 "
     "00000000 00000003"},
    {"virtual channels: a datagram for a slot that is not open", "send vchan 0 0006 00FE{}", 10},
    {"virtual channels: an unknown type", "send vchan 0 0063{}", 40},
    {"virtual channels: an unreliable frame longer than its packet",
     "send media 7 00000400 000A 0000 0000 0000{}", 4},
    {"sound: a packet of random bytes", "send media 13 {}", 200},
    {"sound: a compressed packet of random bytes", "send media 12 {}", 200},
    {"picture: a slice with bytes flipped", "spoil flip"},
    {"picture: a slice whose last packet is cut to a byte", "spoil cut"},
    {"picture: a packet far beyond its slice", "spoil beyond"},
    {"picture: a slice for a display that is not there", "spoil display"},
    {"picture: a slice sent backwards and then again", "spoil twice"},
    {"picture: a slice that never ends", "spoil endless"},
};

std::string line_for(const hostile_case& hostile, std::mt19937& random) {
  std::string line = hostile.line;
  if (line.starts_with("spoil")) return line + " " + std::to_string(random());
  const auto filler = line.find("{}");
  if (filler != std::string::npos) {
    line.replace(filler, 2, to_hex(random_bytes(hostile.filler, random())));
  }
  // The words after the path's number are one run of digits.
  const size_t digits = line.find(' ', line.find(' ', 5) + 1) + 1;
  std::string run = line.substr(digits);
  std::erase(run, ' ');
  return line.substr(0, digits) + run;
}

std::string descriptor_list() {
  std::string list;
  for (const auto& entry : std::filesystem::directory_iterator{"/proc/self/fd"}) {
    std::error_code unreadable;
    list.append("\n  ").append(entry.path().filename()).append(" -> ") +=
        std::filesystem::read_symlink(entry.path(), unreadable).string();
  }
  return list;
}

class hostile_run {
 public:
  explicit hostile_run(uint32_t seed)
      : ports_{(prepare_client_registry(), free_port())},
        running_{{.server = next_server(), .client_settings = {{"zarko.session_timeout", "5"}}}},
        random_{seed} {}

  // Connects, and sees that every path works.
  void connect() {
    offer_usb(zuvo_pri_ctxt_get(session_pri)->local_interop_ctxt.usb_interop_ctxt);
    const size_t keyboard_updates = host().state().keyboard_updates.size();
    running_.start_connect();
    ASSERT_EQ(next_result(), (connect_result{true, RMQCONNECT_SUCCESS}));
    ASSERT_EQ(ask("active?"), "active");
    // Input that comes before the server has switched it on is dropped.
    ASSERT_TRUE(host().wait_for([&](const testbed::host_state& seen) {
      return seen.keyboard_updates.size() >= keyboard_updates + 2;
    })) << "the server's keyboard state did not come";
    ASSERT_EQ(answers(), "") << "in a fresh session";
  }

  // Plays one case: the session carries on, or it ends with one closing result and another is
  // connected.
  void play(const hostile_case& hostile) {
    const std::string line = line_for(hostile, random_);
    std::cout << hostile.what << ": " << line << std::endl;
    running_.server().say(line);
    if (!line.starts_with("spoil")) {
      ASSERT_EQ(running_.server().hear(), "sent");
    }
    const std::string failed = answers();
    if (failed.empty()) {
      std::cout << "  carried on" << std::endl;
      return;
    }
    const auto result = next_result(closing_limit);
    ASSERT_TRUE(result) << failed << ", and the session gave no closing result";
    ASSERT_FALSE(result->connected);
    std::cout << "  closed with code " << result->code << " (" << failed << ")" << std::endl;
    ASSERT_TRUE(no_further_result());
    running_.replace_server(next_server());
    connect();
  }

  // Ends the session from the host's side.
  void finish() {
    ASSERT_TRUE(running_.finish());
    ++results_seen_;
    ASSERT_TRUE(no_further_result());
    running_.replace_server(next_server());
  }

 private:
  testbed::host_application& host() { return running_.host(); }

  // Servers take the ports of one block in turn, so that the test claims no more as it goes.
  server_setup next_server() {
    const std::string port = std::to_string(ports_ + servers_started_++ % ports_in_block);
    return {.script = "hostile_server",
            .settings = {{"zarko.tcpport", port}, {"zarko.udpport", port}}};
  }

  std::optional<connect_result> next_result(
      std::chrono::milliseconds limit = testbed::host_application::default_limit) {
    auto result = host().next_result(limit);
    results_seen_ += result.has_value();
    return result;
  }

  ::testing::AssertionResult no_further_result() {
    const size_t results = host().state().results.size();
    if (results == results_seen_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << results - results_seen_ << " further results";
  }

  std::string ask(const char* question) {
    running_.server().say(question);
    return running_.server().hear().value_or("no answer");
  }

  // Whether the session still does all it did: empty if so, else what it failed at.
  std::string answers() {
    running_.server().say("sound");
    for (const int8_t down : {1, 0}) {
      const sZUVO_RMQ_KEY_EVENT key{static_cast<uint16_t>(4 + random_() % 26), down};
      host().call(&sZUVO_RMQ_PLUGIN_API::DASendKeyEvent, &key);
    }
    if (ask("input?") != "input") return "a key press did not reach the server";
    const uint64_t updates = host().state().updates;
    running_.server().say("paint " + std::to_string(random_()));
    // A layout that the client cannot show leaves it without a decoder until the server starts the
    // exchange over, as a server does that hears nothing of its slices.
    if (ask("exact?") != "exact") {
      std::cout << "  the picture stopped; the server starts over" << std::endl;
      running_.server().say("resize");
      if (ask("exact?") != "exact") return "the picture did not become exact";
    }
    if (!host().wait_for([&](const auto& seen) { return seen.updates > updates; }, answer_limit)) {
      return "the host saw no frame";
    }
    if (const std::string echo = ask("probe"); echo != "hello from the server") {
      return "the echo gave " + echo;
    }
    return "";
  }

  const uint16_t ports_;
  unsigned servers_started_ = 0;
  session running_;
  std::mt19937 random_;
  size_t results_seen_ = 0;
};

TEST(hostile, bad_bytes_from_the_server_get_a_status_or_an_orderly_close) {
  const char* seed_text = std::getenv("ZARKO_HOSTILE_SEED");
  const auto seed = static_cast<uint32_t>(seed_text && *seed_text ? std::stoul(seed_text) : 1);
  std::cout << "seed " << seed << std::endl;
  hostile_run run{seed};

  ASSERT_NO_FATAL_FAILURE(run.connect());
  ASSERT_NO_FATAL_FAILURE(run.finish());
  holdings baseline{};
  ASSERT_TRUE(wait_until([&] {
    baseline = now_held();
    return baseline.sockets == 0;
  })) << "after the first session the library holds "
      << baseline;
  std::cout << "after the first session: " << baseline << std::endl;

  ASSERT_NO_FATAL_FAILURE(run.connect());
  for (const hostile_case& hostile : cases) {
    ASSERT_NO_FATAL_FAILURE(run.play(hostile)) << "in the case " << hostile.what;
  }
  ASSERT_NO_FATAL_FAILURE(run.finish());

  holdings held{};
  EXPECT_TRUE(wait_until([&] {
    held = now_held();
    return held.same_but_heap(baseline);
  })) << "held "
      << held << ", not " << baseline << "; descriptors:" << descriptor_list();
}

}  // namespace
}  // namespace zarko::test
