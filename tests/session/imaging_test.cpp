// A remote desktop between the two programs: whatever the server shows, the host application ends
// with the same picture, pixel for pixel, also over a network that loses and delays packets.
#include <cstdio>
#include <random>

#include "decoder/stream/slice.h"
#include "imaging/capabilities.h"
#include "mgmt/session_event.h"
#include "pri/pri.h"
#include "testbed/encoder/desktop.h"
#include "testbed/encoder/encoder.h"
#include "testbed/picture/picture.h"
#include "testbed/server/desktop.h"
#include "testbed/session/process.h"
#include "testbed/session/session.h"

namespace zarko::test {
namespace {

using testbed::picture;

// Noise beside flat colour and a few sharp lines: every coding tool has its part.
picture harsh_picture(uint32_t width, uint32_t height, uint32_t seed) {
  picture image = picture::filled(width, height, 0x204060);
  std::mt19937 random{seed};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (x < width / 2) {
        image.at(x, y) = random() & 0xFFFFFF;
      } else if ((x + y) % 17 == 0) {
        image.at(x, y) = 0xFFFFFF;
      }
    }
  }
  return image;
}

// What the server says last when its media go through a relay: how many packets the relay took in
// towards each end, and how many of them it lost.
struct relay_report {
  unsigned long long lost_to_client = 0;
  unsigned long long to_client = 0;
  unsigned long long lost_to_server = 0;
  unsigned long long to_server = 0;
};

std::optional<relay_report> hear_relay_report(process& server) {
  while (const std::optional<std::string> line = server.hear()) {
    relay_report report;
    if (std::sscanf(line->c_str(),
                    "relay: lost %llu of %llu packets to the client (%*f%%), %llu of %llu to the "
                    "server",
                    &report.lost_to_client, &report.to_client, &report.lost_to_server,
                    &report.to_server) == 4) {
      return report;
    }
  }
  return std::nullopt;
}

// The server ends the session once the host has acknowledged every pixel; the host then saves what
// it shows. With a network, what its relay did goes to `relay`.
void expect_shown_exactly(const picture& image, const std::vector<std::string>& network = {},
                          relay_report* relay = nullptr) {
  static int run_count = 0;
  const std::string name = "run" + std::to_string(++run_count);
  const std::filesystem::path shown = root() / (name + "-picture.png");
  const std::filesystem::path screenshot = root() / (name + "-screenshot.png");
  ASSERT_TRUE(testbed::write_png(shown, image));

  std::vector<std::string> server_command{build_path("bin/zarko-test-server"), "--picture", shown,
                                          "--until", "exact"};
  server_command.insert(server_command.end(), network.begin(), network.end());
  process server{server_command, {"ZARKO_ROOT=" + (root() / (name + "-server")).string()}};
  const std::optional target = server.hear();
  ASSERT_TRUE(target);
  const run_result host =
      run({build_path("bin/zarko-host"), *target, "--headless", "--screenshot", screenshot},
          {"ZARKO_ROOT=" + (root() / (name + "-host")).string()});
  EXPECT_EQ(host.exit_code, 0) << host.output;
  EXPECT_EQ(server.hear(), "connected");
  if (relay) {
    const std::optional<relay_report> report = hear_relay_report(server);
    ASSERT_TRUE(report);
    *relay = *report;
  }
  EXPECT_EQ(server.wait(), 0);

  const std::optional<picture> result = testbed::read_png(screenshot);
  ASSERT_TRUE(result);
  EXPECT_EQ(testbed::first_difference(*result, image), std::nullopt)
      << image.width << " by " << image.height;
}

TEST(remote_desktop, shows_pictures_of_odd_and_extreme_sizes_exactly) {
  for (const auto& [width, height] :
       {std::pair{1u, 1u}, {333u, 177u}, {17u, 65u}, {4096u, 24u}, {40u, 4096u}}) {
    expect_shown_exactly(harsh_picture(width, height, width * height));
  }
}

TEST(remote_desktop, shows_a_large_picture_exactly) {
  expect_shown_exactly(harsh_picture(1921, 1083, 5));
}

TEST(remote_desktop, shows_the_desktop_exactly_over_a_lossy_slow_network) {
  expect_shown_exactly(testbed::draw_desktop(), {"--loss", "2", "--delay", "25"});
}

// A round trip longer than the server's patience with silence must not make it count the slices on
// their way as lost and send the picture again and again: it costs about the packets that it costs
// without delay. The server gives up on the picture after 45 seconds.
TEST(remote_desktop, shows_the_desktop_exactly_over_a_long_round_trip) {
  relay_report fast;
  expect_shown_exactly(testbed::draw_desktop(), {"--delay", "0"}, &fast);
  relay_report slow;
  expect_shown_exactly(testbed::draw_desktop(), {"--delay", "500", "--within", "45"}, &slow);
  EXPECT_EQ(slow.lost_to_client, 0u);
  EXPECT_LT(slow.to_client, fast.to_client * 3 / 2) << fast.to_client << " without delay";
}

// Where the network loses every packet, none reaches either end by another way: the media never
// open, the client gives up on them, and the host has no picture to save.
TEST(remote_desktop, gets_nothing_over_a_network_that_loses_everything) {
  const std::filesystem::path screenshot = root() / "lost-screenshot.png";
  process server{{build_path("bin/zarko-test-server"), "--until", "exact", "--loss", "100"},
                 {"ZARKO_ROOT=" + (root() / "lost-server").string()}};
  const std::optional target = server.hear();
  ASSERT_TRUE(target);
  const run_result host =
      run({build_path("bin/zarko-host"), *target, "--headless", "--screenshot", screenshot},
          {"ZARKO_ROOT=" + (root() / "lost-host").string()});
  EXPECT_EQ(host.exit_code, 1);
  EXPECT_THAT(host.output, testing::HasSubstr("connect: TIMEOUT"));
  EXPECT_FALSE(std::filesystem::exists(screenshot));

  // As the demo does once its host has ended.
  server.kill(SIGTERM);
  const std::optional<relay_report> relay = hear_relay_report(server);
  ASSERT_TRUE(relay);
  EXPECT_GT(relay->to_client, 0u);
  EXPECT_EQ(relay->lost_to_client, relay->to_client);
  EXPECT_GT(relay->to_server, 0u);
  EXPECT_EQ(relay->lost_to_server, relay->to_server);
  EXPECT_EQ(server.wait(), 1);
}

constexpr uint32_t page_width = 640;
constexpr uint32_t page_height = 192;

// Shows a page of text. Once the client has acknowledged all of it, says "exact" and then the bytes
// of the first slice that it sent, in hex.
PEER(text_page_server) {
  const auto screen =
      std::make_shared<testbed::desktop>(testbed::draw_text_page(page_width, page_height));
  bytes first_slice;
  screen->tamper_with_next_slice([&](testbed::coded_slice& packets) {
    for (const auto& packet : packets) {
      first_slice.insert(first_slice.end(), packet.payload.begin(), packet.payload.end());
    }
  });
  const auto server = start_server(args, {screen});
  say(screen->wait_until_exact() ? "exact" : "not exact");
  say(to_hex(first_slice));
  while (hear()) continue;
}

// The header of a slice as a decoder with these parameters reads it, from the slice's chunks of
// stream 0.
sZUVO_IMG_DECODER_SLICE header_of(const bytes& slice, const coding_parameters& coding) {
  constexpr size_t chunk_header_bytes = 2;
  constexpr size_t position_word_bytes = 2;
  cSW_CLIENT_FIFO header_stream;
  for (size_t at = 0; at + chunk_header_bytes <= slice.size();) {
    const chunk_header chunk =
        parse_chunk_header(static_cast<uint16_t>(slice[at] << 8 | slice[at + 1]));
    at += chunk_header_bytes;
    if (chunk.segment_end && chunk.stream == stream_block_flags) at += position_word_bytes;
    if (chunk.stream == stream_header) header_stream.put_chunk(chunk.bits, &slice[at]);
    at += (chunk.bits + 7) / 8;
  }
  sZUVO_IMG_DECODER_SLICE header;
  parse_slice_header(header_stream, coding, header);
  return header;
}

// The benchmark's text figures measure the coding that a session of default settings carries.
TEST(remote_desktop, a_page_of_text_comes_with_its_colours_compressed_through_the_prefilter) {
  session running{{.server = {.script = "text_page_server"}}};
  ASSERT_TRUE(running.connect());
  ASSERT_EQ(running.server().hear(), "exact");
  const std::optional<std::string> first_slice = running.server().hear();
  ASSERT_TRUE(first_slice);

  // As the client's decoder was configured from the session's negotiation.
  coding_parameters coding;
  img::apply_video_options(
      img::read_video_options(negotiated_capabilities(session_pri).video_interop_ctxt), coding);
  const testbed::encoder_options asked = testbed::coding_for(coding);
  EXPECT_TRUE(asked.lossless_colours);
  EXPECT_TRUE(asked.colour_prefilter);
  EXPECT_EQ(asked.lossless_colours, testbed::default_session_coding.lossless_colours);
  EXPECT_EQ(asked.colour_prefilter, testbed::default_session_coding.colour_prefilter);

  const sZUVO_IMG_DECODER_SLICE slice = header_of(hex(*first_slice), coding);
  EXPECT_TRUE(slice.lossless);
  EXPECT_TRUE(slice.raster_scan);
  EXPECT_TRUE(slice.prefilter_on);

  const picture page = testbed::draw_text_page(page_width, page_height);
  EXPECT_TRUE(running.host().wait_for([&](const testbed::host_state& seen) {
    return !testbed::first_difference(seen.screen, page);
  })) << testbed::first_difference(running.host().state().screen, page).value_or("");
  EXPECT_TRUE(running.finish());
}

}  // namespace
}  // namespace zarko::test
