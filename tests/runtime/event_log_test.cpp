/*
 * Checks the event log from the logging macros to the bytes in its file: the form of a line, its
 * cut at 512 bytes, the blanking of unsafe bytes, level filters, message tables and a file that
 * stalls. Most tests start the log, write lines, then read the text through closed_log. The
 * stalled case gives the log a pipe instead and reads the other end itself.
 */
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

// Closes before reading, so that lines still on their way to the file are in the text. It may
// follow an earlier close, as the test of the long line does.
std::string closed_log() {
  zuvo_event_close();
  return log_text();
}

TEST(event_log, a_line_has_its_form_and_reaches_the_file_unasked) {
  // A POSIX zone string counts hours west of Greenwich as positive, so 3:30 appears as -03:30 in
  // the line.
  setenv("TZ", "XXX3:30", 1);
  start_log();
  zuvo_event_register_time_cback([] { return platform::calendar_time{2026, 1, 2, 3, 4, 5, 6}; });
  ZUVO_LOG_ERROR(MGMT_DDC, ZUVO_ERR_TIMEOUT, "two\r\nlines %d", 7);
  // No close comes before this check: the line has to reach the file by itself. The carriage
  // return and line feed inside the message each become a space, so one message stays one line.
  ASSERT_TRUE(log_contains("\r\n"));
  EXPECT_EQ(log_text(),
            "2026-01-02T03:04:05.006-03:30> LVL:1 RC:-504        MGMT_DDC :two  lines 7\r\n");
}

TEST(event_log, a_long_line_is_cut_and_lines_after_the_close_are_harmless) {
  start_log();
  ZUVO_LOG_INFO(COMMON, "%s", std::string(600, 'x').c_str());
  zuvo_event_close();
  ZUVO_LOG_INFO(COMMON, "too late");
  // The whole file is one line of 510 bytes plus its line end; the late message has added nothing.
  EXPECT_EQ(closed_log().size(), 512u);
  EXPECT_TRUE(log_text().ends_with("x\r\n"));
}

// A terminal that shows the log acts on none of its bytes: each control character, and each byte
// that is not part of a well-formed UTF-8 character, becomes a space. Text in any script stays.
TEST(event_log, blanks_every_byte_that_a_terminal_would_act_on_and_keeps_all_text) {
  struct logged {
    std::string_view message;
    std::string_view written;
  };
  // Each refused byte gives one space, so a message keeps its length: the two bytes c2 9b, a valid
  // encoding of a control character, give two spaces. Literals are split after some escapes
  // because a hex escape takes in every hex digit that follows, as the e after 1f would be.
  const logged cases[] = {
      {"\x1b]0;owned\x07\x1b[2Jx.example", " ]0;owned  [2Jx.example"},
      {"a\tb\vc\fd\x01\x1f"
       "e",
       "a b c d  e"},
      {"del\x7f"
       "del",
       "del del"},
      {"~ \x7e", "~ ~"},
      {"evil\xc2\x9b"
       "2J.example",
       "evil  2J.example"},
      {"c1 \xc2\x80\xc2\x85\xc2\x9f", "c1       "},
      {"raw \x9b"
       "2J \x85",
       "raw  2J  "},
      {"stray \x80\xbf", "stray   "},
      {"overlong \xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x80\x80\xaf", "overlong               "},
      {"surrogate \xed\xa0\x80 \xed\xbf\xbf", "surrogate        "},
      {"beyond \xf4\x90\x80\x80 \xf5\x80\x80\x80 \xff\xfe", "beyond             "},
      {"cut \xe2\x82x \xf0\x9f\x98", "cut   x    "},
      {"cut at the end \xe2\x82", "cut at the end   "},
      // The nearest good input: every width, and the code points just inside each refusal.
      {"M\xc3\xbcller, \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e, \xf0\x9f\x98\x80, \xe2\x82\xac",
       "M\xc3\xbcller, \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e, \xf0\x9f\x98\x80, \xe2\x82\xac"},
      {"\xc2\xa0 \xc2\xa0\xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xf0\x90\x80\x80 "
       "\xf4\x8f\xbf\xbf",
       "\xc2\xa0 \xc2\xa0\xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xf0\x90\x80\x80 "
       "\xf4\x8f\xbf\xbf"},
  };
  start_log();
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The number finds the line again and the brackets make blanks at the end of a message
    // visible.
    ZUVO_LOG_INFO(COMMON, "case %zu [%.*s]", i, static_cast<int>(cases[i].message.size()),
                  cases[i].message.data());
  }
  // A NUL can reach the text only through %c.
  ZUVO_LOG_INFO(COMMON, "case nul [a%cb]", '\0');
  const std::string text = closed_log();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string line = "case " + std::to_string(i) + " [";
    const size_t start = text.find(line);
    ASSERT_NE(start, text.npos) << i;
    // The search includes the line end because a message may hold a bracket of its own, as the
    // first case does.
    const size_t end = text.find("]\r\n", start);
    EXPECT_EQ(text.substr(start + line.size(), end - start - line.size()), cases[i].written) << i;
  }
  EXPECT_THAT(text, HasSubstr(":case nul [a b]\r\n"));
}

// A cut may fall inside a character, at either end; what is left of it is blanked.
TEST(event_log, a_character_cut_at_the_end_of_a_long_line_is_blanked) {
  start_log();
  std::string message(600, 'x');
  // Three letters give way to one character of three bytes, so the length stays 600 and every
  // character starts at a multiple of 3.
  for (size_t i = 0; i < message.size(); i += 3) message.replace(i, 3, "\xe6\x97\xa5");
  for (size_t shift = 0; shift < 3; ++shift) {
    // A shift of 1 starts the text with the last two bytes of a character, a shift of 2 with the
    // last one. It also moves the place where the cut falls at the end.
    ZUVO_LOG_INFO(COMMON, "%.*s", static_cast<int>(message.size() - shift), message.data() + shift);
  }
  std::istringstream lines{closed_log()};
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_TRUE(line.ends_with('\r'));
    line.pop_back();
    EXPECT_EQ(line.size(), 510u);
    std::string body = line.substr(line.find(" :") + 2);
    // With the blanks gone, only whole characters may be left. A stray byte would break the
    // multiple of 3 or the comparison below.
    std::erase(body, ' ');
    ASSERT_EQ(body.size() % 3, 0u);
    for (size_t i = 0; i < body.size(); i += 3) ASSERT_EQ(body.substr(i, 3), "\xe6\x97\xa5");
  }
  EXPECT_EQ(count, 3);
}

TEST(event_log, a_module_level_only_ever_adds_lines) {
  zuvo_event_init_app_simple("app", "", {});
  zuvo_event_set_log_level(ZUVO_EVENT_CAT_SAR, ZUVO_EVENT_LEVEL_DETAIL);
  // A stricter level for one module does not silence it: the info line below still appears, since
  // the general level lets it through.
  zuvo_event_set_log_level(ZUVO_EVENT_CAT_SCP, ZUVO_EVENT_LEVEL_CRITICAL);
  ZUVO_LOG_DETAIL(SAR, "raised");
  ZUVO_LOG_INFO(SCP, "not lowered");
  ZUVO_LOG_DETAIL(TLV, "hidden");
  zuvo_event_reset_log_levels();
  ZUVO_LOG_DETAIL(SAR, "hidden");
  EXPECT_THAT(closed_log(), AllOf(HasSubstr("-- app begins."), HasSubstr("raised"),
                                  HasSubstr("not lowered"), Not(HasSubstr("hidden"))));
}

// With language 1 chosen, id 0 is found in its own table, id 1 is past that table's end and comes
// from the English one, and id 2 is in neither and gives the error text.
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

  // The close has to wait for lines that the full pipe cannot take, so it runs on its own thread
  // while this one empties the pipe. On one thread the two would wait for each other.
  const std::jthread closer{zuvo_event_close};
  std::string text;
  char piece[4096];
  // The read returns 0 once the log has closed its end of the pipe, which ends the loop.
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
  // Without a drop the test would not have shown what happens when the log falls behind.
  EXPECT_GT(notices, 0);
}

}  // namespace
}  // namespace zarko
