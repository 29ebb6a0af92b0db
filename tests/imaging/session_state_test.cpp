// What one session leaves for the next: nothing of its negotiation, and none of its losses.
#include "imaging/capabilities.h"
#include "imaging/service/receive_service.h"
#include "tests/imaging/fake_transport.h"

namespace zarko::test {
namespace {

using namespace img;

video_capabilities software_peer() {
  video_capabilities video{{.supported = true, .enable = true}};
  video.encodings.supported = true;
  video.encodings.zarko_video_3.supported = true;
  return video;
}

TEST(negotiation, each_activation_writes_every_colour_option_and_clears_what_was_not_agreed) {
  video_capabilities with_colour = software_peer();
  auto& caps = with_colour.encodings.zarko_video_3.ext_caps;
  caps.cap_new_color_coding_options = {true, true, true, true, false};
  caps.cap_tile_image_caching = {true, true, 1000};
  caps.cap_image_caching = {true, true};
  caps.cap_vertical_extended_motion_enable = {true, true};
  caps.cap_horizontal_extended_motion_enable = {true, true};

  coding_parameters coding;
  apply_video_options(read_video_options(with_colour), coding);
  EXPECT_TRUE(coding.new_colour_coding);
  EXPECT_TRUE(coding.colour_raster_scan);
  EXPECT_EQ(coding.colour_option_1, 1u);
  EXPECT_TRUE(coding.colour_prefilter);
  EXPECT_TRUE(coding.tile_cache_enabled && coding.tile_pairs_enabled);
  EXPECT_TRUE(coding.temporal_cache_enabled);
  EXPECT_TRUE(coding.vertical_wide_motion && coding.horizontal_wide_motion);

  apply_video_options(read_video_options(software_peer()), coding);
  EXPECT_FALSE(coding.new_colour_coding);
  EXPECT_FALSE(coding.colour_raster_scan);
  EXPECT_EQ(coding.colour_option_1, 0u);
  EXPECT_FALSE(coding.colour_prefilter);
  EXPECT_FALSE(coding.colour_uncompressed);
  EXPECT_FALSE(coding.tile_cache_enabled || coding.tile_pairs_enabled);
  EXPECT_FALSE(coding.temporal_cache_enabled);
  EXPECT_FALSE(coding.vertical_wide_motion || coding.horizontal_wide_motion);
  EXPECT_EQ(coding.video_protocol, 3u);
}

TEST(negotiation, uncompressed_colour_turns_the_compressed_options_off) {
  video_capabilities video = software_peer();
  video.encodings.zarko_video_3.ext_caps.cap_new_color_coding_options = {true, true, true, true,
                                                                         true};
  coding_parameters coding;
  apply_video_options(read_video_options(video), coding);
  EXPECT_TRUE(coding.colour_uncompressed);
  EXPECT_EQ(coding.colour_option_1, 0u);
  EXPECT_FALSE(coding.colour_prefilter);
}

TEST(negotiation, a_first_generation_peer_has_no_horizontal_wide_motion_and_the_old_headers) {
  video_capabilities video{{.supported = true, .enable = true}};
  video.encodings.supported = true;
  auto& halvi = video.encodings.zarko_video_1;
  halvi.supported = true;
  halvi.ext_caps.cap_vertical_extended_motion_enable = {true, true};
  halvi.ext_caps.cap_horizontal_extended_motion_enable = {true, true};
  halvi.ext_caps.cap_monitor_pwr_saving_enable = {true, false};
  const video_options options = read_video_options(video);
  EXPECT_FALSE(options.power_saving);
  coding_parameters coding;
  apply_video_options(options, coding);
  EXPECT_EQ(coding.peer_generation, 1u);
  EXPECT_FALSE(coding.generation_flag);
  EXPECT_EQ(coding.header_mode, 1u);
  EXPECT_TRUE(coding.vertical_wide_motion);
  EXPECT_FALSE(coding.horizontal_wide_motion);
}

class service_test : public testing::Test {
 protected:
  void SetUp() override {
    start_runtime();
    service_.emplace(network_, events_);
    service_->allow_requests(true);
    service_->zuvo_mgmt_img_zarko_service_enable();
  }

  // A one-packet slice, unless an index is given. Counts the slices that leave, as the transport
  // would take them.
  void receive(uint16_t seq_num, uint8_t slice_id, std::optional<uint16_t> index = {},
               bool ends = true) {
    const uint32_t word0 = index.value_or(0) | (ends ? packet_context::end_of_slice_bit : 0);
    desc_ptr slice;
    uint32_t lost = 0;
    ASSERT_OK(service_->zuvo_mgmt_img_zarko_service_rx(
        image_packet_desc(seq_num, word0, uint32_t{slice_id} << 8), slice, lost));
    while (slice) {
      ++slices_delivered_;
      ASSERT_OK(service_->zuvo_mgmt_img_zarko_service_rx(nullptr, slice, lost));
    }
  }

  int slices_delivered_ = 0;

  fake_transport network_;
  event_queue events_;
  std::optional<receive_service> service_;
};

TEST_F(service_test, packets_lost_in_one_session_are_not_asked_for_in_the_next) {
  receive(0, 0);
  receive(5, 1);  // 1 to 4 are missing
  receive(6, 2);
  service_->zuvo_mgmt_img_zarko_service_reset();
  service_->zuvo_mgmt_img_zarko_service_enable();
  for (uint16_t seq_num = 0; seq_num < 8; ++seq_num) {
    receive(seq_num, static_cast<uint8_t>(seq_num));
  }
  EXPECT_TRUE(network_.ufcc_link.nothing_sent());

  // Whereas in a session they are.
  receive(12, 8);
  for (uint16_t seq_num = 13; seq_num < 17; ++seq_num) {
    receive(seq_num, static_cast<uint8_t>(seq_num - 4));
  }
  EXPECT_EQ(network_.ufcc_link.next_sent(),
            hex("00000014 00000000 00000004 00080000 00090000 000a0000 000b0000"));
}

TEST_F(service_test, a_lost_packet_is_asked_for_once_and_its_repair_completes_the_slice) {
  receive(0, 0);
  receive(2, 1, 1, true);  // 1, the first packet of slice 1, is missing
  for (uint16_t seq_num = 3; seq_num < 7; ++seq_num) receive(seq_num, seq_num - 1);
  EXPECT_EQ(slices_delivered_, 1);
  EXPECT_EQ(network_.ufcc_link.next_sent(), hex("00000014 00000000 00000001 00010000"));

  receive(1, 1, 0, false);
  EXPECT_EQ(slices_delivered_, 6);
  for (uint16_t seq_num = 7; seq_num < 12; ++seq_num) receive(seq_num, seq_num - 1);
  EXPECT_EQ(slices_delivered_, 11);
  EXPECT_TRUE(network_.ufcc_link.nothing_sent());
}

}  // namespace
}  // namespace zarko::test
