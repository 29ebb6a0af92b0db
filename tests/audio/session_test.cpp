// Whole sessions with sound: the test server plays tones and listens to the microphone, and the
// client plays into raw PCM files, which are measured by pitch and level (a device never gives
// back exactly what it was given).
#include <cmath>
#include <numbers>
#include <sstream>

#include "audio/client/control_block.h"
#include "audio/manager/apdu.h"
#include "platform/registry.h"
#include "testbed/server/audio_source.h"
#include "testbed/session/config.h"
#include "testbed/session/session.h"
#include "tests/support/allocations.h"
#include "transport/media/control_block.h"

namespace zarko::test {
namespace {

using namespace hda;
using testbed::audio_program;
using testbed::audio_source;

constexpr double full_scale = 32767;

// ---- The server's side: one line a request, one line an answer.

audio_program program_of(std::istringstream& words) {
  audio_program program;
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    const auto number = [&] { return std::stod(value); };
    if (name == "type") program.type = static_cast<uint8_t>(number());
    if (name == "stream") program.stream = true, program.level = static_cast<uint32_t>(number());
    if (name == "left") program.left_hz = number();
    if (name == "right") program.right_hz = number();
    if (name == "left_db") program.left_db = static_cast<int16_t>(number());
    if (name == "right_db") program.right_db = static_cast<int16_t>(number());
    if (name == "frames") program.frames = static_cast<uint32_t>(number());
    if (name == "packets") program.packets = static_cast<uint32_t>(number());
    if (name == "parity") program.parity_group = static_cast<uint32_t>(number());
    if (name == "withhold") program.withheld.insert(static_cast<uint32_t>(number()));
    if (name == "silent") program.silent.insert(static_cast<uint32_t>(number()));
  }
  return program;
}

void serve_sound(const std::vector<std::string>& args, bool compressed_stream) {
  const auto sound = std::make_shared<audio_source>(compressed_stream);
  const auto server = start_server(args, {sound});
  if (!server->wait_for_active()) return;
  say("active");
  while (const auto line = hear()) {
    std::istringstream words{*line};
    std::string verb;
    words >> verb;
    if (verb == "play") {
      sound->play(program_of(words));
      if (!sound->wait_until_played()) {
        say("not played");
      } else {
        say(sound->refusal().empty() ? "played" : "refused: " + sound->refusal());
      }
    } else if (verb == "packet") {  // one packet of so many bytes, outside any program
      size_t size = 0;
      words >> size;
      say(std::to_string(sound->send({.bytes = bytes(size)})));
    } else if (verb == "numbered") {
      // Once the client has acknowledged all: how many packets the sound channel has numbered,
      // and how many it still keeps to send again.
      const media_channel& chan = *initialized_cblk()->find_channel(
          compressed_stream ? ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS
                            : ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO);
      const auto kept = [&] { return zarko_data_list_retrans_size(chan.tx.retrans); };
      (void)wait_until([&] { return kept() == 0; });
      say(std::to_string(chan.tx.next_seq_num) + " " + std::to_string(kept()));
    } else if (verb == "count") {  // the lines of this end's log that hold the rest of the line
      std::string text;
      std::getline(words >> std::ws, text);
      const std::string log = log_so_far();
      size_t count = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
      say(std::to_string(count));
    } else if (verb == "mic") {
      uint32_t subtype = 0;
      int32_t value = 0;
      words >> subtype >> value;
      say(std::to_string(sound->command(subtype, value)));
    } else if (verb == "apdu") {
      std::string digits;
      words >> digits;
      say(std::to_string(sound->send_apdu(hex(digits))));
    } else if (verb == "heard") {
      const auto heard = sound->heard();
      say(std::to_string(heard.packets) + " " + std::to_string(heard.header_only) + " " +
          std::to_string(std::lround(heard.rms())) + " " + std::to_string(heard.by_type[6]) + " " +
          std::to_string(heard.by_type[7]) + " " + std::to_string(heard.by_type[10]) + " " +
          std::to_string(heard.largest));
    } else if (verb == "forget") {
      uint32_t from = 0;
      if (words >> from) {
        sound->forget_heard(static_cast<uint16_t>(from));
      } else {
        sound->forget_heard();
      }
      say("forgotten");
    } else if (verb == "await") {
      uint32_t count = 0;
      words >> count;
      say(sound->wait_for_packets(count) ? "heard" : "not heard");
    }
  }
  server->wait_for_end();
}

PEER(sound_server) { serve_sound(args, false); }
PEER(stream_server) { serve_sound(args, true); }

// ---- The client's side

struct heard_line {
  uint32_t packets, header_only, rms, type6, type7, type10, largest;
};

std::filesystem::path sound_folder() { return root() / "sound"; }

// 48 kHz mono for the microphone: a 1 kHz tone at 2% of full scale.
void write_capture_file() {
  std::string pcm;
  for (int n = 0; n < 48000; ++n) {
    const auto s = static_cast<int16_t>(
        std::lround(0.02 * full_scale * std::sin(2 * std::numbers::pi * 1000 * n / 48000)));
    pcm.push_back(static_cast<char>(s & 0xFF));
    pcm.push_back(static_cast<char>((s >> 8) & 0xFF));
  }
  write_file(sound_folder() / "capture.pcm", pcm);
}

session_setup with_sound(const std::string& script) {
  std::filesystem::create_directories(sound_folder());
  write_capture_file();
  write_file(registry::file_path(),
             "[SOFTWARE\\Zentrivo\\Zarko]\nSoundFolder = \"" + sound_folder().string() + "\"\n");
  return {.server = {.script = script}};
}

class sound : public testing::Test {
 protected:
  void start(const std::string& script = "sound_server") {
    running.emplace(with_sound(script));
    connect();
  }
  void connect() {
    ASSERT_TRUE(running->connect());
    ASSERT_EQ(running->server().hear(), "active");
  }

  std::string ask(const std::string& line) {
    running->server().say(line);
    return running->server().hear().value_or("no answer");
  }

  // After a change that the microphone has taken: forget what it sent before, also what is still
  // on its way. A block is made under the coder's lock, so the next number read under it is the
  // first of the blocks made after the change.
  void forget_until_changed() {
    microphone_state& mic = soft_hda_client_cblk().mic;
    uint16_t next = 0;
    {
      const std::scoped_lock lock{mic.coder_mutex};
      next = mic.send_sequence;
    }
    EXPECT_EQ(ask("forget " + std::to_string(next)), "forgotten");
  }

  heard_line heard() {
    std::istringstream words{ask("heard")};
    heard_line h{};
    words >> h.packets >> h.header_only >> h.rms >> h.type6 >> h.type7 >> h.type10 >> h.largest;
    return h;
  }

  // What the client played of a program: it waits for the device to have played most of it, and
  // gives both channels, without the ends.
  std::array<std::vector<double>, 2> play(const std::string& program, uint32_t frames) {
    const auto file = sound_folder() / "playback.pcm";
    const auto size_now = [&] {
      return std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0;
    };
    const uintmax_t before = size_now();
    EXPECT_EQ(ask("play " + program), "played");
    EXPECT_TRUE(wait_until([&] { return size_now() >= before + frames * 4 * 8 / 10; }));
    const std::string pcm = read_file(file).substr(before);
    std::array<std::vector<double>, 2> sides;
    const size_t skip = 4800;  // 100 ms at each end
    for (size_t f = skip; (f + skip) * 4 + 4 <= pcm.size(); ++f) {
      for (size_t c = 0; c < 2; ++c) {
        sides[c].push_back(static_cast<int16_t>(static_cast<uint8_t>(pcm[4 * f + 2 * c]) |
                                                static_cast<uint8_t>(pcm[4 * f + 2 * c + 1]) << 8));
      }
    }
    return sides;
  }

  std::optional<session> running;
};

// The amplitude of the tone at hz, as a fraction of full scale: the median over windows of 25 ms,
// so that what the pump drops, squeezes and stretches to keep its latency (squeezing shifts the
// pitch by up to one frame in a packet) does not count.
double amplitude_at(const std::vector<double>& samples, double hz) {
  constexpr size_t window = 1200;
  const double w = 2 * std::numbers::pi * hz / 48000;
  std::vector<double> amplitudes;
  for (size_t start = 0; start + window <= samples.size(); start += window) {
    double re = 0, im = 0;
    for (size_t n = 0; n < window; ++n) {
      re += samples[start + n] * std::cos(w * n);
      im += samples[start + n] * std::sin(w * n);
    }
    amplitudes.push_back(2 * std::hypot(re, im) / window / full_scale);
  }
  if (amplitudes.empty()) return 0;
  std::ranges::nth_element(amplitudes, amplitudes.begin() + amplitudes.size() / 2);
  return amplitudes[amplitudes.size() / 2];
}

// The left tone on the left and the right tone on the right, at the amplitudes given.
void expect_tones(const std::array<std::vector<double>, 2>& sides, double left_amplitude,
                  double right_amplitude, double left_hz = 440, double right_hz = 1000) {
  ASSERT_GT(sides[0].size(), 4800u);
  EXPECT_NEAR(amplitude_at(sides[0], left_hz), left_amplitude, 0.2 * left_amplitude);
  EXPECT_NEAR(amplitude_at(sides[1], right_hz), right_amplitude, 0.2 * right_amplitude);
  EXPECT_LT(amplitude_at(sides[0], right_hz), 0.05 * left_amplitude);
  EXPECT_LT(amplitude_at(sides[1], left_hz), 0.05 * right_amplitude);
  // At the pitch, not beside it.
  EXPECT_LT(amplitude_at(sides[0], left_hz * 1.1), 0.3 * left_amplitude);
}

TEST_F(sound, tones_arrive_on_channel_13_at_their_pitch_side_and_volume) {
  start();
  for (const char* type : {"11", "71"}) {
    SCOPED_TRACE(type);
    expect_tones(play(std::string{"type="} + type + " packets=200", 48000), 0.25, 0.25);
  }
  // The right side 6 dB down, the left 6 dB up.
  expect_tones(play("type=11 left_db=6 right_db=-6 packets=200", 48000), 0.25 * 1.995,
               0.25 * 0.501);
  // Mono types give the left tone to both sides.
  for (const char* type : {"10", "6", "7"}) {
    SCOPED_TRACE(type);
    const auto sides = play(std::string{"type="} + type + " packets=200", 48000);
    EXPECT_NEAR(amplitude_at(sides[0], 440), 0.25, 0.05);
    EXPECT_NEAR(amplitude_at(sides[1], 440), 0.25, 0.05);
  }
  EXPECT_TRUE(running->finish());
}

TEST_F(sound, losses_are_rebuilt_or_concealed_and_silence_is_silent) {
  start();
  // One lost packet in a group is rebuilt; two are concealed; the tone stays the tone.
  expect_tones(play("type=11 packets=200 parity=5 withhold=17", 48000), 0.25, 0.25);
  expect_tones(play("type=11 packets=200 parity=5 withhold=31 withhold=32", 48000), 0.25, 0.25);
  // Header-only packets in the middle of a program are heard as silence.
  std::string silent = "type=11 packets=200";
  for (int k = 60; k < 140; ++k) silent += " silent=" + std::to_string(k);
  const auto sides = play(silent, 48000);
  ASSERT_GT(sides[0].size(), 30000u);
  const std::vector<double> middle(sides[0].begin() + 14000, sides[0].begin() + 20000);
  EXPECT_LT(amplitude_at(middle, 440), 0.01);
  EXPECT_TRUE(running->finish());
}

TEST_F(sound, every_compression_level_of_the_stream_decodes_on_channel_12) {
  start("stream_server");
  EXPECT_EQ(zuvo_zarko_data_get_chan_handle(ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS),
            soft_hda_client_cblk().channel.load());
  for (uint32_t level = 0; level <= 15; ++level) {
    SCOPED_TRACE(level);
    const auto sides = play("stream=" + std::to_string(level) + " frames=120 packets=200", 24000);
    if (level & 0x8) {  // mixed to mono: both tones on both sides, at half
      for (const auto& side : sides) {
        EXPECT_NEAR(amplitude_at(side, 440), 0.125, 0.04);
        EXPECT_NEAR(amplitude_at(side, 1000), 0.125, 0.04);
      }
    } else {
      expect_tones(sides, 0.25, 0.25);
    }
  }
  EXPECT_TRUE(running->finish());
}

// A packet that no datagram of the session can carry is refused once, where the server's sender
// hands it over: it is never tried again, and the program after it plays. The test server refuses a
// program of such packets, and plays one whose packets are as long as the channel carries. With
// AES-GCM-128 and the transport word that is 1,500 bytes (1,564 that a receiver reads, less the
// word, 16 + 2 + 2 + 16 of the cipher and the 16-byte protocol header); a bit-serial stream packet
// of F frames is 7F bytes rounded up to 4, so 214 frames make 1,500 and 215 make 1,508.
TEST_F(sound, a_packet_too_long_to_carry_is_refused_once_and_what_follows_plays) {
  start("stream_server");
  expect_tones(play("stream=0 frames=120 packets=200", 24000), 0.25, 0.25);
  EXPECT_EQ(ask("packet 1676"), std::to_string(ZUVO_ERR_INVALID_PARAM));
  expect_tones(play("stream=0 frames=214 packets=120", 25680), 0.25, 0.25);
  EXPECT_EQ(ask("numbered"), "320 0");  // the two programs' packets, and nothing left over
  EXPECT_EQ(ask("count media channel 12 can carry"), "1");
  EXPECT_EQ(
      ask("count zuvo_zarko_data_send: a packet of 1676 bytes is longer than media channel 12 can carry (1500 bytes); dropped"),
      "1");
  EXPECT_EQ(ask("count sound sender: a packet of 1676 bytes was refused; going on with the next"),
            "1");
  EXPECT_EQ(ask("count during retransmit"), "0");
  EXPECT_EQ(ask("count tx_buf is too small"), "0");

  EXPECT_EQ(
      ask("play stream=0 frames=215 packets=5"),
      "refused: sound program refused: its packets of up to 1508 bytes are longer than the 1500 bytes that media channel 12 carries in this session");
  EXPECT_EQ(ask("count sound program refused: its packets of up to 1508 bytes"), "1");
  EXPECT_EQ(ask("count media channel 12 can carry"), "1");
  expect_tones(play("stream=0 frames=120 packets=200", 24000), 0.25, 0.25);
  EXPECT_TRUE(running->finish());
}

TEST_F(sound, nothing_is_allocated_for_a_packet_played_or_recorded) {
  if (!can_count_allocations()) GTEST_SKIP() << "the sanitizer keeps operator new";
  for (const std::string script : {"sound_server", "stream_server"}) {
    SCOPED_TRACE(script);
    if (running) {
      running->replace_server({.script = script});
      connect();
    } else {
      start(script);
    }
    const std::string program =
        script == "stream_server" ? "stream=7 frames=120 packets=100" : "type=6 packets=50";
    play(program, 12000);  // the first packets set up what lasts
    EXPECT_EQ(ask("mic 0 0"), "0");
    EXPECT_EQ(ask("mic 6 0"), "0");
    ASSERT_EQ(ask("await 4"), "heard");
    start_counting_allocations(
        {"vgmac_rx", "mgmt_zarko_data", "soft_hda_client", "windows_audio_i"});
    play(program, 12000);
    ASSERT_EQ(ask("await 4"), "heard");
    EXPECT_EQ(stop_counting_allocations(), 0u);
    EXPECT_TRUE(running->finish());
  }
}

TEST_F(sound, the_microphone_follows_the_servers_commands) {
  start();
  microphone_state& mic = soft_hda_client_cblk().mic;
  // Started, but silent until the first volume command.
  EXPECT_EQ(ask("mic 0 0"), "0");
  ASSERT_EQ(ask("await 10"), "heard");
  heard_line h = heard();
  EXPECT_EQ(h.rms, 0u);
  EXPECT_GT(h.type10, 0u);
  // 48 kHz PCM in packets as large as the transport reported, not the 1,200 bytes of before.
  EXPECT_NE(mic.mtu, mic_default_mtu);
  EXPECT_EQ(h.largest, std::min(12 + mic.mtu.load(), 12u + 2400));

  EXPECT_EQ(ask("mic 6 0"), "0");  // 0 dB
  ASSERT_TRUE(wait_until([&] { return mic.gain == 1.0; }));
  forget_until_changed();
  ASSERT_EQ(ask("await 10"), "heard");
  const double tone_rms = 0.02 * full_scale / std::sqrt(2.0);
  EXPECT_NEAR(heard().rms, tone_rms, tone_rms * 0.1);

  EXPECT_EQ(ask("mic 4 0"), "0");  // boost: ten times
  ASSERT_TRUE(wait_until([&] { return mic.boost == 1u; }));
  forget_until_changed();
  ASSERT_EQ(ask("await 10"), "heard");
  EXPECT_NEAR(heard().rms, 10 * tone_rms, tone_rms);

  EXPECT_EQ(ask("mic 2 0"), "0");  // mute: header-only packets, one a block
  ASSERT_TRUE(wait_until([&] { return mic.mute == 1u; }));
  forget_until_changed();
  ASSERT_EQ(ask("await 10"), "heard");
  h = heard();
  EXPECT_EQ(h.header_only, h.packets);
  EXPECT_EQ(h.rms, 0u);

  EXPECT_EQ(ask("mic 1 0"), "0");  // STOP
  ASSERT_TRUE(wait_until([&] { return mic.input_on == 0u; }));
  forget_until_changed();
  EXPECT_EQ(ask("play type=11 packets=60"), "played");
  EXPECT_EQ(heard().packets, 0u);
  EXPECT_TRUE(running->finish());
}

// Each subtype by its bytes, as the server sends it: what it sets, and the line that says so.
TEST_F(sound, each_microphone_command_reaches_its_own_handler_and_one_beyond_them_is_refused) {
  start();
  microphone_state& mic = soft_hda_client_cblk().mic;
  const auto logged = [](const std::string& text) {
    return log_contains("MGMT_HDA :" + text + "\r\n");
  };
  struct command_case {
    const char* apdu;
    std::function<bool()> done;
    const char* line;
  };
  const std::vector<command_case> cases = {
      {"00000052 00000000 00000000", [&] { return mic.input_on == 1u; },
       "start_client_audio_input_process: Client received AUDIO_INPUT_CTRL_START APDU for PRI(0). "
       "Starting Mic input..."},
      {"00000052 00000004 00000000", [&] { return mic.boost == 1u; },
       "boost_on_client_audio_input_process: Client received AUDIO_INPUT_CTRL_BOOST_ON APDU for "
       "PRI(0)"},
      {"00000052 00000005 00000000", [&] { return mic.boost == 0u; },
       "boost_off_client_audio_input_process: Client received AUDIO_INPUT_CTRL_BOOST_OFF APDU for "
       "PRI(0)"},
      {"00000052 00000002 00000000", [&] { return mic.mute == 1u; },
       "mute_client_audio_input_process: Client received AUDIO_INPUT_CTRL_MUTE_ON APDU for PRI(0). "
       "Muting Mic input..."},
      {"00000052 00000003 00000000", [&] { return mic.mute == 0u; },
       "unmute_client_audio_input_process: Client received AUDIO_INPUT_CTRL_MUTE_OFF APDU for "
       "PRI(0). Unmuting Mic input..."},
      // -20 dB
      {"00000052 00000006 ffec0000", [&] { return std::abs(mic.gain - 0.1) < 1e-9; },
       "change_mic_volume_process: Client received AUDIO_INPUT_CTRL_CHANGE_MIC_VOLUME for PRI(0)"},
      {"00000052 00000001 00000000", [&] { return mic.input_on == 0u; },
       "stop_client_audio_input_process: Client received AUDIO_INPUT_CTRL_STOP APDU for PRI(0). "
       "Stopping Mic input..."},
  };
  for (const command_case& sent : cases) {
    std::string digits = sent.apdu;
    std::erase(digits, ' ');
    EXPECT_EQ(ask("apdu " + digits), "0");
    EXPECT_TRUE(wait_until(sent.done)) << sent.line;
    EXPECT_TRUE(logged(sent.line)) << sent.line;
  }
  EXPECT_TRUE(logged("change_mic_volume_process: New volume (-1310720)"));

  // One past the volume changes nothing, and says so.
  EXPECT_EQ(ask("apdu 000000520000000700000000"), "0");
  EXPECT_TRUE(
      logged("mgmt_hda_apdu_fcc_receive_and_decode: Invalid CTRL TYPE[7] received! [pri = "
             "0]"));
  EXPECT_EQ(mic.input_on.load(), 0u);
  EXPECT_EQ(mic.mute.load(), 0u);
  EXPECT_EQ(mic.boost.load(), 0u);
  EXPECT_NEAR(mic.gain.load(), 0.1, 1e-9);
  EXPECT_TRUE(running->finish());
}

TEST_F(sound, an_apdu_too_long_or_too_short_for_its_type_does_nothing) {
  start();
  microphone_state& mic = soft_hda_client_cblk().mic;
  // START with a MUTE_ON in its tail, then a START without its value word: both are dropped.
  EXPECT_EQ(ask("apdu 00000052000000000000000000000052000000020000000000000000"), "0");
  EXPECT_EQ(ask("apdu 0000005200000000"), "0");
  EXPECT_EQ(ask("mic 4 0"), "0");  // a whole one after them still counts
  ASSERT_TRUE(wait_until([&] { return mic.boost == 1u; }));
  EXPECT_EQ(mic.input_on.load(), 0u);
  EXPECT_EQ(mic.mute.load(), 0u);
  EXPECT_TRUE(log_contains("APDU too short (8 bytes) for its type"));
  EXPECT_TRUE(running->finish());
}

TEST_F(sound, standby_and_a_second_session_that_has_not_asked_for_the_microphone) {
  start();
  const auto logged = [](const std::string& text) {
    return log_contains("MGMT_HDA :" + text + "\r\n");
  };
  running->host().call(&sZUVO_RMQ_PLUGIN_API::DARequestStandby, 2u);
  EXPECT_TRUE(running->host().wait_for(
      [](const testbed::host_state& seen) { return !seen.standby_reports.empty(); }));
  EXPECT_EQ(running->host().state().standby_reports.back(), 2u);
  EXPECT_TRUE(logged(
      "mgmt_hda_apdu_fcc_encode_and_send: Encoding MGMT_HDA_STANDBY_MODE_REQ_START message..."));
  EXPECT_TRUE(
      logged("mgmt_hda_standby_mode_reply_standby_on_process: Client received "
             "STANDBY_MODE_REPLY_STANDBY_ON APDU for PRI(0). Notifying Session manager..."));
  running->host().call(&sZUVO_RMQ_PLUGIN_API::DARequestStandby, 0u);
  EXPECT_TRUE(running->host().wait_for(
      [](const testbed::host_state& seen) { return seen.standby_reports.size() == 2; }));
  EXPECT_TRUE(logged(
      "mgmt_hda_apdu_fcc_encode_and_send: Encoding MGMT_HDA_STANDBY_MODE_REQ_STOP message..."));
  EXPECT_TRUE(
      logged("mgmt_hda_standby_mode_reply_standby_off_process: Client received "
             "STANDBY_MODE_REPLY_STANDBY_OFF APDU for PRI(0). Notifying Session manager..."));

  EXPECT_EQ(ask("mic 0 0"), "0");
  ASSERT_EQ(ask("await 4"), "heard");
  EXPECT_TRUE(running->finish());

  // The end of the session stopped the microphone: the next server hears nothing unasked.
  running->replace_server({.script = "sound_server"});
  connect();
  EXPECT_EQ(soft_hda_client_cblk().mic.input_on.load(), 0u);
  expect_tones(play("type=11 packets=100", 24000), 0.25, 0.25);
  EXPECT_EQ(heard().packets, 0u);
  EXPECT_TRUE(running->finish());
}

}  // namespace
}  // namespace zarko::test
