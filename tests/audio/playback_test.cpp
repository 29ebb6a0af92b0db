// The playback pump, at the ring: what is concealed, rebuilt, dropped, squeezed and stretched, and
// what reaches the device. The packets come from the test server's packetiser, and a few by hand.
#include <memory>

#include "audio/client/playback_pump.h"
#include "testbed/server/audio_source.h"
#include "testbed/session/support.h"

namespace zarko {
namespace {

using test::bytes;
using test::hex;
using testbed::audio_packet;
using testbed::audio_packetiser;
using testbed::audio_program;

// The device as the pump sees it; a test sets what it answers.
struct fake_device {
  bytes played;
  std::vector<std::array<int32_t, 2>> volumes;
  eZUVO_ERR status = ZUVO_SUCCESS;
  size_t takes = SIZE_MAX;
};

fake_device* device = nullptr;

const sZUVO_AUDIO_DEVICE_OPS fake_ops{
    .write =
        [](byte_view data, uint32_t& taken) {
          taken = static_cast<uint32_t>(std::min(data.size(), device->takes));
          device->played.insert(device->played.end(), data.begin(), data.begin() + taken);
          return device->status;
        },
    .set_volume =
        [](std::span<const int32_t> levels) {
          device->volumes.push_back({levels[0], levels[1]});
          return ZUVO_SUCCESS;
        },
};

class pump_test : public testing::Test {
 protected:
  void SetUp() override {
    device = &seen;
    pump->reset(true);
  }

  // Every packet of the program, but the withheld ones, in order.
  void receive(const audio_program& program, playback_pump& into) {
    audio_packetiser packets{program, 0, 0};
    std::vector<audio_packet> step;
    while (packets.next(step)) {
      for (const audio_packet& packet : step) {
        if (!packet.withheld)
          into.receive(packet.bytes, static_cast<uint32_t>(packet.context), fake_ops);
      }
    }
  }

  bytes ring_until_write(const playback_pump& of) const {
    return {of.ring().begin(), of.ring().begin() + of.write_index()};
  }

  fake_device seen;
  std::unique_ptr<playback_pump> pump = std::make_unique<playback_pump>();
};

const audio_program stereo{.type = RTP_STEREO48K_PAYLOAD_TYPE, .frames = 240, .packets = 10};

TEST_F(pump_test, one_lost_packet_is_rebuilt_exactly_from_parity_and_waits_for_it) {
  audio_program lossy = stereo;
  lossy.parity_group = 5;
  lossy.withheld = {2};
  const auto whole = std::make_unique<playback_pump>();
  whole->reset(true);
  audio_program complete = lossy;
  complete.withheld = {};
  receive(complete, *whole);

  // Up to the group's parity packet nothing is played.
  audio_packetiser packets{lossy, 0, 0};
  std::vector<audio_packet> step;
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(packets.next(step));
    if (!step[0].withheld) pump->receive(step[0].bytes, 0, fake_ops);
  }
  EXPECT_EQ(pump->lost(), 1u);
  EXPECT_FALSE(pump->output(fake_ops));
  EXPECT_TRUE(seen.played.empty());
  while (packets.next(step)) {
    for (const audio_packet& packet : step) pump->receive(packet.bytes, 0, fake_ops);
  }
  EXPECT_EQ(pump->lost(), 0u);
  EXPECT_EQ(pump->write_index(), 10u * 240 * 4);
  EXPECT_EQ(ring_until_write(*pump), ring_until_write(*whole));
  pump->output(fake_ops);
  EXPECT_FALSE(seen.played.empty());
}

// Sequence numbers wrap: the packet numbered 65,535 lost between 65,534 and 0 is one loss.
TEST_F(pump_test, a_loss_across_the_sequence_wrap_is_one_and_is_rebuilt) {
  audio_program lossy = stereo;
  lossy.parity_group = 5;
  lossy.withheld = {2};
  audio_program complete = lossy;
  complete.withheld = {};
  const auto whole = std::make_unique<playback_pump>();
  whole->reset(true);
  for (const auto& [program, into] : {std::pair{complete, whole.get()}, {lossy, pump.get()}}) {
    audio_packetiser packets{program, 65533, 0};
    std::vector<audio_packet> step;
    while (packets.next(step)) {
      for (const audio_packet& packet : step) {
        if (!packet.withheld) into->receive(packet.bytes, 0, fake_ops);
        if (into == pump.get() && !packet.withheld && load_le<uint16_t>(&packet.bytes[2]) == 0) {
          EXPECT_EQ(pump->lost(), 1u);
        }
      }
    }
  }
  EXPECT_EQ(pump->lost(), 0u);
  EXPECT_EQ(ring_until_write(*pump), ring_until_write(*whole));
}

TEST_F(pump_test, two_lost_packets_are_concealed_by_what_came_before) {
  audio_program lossy = stereo;
  lossy.parity_group = 10;
  lossy.withheld = {4, 5};
  receive(lossy, *pump);
  constexpr uint32_t packet_bytes = 240 * 4;
  const bytes ring = ring_until_write(*pump);
  ASSERT_EQ(ring.size(), 10u * packet_bytes);
  EXPECT_EQ(bytes(ring.begin() + 4 * packet_bytes, ring.begin() + 6 * packet_bytes),
            bytes(ring.begin() + 2 * packet_bytes, ring.begin() + 4 * packet_bytes));
  EXPECT_EQ(pump->lost(), 0u);  // the group's parity packet cleared it
}

TEST_F(pump_test, without_parity_on_the_session_a_loss_holds_nothing_back) {
  pump->reset(false);
  audio_program lossy = stereo;
  lossy.withheld = {2};
  lossy.packets = 4;
  receive(lossy, *pump);
  EXPECT_EQ(pump->lost(), 1u);
  pump->output(fake_ops);
  EXPECT_EQ(seen.played.size(), 4u * 240 * 4);
}

TEST_F(pump_test, silence_and_concealment_stay_out_of_what_is_still_to_play) {
  // 960 bytes to play at 0; a header-only packet asks for 400,000 bytes of silence after them.
  receive({.type = RTP_STEREO48K_PAYLOAD_TYPE, .frames = 240, .packets = 1}, *pump);
  const bytes first = ring_until_write(*pump);
  pump->receive(hex("40 0b 0100 a0860100 00000000"), 0, fake_ops);  // time stamp 100,000
  EXPECT_EQ(pump->write_index(), playback_ring_bytes - 4);
  EXPECT_EQ(bytes(pump->ring().begin(), pump->ring().begin() + 960), first);

  // A gap in the sequence conceals no more than there is room for either.
  pump->reset(true);
  receive({.type = RTP_STEREO48K_PAYLOAD_TYPE, .frames = 240, .packets = 100}, *pump);
  // Packet 100 is missing, and 101 comes 40,000 frames later: 160,000 bytes, of 95,999 free.
  pump->receive(hex("40 0b 6500 00fa0000 00000000"), 0, fake_ops);
  EXPECT_EQ(pump->write_index(), 96000u + 95996);
  EXPECT_EQ(pump->lost(), 1u);
  pump->reset(true);

  // A packet of the parity type with only a header is silence too; with 13 bytes it is nothing.
  pump->reset(true);
  pump->receive(hex("40 46 0000 0a000000 00000000"), 0, fake_ops);
  EXPECT_EQ(pump->write_index(), 40u);
  pump->receive(hex("40 46 0100 0a000000 00000000 ff"), 0, fake_ops);
  EXPECT_EQ(pump->write_index(), 40u);
  EXPECT_EQ(pump->lost(), 0u);
}

TEST_F(pump_test, an_empty_packet_does_not_end_the_draining) {
  test::start_runtime();
  std::vector<desc_ptr> queue;
  for (const bytes& data : {hex("40 0b 0000 00000000 00000000 01000200"), bytes{},
                            hex("40 0b 0100 01000000 00000000 03000400")}) {
    desc_ptr packet = zuvo_desc_get(ZUVO_DESC_TYPE_LARGE);
    std::ranges::copy(data, packet->data_start);
    packet->resize(data.size());
    packet->chain_length = static_cast<uint16_t>(data.size());
    queue.push_back(std::move(packet));
  }
  size_t taken = 0;
  const uint64_t received = pump->drain(
      [&] { return taken < queue.size() ? std::move(queue[taken++]) : desc_ptr{}; }, fake_ops);
  EXPECT_EQ(received, 32u);
  EXPECT_EQ(pump->counters().packets, 3u);
  EXPECT_EQ(ring_until_write(*pump), hex("01000200 03000400"));
}

TEST_F(pump_test, follows_the_volume_of_each_side_once_per_change) {
  const bytes packet = hex("40 0b 0000 00000000 00000000 01000200");
  pump->receive(packet, 0xFFFA'0003, fake_ops);  // left +3 dB, right -6 dB
  bytes next = packet;
  next[2] = 1;
  next[4] = 1;
  pump->receive(next, 0xFFFA'0003, fake_ops);
  next[2] = 2;
  next[4] = 2;
  pump->receive(next, 0x0000'7FFF, fake_ops);
  // Header-only and parity packets carry no volume.
  pump->receive(hex("40 0b 0300 03000000 00000000"), 0x0101'0101, fake_ops);
  EXPECT_EQ(seen.volumes,
            (std::vector<std::array<int32_t, 2>>{{3 * 65536, -6 * 65536}, {INT32_MAX, 0}}));
}

bytes frames_of(std::initializer_list<int16_t> samples) {
  bytes out;
  for (const int16_t s : samples) {
    out.push_back(static_cast<uint8_t>(s));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return out;
}

TEST_F(pump_test, a_nearly_dry_ring_stretches_one_frame_into_two) {
  bytes packet = hex("40 0b 0000 00000000 00000000");
  const bytes pcm = frames_of({100, -100, 200, -200, 301, -301});
  packet.insert(packet.end(), pcm.begin(), pcm.end());
  pump->receive(packet, 0, fake_ops);
  pump->count_packet();  // no evaluation of the jitter factor, which clears the counts
  pump->output(fake_ops);
  // The last frame comes twice, and the one before it becomes the mean of its neighbours.
  EXPECT_EQ(seen.played, frames_of({100, -100, 200, -200, 250, -250, 301, -301}));
  EXPECT_EQ(pump->counters().stretches, 1u);
}

TEST_F(pump_test, a_full_ring_drops_and_squeezes_only_after_the_device_took_data) {
  receive({.type = RTP_STEREO48K_PAYLOAD_TYPE, .frames = 240, .packets = 60}, *pump);
  ASSERT_EQ(pump->write_index(), 57600u);
  pump->count_packet();
  seen.takes = 4;
  pump->device_fed = false;
  pump->output(fake_ops);
  EXPECT_EQ(pump->counters().drops, 0u);
  EXPECT_EQ(pump->read_index(), 4u);

  // Once fed: 1,920 bytes dropped, then one frame squeezed out of seven.
  pump->output(fake_ops);
  EXPECT_EQ(pump->counters().drops, 1u);
  EXPECT_EQ(pump->counters().squeezes, 1u);
  EXPECT_EQ(pump->read_index(), 4u + 1920 + 4 + 4);
}

TEST_F(pump_test, squeezing_a_constant_keeps_it) {
  bytes packet = hex("40 0b 0000 00000000 00000000");
  for (int f = 0; f < 9000; ++f) {
    const bytes frame = frames_of({1000, -1000});
    packet.insert(packet.end(), frame.begin(), frame.end());
  }
  pump->receive(packet, 0, fake_ops);
  pump->count_packet();
  seen.takes = 16;
  pump->output(fake_ops);  // the first 16 bytes, with nothing to squeeze yet
  seen.played.clear();
  pump->output(fake_ops);
  ASSERT_EQ(pump->counters().squeezes, 1u);
  for (size_t i = 0; i < 6; ++i) {
    const uint32_t at = 16 + 4 + 4 * static_cast<uint32_t>(i);
    EXPECT_NEAR(static_cast<int16_t>(load_le<uint16_t>(&pump->ring()[at])), 1000, 1) << i;
    EXPECT_NEAR(static_cast<int16_t>(load_le<uint16_t>(&pump->ring()[at + 2])), -1000, 1) << i;
  }
}

TEST_F(pump_test, underruns_lower_the_jitter_factor_every_250_packets) {
  seen.status = ZUVO_ERR_UNDERRUN;
  const bytes packet = hex("40 0b 0000 00000000 00000000 01000100");
  for (int k = 1; k <= 250; ++k) {
    bytes next = packet;
    store_le<uint16_t>(&next[2], static_cast<uint16_t>(k - 1));
    store_le<uint32_t>(&next[4], static_cast<uint32_t>(k - 1));
    pump->count_packet();
    pump->receive(next, 0, fake_ops);
    pump->output(fake_ops);
    // After an underrun what the device did not take is dropped.
    EXPECT_EQ(pump->read_index(), pump->write_index());
    if (k < 250) {
      EXPECT_EQ(pump->jitter_factor(), 4.0);
    }
  }
  EXPECT_DOUBLE_EQ(pump->jitter_factor(), 3.7);
  EXPECT_EQ(pump->counters().underruns, 0u);
}

}  // namespace
}  // namespace zarko
