// The monitors of the desktop, as the kernel lists its connectors under the root.
#include "platform/monitors.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

const auto drm = [] { return root() / "sys/class/drm"; };

TEST(monitors, are_the_connected_connectors_with_their_edids) {
  EXPECT_TRUE(platform::list_monitors().empty());

  using namespace std::string_literals;
  const std::string edid = "\x00\xff\xff\xff\xff\xff\xff\x00rest"s;
  write_file(drm() / "card0-HDMI-A-1/status", "connected\n");
  write_file(drm() / "card0-HDMI-A-1/enabled", "enabled\n");
  write_file(drm() / "card0-HDMI-A-1/edid", edid);
  write_file(drm() / "card0-DP-1/status", "disconnected\n");
  write_file(drm() / "card1-DP-2/status", "connected\n");
  write_file(drm() / "card1-DP-2/enabled", "disabled\n");
  write_file(drm() / "card1-eDP-1/status", "connected\n");  // with no EDID
  write_file(drm() / "card0/status", "connected\n");        // the card itself

  const std::vector<platform::monitor> found = platform::list_monitors();
  ASSERT_EQ(found.size(), 2u);
  const auto hdmi = std::ranges::find(found, "HDMI-A-1", &platform::monitor::name);
  ASSERT_NE(hdmi, found.end());
  EXPECT_EQ(hdmi->adapter, "card0");
  ASSERT_TRUE(hdmi->edid);
  EXPECT_EQ(std::string(hdmi->edid->begin(), hdmi->edid->end()), edid);
  EXPECT_FALSE(hdmi->placement);
  const auto internal = std::ranges::find(found, "eDP-1", &platform::monitor::name);
  ASSERT_NE(internal, found.end());
  EXPECT_FALSE(internal->edid);
}

}  // namespace
}  // namespace zarko::test
