// The client's displays as the server hears of them when the session becomes active.
#include "input/ddc/ddc.h"
#include "tests/session/session.h"

namespace zarko::test {
namespace {

using testbed::host_state;

// Answers "displays" with four lines, the state of each display and the first 128 bytes of its
// EDID, once all four have been heard of; "displays 1222" waits for those states. "logged TEXT"
// says whether the server's log came to hold the text.
PEER(display_server) {
  const auto server = start_server(args);
  while (const auto line = hear()) {
    if (line->starts_with("logged ")) {
      say(log_contains(line->substr(sizeof "logged")) ? "yes" : "no");
      continue;
    }
    ASSERT_TRUE(line->starts_with("displays")) << *line;
    const std::string wanted = line->substr(std::min(line->size(), sizeof "displays"));
    const bool heard = wait_until([&] {
      const ddc_status status = zuvo_mgmt_ddc_get_status(0);
      std::string states;
      for (const display_state state : status.states) {
        states += std::to_string(static_cast<int>(state));
      }
      return wanted.empty() ? states.find('5') == states.npos : states == wanted;
    });
    const ddc_status status = zuvo_mgmt_ddc_get_status(0);
    for (size_t index = 0; index < ddc_max_displays; ++index) {
      say(heard ? std::to_string(static_cast<int>(status.states[index])) + " " +
                      to_hex(base_block(status.edids[index]))
                : "not heard");
    }
  }
}

std::vector<std::string> displays_heard(session& running, const std::string& states = "") {
  running.server().say("displays " + states);
  std::vector<std::string> lines;
  for (int index = 0; index < 4; ++index) lines.push_back(running.server().hear().value_or(""));
  return lines;
}

std::string connected(const edid_slot& edid) { return "1 " + to_hex(base_block(edid)); }

TEST(client_displays, are_the_default_ones_when_no_monitor_is_found) {
  session running{{.server = {.script = "display_server"}}};
  ASSERT_TRUE(running.connect());
  const auto lines = displays_heard(running);
  for (uint8_t index = 0; index < 4; ++index)
    EXPECT_EQ(lines[index], connected(default_edid(index)));
  EXPECT_TRUE(running.finish());
}

TEST(client_displays, are_the_monitors_found_and_the_rest_unplugged) {
  edid_slot monitor = default_edid(0);
  sZUVO_DMT_TIMING full_hd;
  ASSERT_OK(zuvo_dmt_get_standard_timing(10, full_hd));
  zuvo_dmt_build_edid_dtd(full_hd, base_block(monitor));
  const auto connector = root() / "sys/class/drm/card0-HDMI-A-1";
  write_file(connector / "status", "connected\n");
  write_file(connector / "edid", {reinterpret_cast<const char*>(monitor.data()), edid_block_size});

  session running{{.server = {.script = "display_server"}}};
  ASSERT_TRUE(running.connect());
  const auto lines = displays_heard(running);
  EXPECT_EQ(lines[0], connected(monitor));
  for (int index = 1; index < 4; ++index) EXPECT_EQ(lines[index].substr(0, 2), "2 ") << index;
  EXPECT_TRUE(running.finish());
}

// Without protocol 3 the client fits the host application's layout to its displays itself.
TEST(client_displays, take_the_host_applications_layout_without_protocol_3) {
  session running{{.server = {.script = "display_server"},
                   .client_settings = {{"zarko.enable_zarko_video_3", "0"}}}};
  ASSERT_TRUE(running.connect());
  EXPECT_EQ(displays_heard(running)[0], connected(default_edid(0)));
  const sZUVO_RMQ_RECT one{0, 0, 1000, 700};
  running.host().call(&sZUVO_RMQ_PLUGIN_API::DASetDisplayTopology, &one, 1u);
  // The largest mode that the default EDID lists within the request, and what the server hears.
  EXPECT_TRUE(log_contains("(check_topology): Fitted display 0 topology to 800x600 rot 0"));
  running.server().say("logged display 0: origin=(0,0), resolution=(800,600), rotation=0");
  EXPECT_EQ(running.server().hear(), "yes");
  EXPECT_TRUE(running.finish());
}

// Protocol 3 leaves the layout to the server.
TEST(client_displays, take_the_host_applications_layout_as_it_stands_with_protocol_3) {
  session running{{.server = {.script = "display_server"}}};
  ASSERT_TRUE(running.connect());
  EXPECT_EQ(displays_heard(running)[0], connected(default_edid(0)));
  const sZUVO_RMQ_RECT one{0, 0, 1000, 700};
  running.host().call(&sZUVO_RMQ_PLUGIN_API::DASetDisplayTopology, &one, 1u);
  running.server().say("logged display 0: origin=(0,0), resolution=(1000,700), rotation=0");
  EXPECT_EQ(running.server().hear(), "yes");
  EXPECT_TRUE(running.finish());
}

}  // namespace
}  // namespace zarko::test
