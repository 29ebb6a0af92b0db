#include "runtime/event_log.h"

#include <unistd.h>

#include <sstream>
#include <thread>

#include "testbed/session/support.h"

namespace zarko {
namespace {

using namespace test;
using testing::HasSubstr;
using testing::Not;

std::string closed_log() {
  zuvo_event_close();
  return log_text();
}

TEST(event_log, a_line_has_its_form_and_reaches_the_file_unasked) {
  setenv("TZ", "XXX3:30", 1);
  start_log();
  zuvo_event_register_time_cback([] { return platform::calendar_time{2026, 1, 2, 3, 4, 5, 6}; });
  ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_TIMEOUT, "two\r\nlines %d", 7);
  ASSERT_TRUE(log_contains("\r\n"));
  EXPECT_EQ(log_text(),
            "2026-01-02T03:04:05.006-03:30> LVL:1 RC:-504        MGMT_DDC :two  lines 7\r\n");
}

TEST(event_log, a_long_line_is_cut_and_lines_after_the_close_are_harmless) {
  start_log();
  ZUVO_LOG_INFO(COMMON, "%s", std::string(600, 'x').c_str());
  zuvo_event_close();
  ZUVO_LOG_INFO(COMMON, "too late");
  EXPECT_EQ(closed_log().size(), 512u);
  EXPECT_TRUE(log_text().ends_with("x\r\n"));
}

TEST(event_log, a_module_level_only_ever_adds_lines) {
  zuvo_event_init_app_simple("app", "", {});
  zuvo_event_set_log_level(ZUVO_EVENT_CAT_SAR, ZUVO_EVENT_LEVEL_DETAIL);
  zuvo_event_set_log_level(ZUVO_EVENT_CAT_SCP, ZUVO_EVENT_LEVEL_CRITICAL);
  ZUVO_LOG_DETAIL(SAR, "raised");
  ZUVO_LOG_INFO(SCP, "not lowered");
  ZUVO_LOG_DETAIL(TLV, "hidden");
  zuvo_event_reset_log_levels();
  ZUVO_LOG_DETAIL(SAR, "hidden");
  EXPECT_THAT(closed_log(), AllOf(HasSubstr("-- app begins."), HasSubstr("raised"),
                                  HasSubstr("not lowered"), Not(HasSubstr("hidden"))));
}

TEST(event_log, numbered_messages_fall_back_to_english) {
  static const char* const english[] = {"zero", "one %d"};
  static const char* const other[] = {"null"};
  start_log();
  zuvo_event_register_user_msg_lut(ZUVO_EVENT_CAT_SAR, 0, english);
  zuvo_event_register_user_msg_lut(ZUVO_EVENT_CAT_SAR, 1, other);
  zuvo_event_set_language(1);
  for (uint32_t id = 0; id < 3; ++id)
    zuvo_event_log_user_msg(ZUVO_EVENT_CAT_SAR, ZUVO_EVENT_LEVEL_INFO, 0, id, 42);
  EXPECT_THAT(closed_log(), AllOf(HasSubstr(":null"), HasSubstr(":one 42"),
                                  HasSubstr(":ERROR - could not get user msg")));
}

// The file is a pipe that nobody reads until every line has been logged.
TEST(event_log, a_stalled_file_blocks_nobody_and_every_line_is_accounted_for) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  zuvo_event_init({.file = platform::append_file::adopt(ends[1])});
  constexpr int logged = 5000;
  for (int i = 0; i < logged; ++i) ZUVO_LOG_INFO(COMMON, "line %d", i);

  const std::jthread closer{zuvo_event_close};
  std::string text;
  char piece[4096];
  for (ssize_t count; (count = read(ends[0], piece, sizeof piece)) > 0;) text.append(piece, count);

  int next = 0;
  int notices = 0;
  std::istringstream lines{text};
  for (std::string line; std::getline(lines, line);) {
    if (int dropped; sscanf(line.c_str(), "Event logger dropped %d log messages.", &dropped) == 1) {
      next += dropped;
      ++notices;
    } else {
      ASSERT_THAT(line, testing::EndsWith(":line " + std::to_string(next++) + "\r"));
    }
  }
  EXPECT_EQ(next, logged);
  EXPECT_GT(notices, 0);
}

}  // namespace
}  // namespace zarko
