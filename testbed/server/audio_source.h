// The server's sound: tones to send to the client, and the client's microphone to listen to.
//
//   const auto sound = std::make_shared<audio_source>();
//   test_server server{{.parts = {sound}}};
//   sound->play({.type = RTP_STEREO48K_PAYLOAD_TYPE, .left_hz = 440, .right_hz = 1000});
//   sound->wait_until_played();
//   sound->command(MGMT_HDA_AUDIO_INPUT_CTRL_START);
//
// The host role sends no audio of its own, so a thread of this part packetises it: PCM and ADPCM
// of every payload type on channel 13, or HD-audio stream packets on channel 12, bit-serial or
// compressed at a level. It can add parity packets, send header-only packets for silence and
// withhold packets as if the network had lost them. The host role does not offer channel 12;
// `compressed_stream` switches it on.
#pragma once

#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/codec/adpcm.h"
#include "testbed/server/server.h"

namespace zarko::testbed {

struct audio_program {
  uint8_t type = 11;    // the payload type on channel 13
  bool stream = false;  // HD-audio stream packets on channel 12 instead
  uint32_t level = 0;   // their compression level
  double left_hz = 440;
  double right_hz = 1000;        // mono types carry the left tone
  double left_amplitude = 0.25;  // of full scale
  double right_amplitude = 0.25;
  int16_t left_db = 0;  // the playback volume sent with the packets
  int16_t right_db = 0;
  uint32_t frames = 240;  // 48 kHz frames a packet
  uint32_t packets = 200;
  uint32_t parity_group = 0;    // a parity packet after every so many; 0: none
  std::set<uint32_t> withheld;  // packets counted and covered by parity, but not sent
  std::set<uint32_t> silent;    // packets sent header-only
};

// One packet of a program, as it goes to the transport.
struct audio_packet {
  std::vector<uint8_t> bytes;
  uint64_t context = 0;   // the media context: the volume, and on channel 12 the compression word
  bool withheld = false;  // not to be sent
};

// Turns a program into packets, one step at a time. The sequence number and the time stamp go on
// from where the last program left them.
class audio_packetiser {
 public:
  audio_packetiser(const audio_program& program, uint16_t sequence, uint32_t timestamp);

  // The next data packet, and after it the parity packet of its group if one is due. False when
  // the program is over.
  bool next(std::vector<audio_packet>& out);

  uint16_t sequence() const { return sequence_; }
  uint32_t timestamp() const { return timestamp_; }

 private:
  void add_to_parity(const std::vector<uint8_t>& packet);
  std::vector<uint8_t> data_packet(uint32_t index);
  std::vector<uint8_t> stream_payload(uint64_t& context);
  int16_t tone(bool right, uint64_t n, double rate) const;

  audio_program program_;
  uint16_t sequence_;
  uint32_t timestamp_;
  uint32_t index_ = 0;
  uint64_t produced_ = 0;  // 48 kHz frames of the program so far
  std::array<sZUVO_AUDIO_ADPCM_STATE, 2> coder_{};
  std::vector<uint8_t> parity_;
  uint16_t parity_length_ = 0;
  uint16_t parity_base_ = 0;
  uint32_t in_group_ = 0;
};

// What the client's microphone sent.
struct microphone_heard {
  uint32_t packets = 0;
  uint32_t header_only = 0;
  std::array<uint32_t, 128> by_type{};
  uint64_t samples = 0;  // decoded, at 48 kHz
  double sum_of_squares = 0;
  double peak = 0;
  size_t largest = 0;  // packet, header included

  double rms() const { return samples ? std::sqrt(sum_of_squares / samples) : 0; }
};

class audio_source final : public server_part {
 public:
  explicit audio_source(bool compressed_stream = false) : compressed_stream_(compressed_stream) {}
  ~audio_source() override;

  // Starts sending, after what is being sent. A program whose packets are longer than the
  // session's sound channel carries is refused when its turn comes: nothing of it is sent, the log
  // says why, and so does refusal().
  void play(const audio_program& program);
  bool wait_until_played(std::chrono::milliseconds limit = test_server::default_limit);
  // Why the last program played was refused; empty when it was not.
  std::string refusal() const;
  // Sends one packet on the sound channel now, as a program's packets are sent, and gives the
  // transport's answer; ZUVO_ERR_NOT_READY when no session is active.
  eZUVO_ERR send(const audio_packet& packet);

  // A microphone command (eZUVO_MGMT_HDA_AUDIO_INPUT_CTRL) to the client.
  eZUVO_ERR command(uint32_t subtype, int32_t value = 0);
  // Any bytes, as an APDU of the audio control channel.
  eZUVO_ERR send_apdu(byte_view apdu);

  microphone_heard heard() const;
  // Forgets what was heard; with `from`, also every packet numbered before it that is still on its
  // way, so that only what the microphone sent after a change counts.
  void forget_heard(std::optional<uint16_t> from = std::nullopt);
  // Until the microphone has sent at least so many packets more than now.
  bool wait_for_packets(uint32_t count,
                        std::chrono::milliseconds limit = test_server::default_limit);

  // ---- server_part
  void started() override;
  void session_active() override;
  void session_ended() override;

 private:
  void run();
  void send_program(const audio_program& program);
  static std::string refusal_of(const audio_program& program, const audio_packet& first,
                                int32_t channel, eZUVO_ZARKO_DATA_MEDIA_CHAN id);
  void listen();

  const bool compressed_stream_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<audio_program> queued_;
  bool sending_ = false;
  bool active_ = false;
  bool stopping_ = false;
  int32_t channel_ = -1;
  eZUVO_ZARKO_DATA_MEDIA_CHAN channel_id_{};
  std::string refusal_;
  uint16_t sequence_ = 0;
  uint32_t timestamp_ = 0;
  microphone_heard heard_;
  std::optional<uint16_t> heard_from_;
  std::thread thread_;
};

}  // namespace zarko::testbed
