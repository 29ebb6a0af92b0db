/*
 * Turns test tones into audio packets, sends them to the client at a sound card's pace, and
 * measures what its microphone sends back. play() queues a program, run() takes it on its own
 * thread once a session is active, and send_program() draws packets from an audio_packetiser and
 * passes them to send(). Packets from the client come to listen() through a receive callback and
 * are added up in heard_. mutex_ guards the queue, the flags and those counts, and changed_ wakes
 * whoever waits for them.
 */
#include "testbed/server/audio_source.h"

#include <cstdio>
#include <numbers>

#include "audio/codec/cmprs.h"
#include "audio/codec/ring_decoder.h"
#include "audio/codec/rtp.h"
#include "audio/codec/stream_packet.h"
#include "audio/manager/manager.h"
#include "pri/pri.h"
#include "runtime/event_log.h"
#include "runtime/rtos.h"
#include "transport/media/frame.h"
#include "transport/media/zarko_data.h"

namespace zarko::testbed {
namespace {

using clock = std::chrono::steady_clock;

constexpr double full_scale = 32767;
constexpr double output_rate = 48000;
// A parity packet's header, base sequence number and length, before the packets' parity.
constexpr size_t parity_fields_size = audio_header_size + 4;

uint32_t volume_word(const audio_program& program) {
  // Each level goes through uint16_t first, so that a negative left level does not spread its sign
  // into the right one's half: left -1 and right 2 give 0x0002FFFF.
  return static_cast<uint32_t>(static_cast<uint16_t>(program.right_db)) << 16 |
         static_cast<uint16_t>(program.left_db);
}

}  // namespace

// ---- Packets

audio_packetiser::audio_packetiser(const audio_program& program, uint16_t sequence,
                                   uint32_t timestamp)
    : program_{program}, sequence_{sequence}, timestamp_{timestamp} {}

int16_t audio_packetiser::tone(bool right, uint64_t n, double rate) const {
  const double hz = right ? program_.right_hz : program_.left_hz;
  const double amplitude = right ? program_.right_amplitude : program_.left_amplitude;
  // The phase comes from the sample's number in the whole program, not in the packet, so the tone
  // runs on without a break where packets meet. An amplitude of 0.25 peaks at 8192.
  return static_cast<int16_t>(
      std::lround(amplitude * full_scale * std::sin(2 * std::numbers::pi * hz * n / rate)));
}

std::vector<uint8_t> audio_packetiser::stream_payload(uint64_t& context) {
  std::vector<link_frame> frames(program_.frames);
  for (uint32_t f = 0; f < program_.frames; ++f) {
    frames[f] = {.has_block = true,
                 .left = tone(false, produced_ + f, output_rate),
                 .right = tone(true, produced_ + f, output_rate)};
  }
  std::vector<uint8_t> stream(program_.frames * 8 + 8);
  stream.resize(write_stream_frames(frames, stream_direction::downstream, stream));
  // The compressor is given this word's address, so the context is made only after that call. With
  // level 0, a failed call or an empty result, the uncompressed stream goes out.
  uint32_t word = program_.frames;
  std::vector<uint8_t> compressed(stream_max_pcm_bytes * 2);
  uint32_t length = 0;
  if (program_.level != 0 &&
      zuvo_audio_cmprs_compress(stream, &word, compressed, &length) == ZUVO_SUCCESS && length) {
    compressed.resize(length);
    stream = std::move(compressed);
  }
  context = make_media_ctxt(volume_word(program_), word);
  return stream;
}

std::vector<uint8_t> audio_packetiser::data_packet(uint32_t index) {
  const uint32_t frames = program_.frames;
  std::vector<uint8_t> packet(audio_header_size);
  const auto header = [&](uint32_t timestamp) {
    write_audio_header(std::span<uint8_t, audio_header_size>{packet.data(), audio_header_size},
                       {program_.type, sequence_, timestamp});
  };
  // A header-only packet is stamped with the end of its span: with timestamp_ at 480 and 240
  // frames it says 720. The ADPCM coders do not run, but next() still moves produced_ on, so the
  // tone keeps its place in time.
  if (program_.silent.contains(index)) {
    header(timestamp_ + frames);
    return packet;
  }
  header(timestamp_);
  const auto append_le16 = [&](int16_t value) {
    packet.push_back(static_cast<uint8_t>(value));
    packet.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
  };
  const auto append_adpcm = [&](std::span<const int16_t> samples, sZUVO_AUDIO_ADPCM_STATE& coder) {
    std::vector<uint8_t> nibbles((samples.size() + 1) / 2);
    audio_adpcm_encode(samples, nibbles, coder);
    packet.insert(packet.end(), nibbles.begin(), nibbles.end());
  };
  const auto append_state = [&](const sZUVO_AUDIO_ADPCM_STATE& coder) {
    std::array<uint8_t, adpcm_state_size> bytes{};
    write_adpcm_state(bytes.data(), coder);
    packet.insert(packet.end(), bytes.begin(), bytes.end());
  };
  switch (program_.type) {
    case RTP_MONO48K_PAYLOAD_TYPE:
      for (uint32_t f = 0; f < frames; ++f) append_le16(tone(false, produced_ + f, output_rate));
      break;
    case RTP_STEREO48K_PAYLOAD_TYPE:
      for (uint32_t f = 0; f < frames; ++f) {
        append_le16(tone(false, produced_ + f, output_rate));
        append_le16(tone(true, produced_ + f, output_rate));
      }
      break;
    case RTP_MONO16KADPCM_PAYLOAD_TYPE:
    case RTP_MONO8KADPCM_PAYLOAD_TYPE: {
      // At 240 frames, factor 3 gives 80 samples and factor 6 gives 40. The frame count has to be
      // a multiple of the factor for produced_ / factor to go on exactly where the last packet
      // ended.
      const uint32_t factor = program_.type == RTP_MONO16KADPCM_PAYLOAD_TYPE ? 3 : 6;
      std::vector<int16_t> samples(frames / factor);
      for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = tone(false, produced_ / factor + i, output_rate / factor);
      }
      // The state must be written before the encoder moves it on, so that the packet can be
      // decoded without the ones before it.
      append_state(coder_[0]);
      append_adpcm(samples, coder_[0]);
      break;
    }
    case RTP_STEREO48KADPCM_PAYLOAD_TYPE: {
      std::array<std::vector<int16_t>, 2> samples{std::vector<int16_t>(frames),
                                                  std::vector<int16_t>(frames)};
      for (uint32_t f = 0; f < frames; ++f) {
        samples[0][f] = tone(false, produced_ + f, output_rate);
        samples[1][f] = tone(true, produced_ + f, output_rate);
      }
      append_state(coder_[1]);  // the right channel's state comes first
      append_state(coder_[0]);
      // B bytes of nibbles carry B samples a channel: the channels' halves, left first.
      append_adpcm(samples[0], coder_[0]);
      append_adpcm(samples[1], coder_[1]);
      break;
    }
    default: break;
  }
  return packet;
}

// Runs before next() moves sequence_ on, so the base is the number of the group's first packet.
// XOR with the packets that arrived gives back a single missing one, shorter packets counting as
// padded with zeros. Lengths work alike: 492 and 12 give 480, and 480 with 492 gives 12 again.
void audio_packetiser::add_to_parity(const std::vector<uint8_t>& packet) {
  if (in_group_++ == 0) {
    parity_.clear();
    parity_length_ = 0;
    parity_base_ = sequence_;
  }
  if (parity_.size() < packet.size()) parity_.resize(packet.size());
  for (size_t i = 0; i < packet.size(); ++i) parity_[i] ^= packet[i];
  parity_length_ ^= static_cast<uint16_t>(packet.size());
}

bool audio_packetiser::next(std::vector<audio_packet>& out) {
  out.clear();
  if (index_ == program_.packets) return false;
  audio_packet data{.withheld = program_.withheld.contains(index_)};
  if (program_.stream) {
    data.bytes = stream_payload(data.context);
  } else {
    data.bytes = data_packet(index_);
    data.context = make_media_ctxt(volume_word(program_), 0);
    if (program_.parity_group) add_to_parity(data.bytes);
  }
  out.push_back(std::move(data));
  ++sequence_;
  timestamp_ += program_.frames;
  produced_ += program_.frames;
  ++index_;
  // A parity packet takes a sequence number of its own but no time. A last group that is not full
  // gets none: 200 packets in groups of 3 give 66 parity packets and leave the last two uncovered.
  if (program_.parity_group && in_group_ == program_.parity_group) {
    std::vector<uint8_t> parity(parity_fields_size);
    write_audio_header(std::span<uint8_t, audio_header_size>{parity.data(), audio_header_size},
                       {RTP_FEC_PAYLOAD_TYPE, sequence_++, timestamp_});
    store_le<uint16_t>(&parity[12], parity_base_);
    store_le<uint16_t>(&parity[14], parity_length_);
    parity.insert(parity.end(), parity_.begin(), parity_.end());
    out.push_back(
        {.bytes = std::move(parity), .context = make_media_ctxt(volume_word(program_), 0)});
    in_group_ = 0;
  }
  return true;
}

// ---- The part

audio_source::~audio_source() {
  {
    // The flag changes under the lock, so run() cannot miss it between its test and its sleep. The
    // join waits until the lock is released, as run() needs it to leave, and run() looks at the
    // flag only between programs.
    const std::scoped_lock lock{mutex_};
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void audio_source::started() {
  if (!compressed_stream_) return;
  const auto ctxt = zuvo_pri_ctxt_get(session_pri);
  ctxt->local_interop_ctxt.audio_interop_ctxt.encodings.zarko_audio_1.supported = true;
}

void audio_source::session_active() {
  const auto ctxt = zuvo_pri_ctxt_get(session_pri);
  const audio_capabilities& audio = ctxt->negotiated_interop_ctxt.audio_interop_ctxt;
  // The negotiated context decides, not compressed_stream_, so the plain channel is used when the
  // encoding was offered but not agreed.
  const auto id = audio.encodings.zarko_audio_1.supported ? ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS
                                                          : ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO;
  const int32_t channel = zuvo_zarko_data_get_chan_handle(id);
  register_rx_callback(channel, [this](bool) { listen(); });
  const std::scoped_lock lock{mutex_};
  channel_ = channel;
  channel_id_ = id;
  active_ = true;
  if (!thread_.joinable()) thread_ = std::thread{&audio_source::run, this};
  changed_.notify_all();
}

void audio_source::session_ended() {
  deregister_rx_callback(channel_);
  const std::scoped_lock lock{mutex_};
  // From here send() answers ZUVO_ERR_NOT_READY, which ends the program under way for good.
  // Programs still queued wait for the next session, and sending_ stays true for them.
  active_ = false;
  changed_.notify_all();
}

void audio_source::play(const audio_program& program) {
  const std::scoped_lock lock{mutex_};
  queued_.push_back(program);
  // Set here rather than by the thread, so that wait_until_played() called straight after play()
  // does not return before the program has begun.
  sending_ = true;
  changed_.notify_all();
}

std::string audio_source::refusal() const {
  const std::scoped_lock lock{mutex_};
  return refusal_;
}

bool audio_source::wait_until_played(std::chrono::milliseconds limit) {
  std::unique_lock lock{mutex_};
  return changed_.wait_for(lock, limit, [this] { return !sending_; });
}

eZUVO_ERR audio_source::command(uint32_t subtype, int32_t value) {
  return hda::mgmt_hda_apdu_fcc_encode_and_send(hda::MGMT_HDA_APDU_TYPE_AUDIO_INPUT_CTRL,
                                                static_cast<uint8_t>(subtype),
                                                static_cast<uint32_t>(value), session_pri);
}

eZUVO_ERR audio_source::send_apdu(byte_view apdu) {
  return hda::mgmt_hda_get_cblk().fcc.send(session_pri, apdu);
}

microphone_heard audio_source::heard() const {
  const std::scoped_lock lock{mutex_};
  return heard_;
}

void audio_source::forget_heard(std::optional<uint16_t> from) {
  const std::scoped_lock lock{mutex_};
  heard_ = {};
  // Replaced even when empty, so a call without `from` also lifts an earlier limit. With 2 as the
  // limit, listen() leaves out number 65534, since the difference wraps to -4.
  heard_from_ = from;
}

bool audio_source::wait_for_packets(uint32_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock{mutex_};
  const uint32_t target = heard_.packets + count;
  return changed_.wait_for(lock, limit, [&] { return heard_.packets >= target; });
}

void audio_source::run() {
  std::unique_lock lock{mutex_};
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (active_ && !queued_.empty()); });
    if (stopping_) return;
    // Copied out, since play() may move the vector's elements while the lock is off. It has to be
    // off for send_program(), which locks mutex_ itself.
    const audio_program program = queued_.front();
    queued_.erase(queued_.begin());
    lock.unlock();
    send_program(program);
    lock.lock();
    if (queued_.empty()) sending_ = false;
    changed_.notify_all();
  }
}

// The program's data packets are all as long as its first one with sound, and a parity packet
// carries the longest of its group after its own fields. A stream packet is as long as the
// compressor makes it, so the first one made is measured; the other programs are measured on one
// packet made aside, since the first may be header-only.
std::string audio_source::refusal_of(const audio_program& program, const audio_packet& first,
                                     int32_t channel, eZUVO_ZARKO_DATA_MEDIA_CHAN id) {
  size_t longest = first.bytes.size();
  if (!program.stream) {
    // Clearing `silent` makes sure of a packet with sound. 240 frames of stereo PCM give 12 + 960
    // = 972 bytes, and their parity packet 16 + 972 = 988.
    audio_program one = program;
    one.packets = 1;
    one.parity_group = 0;
    one.silent.clear();
    std::vector<audio_packet> step;
    audio_packetiser{one, 0, 0}.next(step);
    longest = step.front().bytes.size();
    if (program.parity_group) longest += parity_fields_size;
  }
  const uint32_t largest = zuvo_zarko_data_get_largest_payload(channel);
  if (longest <= largest) return {};
  char why[200];
  std::snprintf(
      why, sizeof why,
      "sound program refused: its packets of up to %zu bytes are longer than the %u bytes that media channel %d carries in this session",
      longest, largest, id);
  return why;
}

// Paced by the clock, as a sound card would give it.
void audio_source::send_program(const audio_program& program) {
  if (program.stream && program.level != 0) zuvo_audio_cmprs_set_level(program.level);
  // The numbers are written back only after the loop, so a refused program uses none up. Only the
  // sender thread touches them, hence no lock.
  audio_packetiser packets{program, sequence_, timestamp_};
  const auto start = clock::now();
  const auto period = std::chrono::microseconds{program.frames * 1'000'000 / 48'000};
  std::vector<audio_packet> step;
  for (uint32_t k = 0; packets.next(step); ++k) {
    if (k == 0) {
      const std::scoped_lock lock{mutex_};
      if (!active_) return;
      // A packet must exist before it can be measured, so the check sits inside the loop, ahead of
      // any sending. An accepted program empties refusal_, which clears the reason left by an
      // earlier one.
      refusal_ = refusal_of(program, step.front(), channel_, channel_id_);
      if (!refusal_.empty()) {
        ZUVO_LOG_ERROR(MGMT_HDA, ZUVO_ERR_INVALID_PARAM, "%s", refusal_.c_str());
        return;
      }
    }
    // Due times are counted from the start, so a late wake-up does not add up over the program: at
    // 240 frames, or 5000 microseconds, step 3 is due 15 ms in, however late step 2 was.
    std::this_thread::sleep_until(start + k * period);
    for (const audio_packet& packet : step) {
      if (!packet.withheld && send(packet) == ZUVO_ERR_NOT_READY) return;
    }
  }
  sequence_ = packets.sequence();
  timestamp_ = packets.timestamp();
}

eZUVO_ERR audio_source::send(const audio_packet& packet) {
  int32_t channel = 0;
  {
    const std::scoped_lock lock{mutex_};
    if (!active_) return ZUVO_ERR_NOT_READY;
    channel = channel_;
  }
  desc_ptr desc = zuvo_desc_malloc(packet.bytes.size());
  if (!desc) return ZUVO_ERR_NO_BUFFER;
  zuvo_desc_copy_to_buffer(desc->data_start, packet.bytes);
  // The transport has said why; the packets after it go on as a sound card's would.
  const eZUVO_ERR status = zuvo_zarko_data_send(channel, std::move(desc), packet.context);
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_HDA, status,
                   "sound sender: a packet of %zu bytes was refused; going on with the next",
                   packet.bytes.size());
  }
  return status;
}

// On the transport's receive thread. Channel 12's packets still hold their frame header.
void audio_source::listen() {
  // Being static, the decoder's state and the buffer outlive the call and are shared by all
  // audio_source objects.
  static audio_ring_decoder decoder;
  static std::array<uint8_t, 16384> samples;
  for (;;) {
    const desc_ptr packet = zuvo_zarko_data_recv(channel_);
    if (!packet) return;
    byte_view bytes = packet->data().first(std::min<size_t>(packet->size(), packet->chain_length));
    if (packet->data_start != packet->buffer_start + media_frame_hdr_size) {
      const frame_view frame = frame_of(*packet);
      const size_t padding = zuvo_mgmt_zarko_data_protocol_get_padding(frame);
      const size_t counted = packet->chain_length;
      // The length counts the whole frame here, so overhead and padding come off. The test keeps
      // the unsigned subtraction from wrapping when the count is too small.
      const size_t size =
          counted > media_frame_overhead + padding ? counted - media_frame_overhead - padding : 0;
      bytes = byte_view{packet->buffer_start + media_frame_hdr_size, size};
    }
    const auto hdr = audio_rtp_header_valid(bytes);
    if (!hdr) continue;
    uint32_t written = 0;
    // Decoding comes before the sequence test, so the decoder also gets the packets that are not
    // counted.
    decoder.decode_into_mono_48kHz(bytes, samples, written, false);
    const std::scoped_lock lock{mutex_};
    // Sequence numbers wrap: "before" is within half their range behind.
    if (heard_from_ && static_cast<int16_t>(hdr->sequence - *heard_from_) < 0) continue;
    ++heard_.packets;
    ++heard_.by_type[hdr->payload_type];
    if (bytes.size() == audio_header_size) ++heard_.header_only;
    heard_.largest = std::max(heard_.largest, bytes.size());
    // `written` counts bytes, two to a sample, and an odd last byte is left out: 480 bytes give
    // 240 samples. The peak is taken on doubles, so -32768 gives 32768 without overflow.
    for (uint32_t i = 0; i + 2 <= written; i += 2) {
      const double s = static_cast<int16_t>(load_le<uint16_t>(&samples[i]));
      heard_.sum_of_squares += s * s;
      heard_.peak = std::max(heard_.peak, std::abs(s));
      ++heard_.samples;
    }
    changed_.notify_all();
  }
}

}  // namespace zarko::testbed
