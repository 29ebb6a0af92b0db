// A remote desktop between the two programs: whatever the server shows, the host application ends
// with the same picture, pixel for pixel, also over a network that loses and delays packets.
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

// The server ends the session once the host has acknowledged every pixel; the host then saves what
// it shows.
void expect_shown_exactly(const picture& image, const std::vector<std::string>& network = {}) {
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
