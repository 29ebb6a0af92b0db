// A remote desktop between the two programs: whatever the server shows, the host application ends
// with the same picture, pixel for pixel, also over a network that loses and delays packets.
#include <random>

#include "testbed/encoder/desktop.h"
#include "testbed/picture/picture.h"
#include "tests/support/process.h"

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

}  // namespace
}  // namespace zarko::test
