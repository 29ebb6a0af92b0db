// The client's displays as the server hears of them when the session becomes active.
#include "input/ddc/apdu.h"
#include "input/ddc/ddc.h"
#include "testbed/session/session.h"
#include "transport/control/control_channels.h"

namespace zarko::test {
namespace {

template <size_t Size>
bytes bytes_of(const std::array<uint8_t, Size>& apdu) {
  return {apdu.begin(), apdu.end()};
}

// Answers "displays" with four lines, the state of each display and the first 128 bytes of its
// EDID, once all four have been heard of; "displays 1222" waits for those states. "send detach",
// "send edid" and "send attach" send the client those DDC APDUs about its display 0, the EDID one
// listing no timing at all; "send raw HEX" sends those bytes.
PEER(display_server) {
  const auto server = start_server(args);
  while (const auto line = hear()) {
    if (line->starts_with("send raw ")) {
      uint32_t sent = 0;
      const bytes apdu = hex(line->substr(sizeof "send raw"));
      say(std::to_string(zuvo_mgmt_fcc_send(ZUVO_MGMT_FCC_USER_DDC, 0, apdu, sent)));
      continue;
    }
    if (line->starts_with("send ")) {
      const std::string what = line->substr(sizeof "send");
      edid_slot unusable = default_edid(0);
      // A header, and not one timing or resolution.
      std::fill(unusable.begin() + 35, unusable.begin() + 128, 0);
      std::fill(unusable.begin() + 38, unusable.begin() + 54, 0x01);
      const auto apdu =
          what == "detach"
              ? bytes_of(ddc::encode(ddc::hotplug_apdu{ddc::hotplug_state::detached, 0}))
          : what == "attach"
              ? bytes_of(ddc::encode(ddc::hotplug_apdu{ddc::hotplug_state::attached, 0}))
              : bytes_of(ddc::encode(ddc::edid_apdu{unusable, 0}));
      uint32_t sent = 0;
      say(std::to_string(zuvo_mgmt_fcc_send(ZUVO_MGMT_FCC_USER_DDC, 0, apdu, sent)));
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
  std::vector<std::string> lines(ddc_max_displays);
  for (std::string& line : lines) line = running.server().hear().value_or("");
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

// A 1920 by 1080 monitor on the client's desktop, which it finds when it starts.
edid_slot plug_in_a_monitor() {
  edid_slot monitor = default_edid(0);
  sZUVO_DMT_TIMING full_hd;
  EXPECT_OK(zuvo_dmt_get_standard_timing(10, full_hd));
  zuvo_dmt_build_edid_dtd(full_hd, base_block(monitor));
  const auto connector = root() / "sys/class/drm/card0-HDMI-A-1";
  write_file(connector / "status", "connected\n");
  write_file(connector / "edid", {reinterpret_cast<const char*>(monitor.data()), edid_block_size});
  return monitor;
}

TEST(client_displays, are_the_monitors_found_and_the_rest_unplugged) {
  const edid_slot monitor = plug_in_a_monitor();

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
  // The largest mode that the default EDID lists within the request, which the imaging manager
  // then has for the server.
  EXPECT_TRUE(log_contains("(check_topology): Fitted display 0 topology to 800x600 rot 0"));
  EXPECT_TRUE(log_contains("display 0: origin=(0,0), resolution=(800,600), rotation 0"));
  EXPECT_TRUE(running.finish());
}

// Protocol 3 leaves the layout to the server.
TEST(client_displays, take_the_host_applications_layout_as_it_stands_with_protocol_3) {
  session running{{.server = {.script = "display_server"}}};
  ASSERT_TRUE(running.connect());
  EXPECT_EQ(displays_heard(running)[0], connected(default_edid(0)));
  const sZUVO_RMQ_RECT one{0, 0, 1000, 700};
  running.host().call(&sZUVO_RMQ_PLUGIN_API::DASetDisplayTopology, &one, 1u);
  EXPECT_TRUE(log_contains("display 0: origin=(0,0), resolution=(1000,700), rotation 0"));
  EXPECT_THAT(log_text(), ::testing::Not(::testing::HasSubstr("(check_topology)")));
  EXPECT_TRUE(running.finish());
}

// A server may unplug a client's display and give it an EDID with no timing in it. The client fits
// layouts to the default EDID meanwhile, and has its monitor's back when the session ends.
TEST(client_displays, survive_what_the_server_makes_of_them) {
  const edid_slot monitor = plug_in_a_monitor();
  session running{{.server = {.script = "display_server"},
                   .client_settings = {{"zarko.enable_zarko_video_3", "0"}}}};
  ASSERT_TRUE(running.connect());
  EXPECT_EQ(displays_heard(running, "1222")[0], connected(monitor));
  const auto ask = [&](const std::string& line) {
    running.server().say(line);
    return running.server().hear().value_or("no answer");
  };

  EXPECT_EQ(ask("send detach"), "0");
  ASSERT_TRUE(wait_until(
      [] { return zuvo_mgmt_ddc_get_status(0).states[0] == display_state::disconnected; }));
  EXPECT_EQ(ask("send edid"), "0");
  EXPECT_EQ(ask("send attach"), "0");
  ASSERT_TRUE(wait_until([] { return zuvo_mgmt_ddc_is_connected(0, 0); }));

  const sZUVO_RMQ_RECT one{0, 0, 1000, 700};
  running.host().call(&sZUVO_RMQ_PLUGIN_API::DASetDisplayTopology, &one, 1u);
  EXPECT_TRUE(log_contains("(check_topology): Fitted display 0 topology to 800x600 rot 0"));

  EXPECT_TRUE(running.finish());
  EXPECT_TRUE(wait_until([&] {
    const ddc_status status = zuvo_mgmt_ddc_get_status(0);
    return status.states[0] == display_state::connected && status.edids[0] == monitor;
  }));
}

// An APDU longer than the client reads is dropped whole, its tail with it; a short one is dropped,
// not completed by what an earlier one left.
TEST(client_displays, drop_a_servers_apdu_that_is_too_long_or_too_short) {
  session running{{.server = {.script = "display_server"}}};
  ASSERT_TRUE(running.connect());
  ASSERT_EQ(displays_heard(running, "1111")[0], connected(default_edid(0)));
  const auto send = [&](const std::string& digits) {
    running.server().say("send raw " + digits);
    return running.server().hear().value_or("no answer");
  };
  const std::string detach = "00000000 02000000 ";
  // Display 3's detachment, filled out to 280 bytes, then display 1's.
  EXPECT_EQ(send(detach + "03000000" + std::string(2 * 268, '0') + detach + "01000000"), "0");
  // It names no display; the one before it named display 2, in the same place.
  EXPECT_EQ(send("00000000 00000000 02000000"), "0");
  EXPECT_EQ(send(detach), "0");
  EXPECT_EQ(send(detach + "00000000"), "0");

  EXPECT_TRUE(wait_until(
      [] { return zuvo_mgmt_ddc_get_status(0).states[0] == display_state::disconnected; }));
  const ddc_status status = zuvo_mgmt_ddc_get_status(0);
  for (size_t index = 1; index < ddc_max_displays; ++index) {
    EXPECT_EQ(status.states[index], display_state::connected) << index;
  }
  EXPECT_TRUE(log_contains("Dropping an FCC APDU with invalid length (292)"));
  EXPECT_TRUE(log_contains("(active): Dropping an APDU of 8 bytes"));
  EXPECT_TRUE(running.finish());
}

}  // namespace
}  // namespace zarko::test
