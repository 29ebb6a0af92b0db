// The client's displays as the server hears of them when the session becomes active.
#include "input/ddc/ddc.h"
#include "tests/session/session.h"

namespace zarko::test {
namespace {

using testbed::host_state;

// Answers "displays" with four lines, the state of each display and the first 128 bytes of its
// EDID, once all four have been heard of.
PEER(display_server) {
  const auto server = start_server(args);
  while (const auto line = hear()) {
    ASSERT_EQ(*line, "displays");
    const bool heard = wait_until([] {
      const ddc_status status = zuvo_mgmt_ddc_get_status(0);
      return std::ranges::none_of(status.states,
                                  [](display_state state) { return state == display_state::unknown; });
    });
    const ddc_status status = zuvo_mgmt_ddc_get_status(0);
    for (size_t index = 0; index < ddc_max_displays; ++index) {
      say(heard ? std::to_string(static_cast<int>(status.states[index])) + " " +
                      to_hex(base_block(status.edids[index]))
                : "not heard");
    }
  }
}

std::vector<std::string> displays_heard(session& running) {
  running.server().say("displays");
  std::vector<std::string> lines;
  for (int index = 0; index < 4; ++index) lines.push_back(running.server().hear().value_or(""));
  return lines;
}

std::string connected(const edid_slot& edid) { return "1 " + to_hex(base_block(edid)); }

TEST(client_displays, are_the_default_ones_when_no_monitor_is_found) {
  session running{{.server = {.script = "display_server"}}};
  ASSERT_TRUE(running.connect());
  const auto lines = displays_heard(running);
  for (uint8_t index = 0; index < 4; ++index) EXPECT_EQ(lines[index], connected(default_edid(index)));
  EXPECT_TRUE(running.finish());
}

TEST(client_displays, are_the_monitors_found_and_the_rest_unplugged) {
  edid_slot monitor = default_edid(0);
  sZUVO_DMT_TIMING full_hd;
  ASSERT_OK(zuvo_dmt_get_standard_timing(10, full_hd));
  zuvo_dmt_build_edid_dtd(full_hd, base_block(monitor));
  const auto connector = root() / "sys/class/drm/card0-HDMI-A-1";
  write_file(connector / "status", "connected\n");
  write_file(connector / "edid",
             {reinterpret_cast<const char*>(monitor.data()), edid_block_size});

  session running{{.server = {.script = "display_server"}}};
  ASSERT_TRUE(running.connect());
  const auto lines = displays_heard(running);
  EXPECT_EQ(lines[0], connected(monitor));
  for (int index = 1; index < 4; ++index) EXPECT_EQ(lines[index].substr(0, 2), "2 ") << index;
  EXPECT_TRUE(running.finish());
}

}  // namespace
}  // namespace zarko::test
