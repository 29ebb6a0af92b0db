#include "runtime/util/base64.h"
#include "runtime/util/processes.h"
#include "runtime/util/punycode.h"
#include "runtime/util/random.h"
#include "runtime/util/session_tag.h"
#include "runtime/util/system_info.h"
#include "runtime/util/utf.h"
#include "testbed/session/process.h"

namespace zarko {
namespace {

TEST(base64, agrees_with_rfc_4648) {
  constexpr std::string_view vectors[] = {"",         "Zg==",     "Zm8=",    "Zm9v",
                                          "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  for (size_t size = 0; size < std::size(vectors); ++size) {
    const std::string_view plain{"foobar", size};
    EXPECT_EQ(zuvo_util_base64_encode(bytes_of(plain)), vectors[size]);
    test::bytes decoded(size);
    EXPECT_OK(zuvo_util_base64_decode(vectors[size], decoded));
    EXPECT_EQ(text_of(decoded), plain);
  }
  test::bytes out(6);
  EXPECT_EQ(zuvo_util_base64_decode("YWI=", byte_span{out}.first(1)), ZUVO_ERR_NO_MEMORY);
  for (const char* bad : {"YQ==YWJj", "YW=j", "Y===", "YW-j"}) {
    EXPECT_EQ(zuvo_util_base64_decode(bad, out), ZUVO_ERR_FAILURE) << bad;
  }
}

TEST(punycode, converts_label_by_label_and_never_cuts_silently) {
  const struct {
    std::string_view name;
    size_t capacity;
    eZUVO_ERR status;
    std::string_view text;
  } cases[] = {
      // Samples B, M and R of RFC 3492.
      {"他们为什么不说中文", 256, ZUVO_SUCCESS, "xn--ihqwcrb4cv8a8dqg056pqjye"},
      {"安室奈美恵-with-SUPER-MONKEYS", 256, ZUVO_SUCCESS,
       "xn---with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
      {"A.そのスピードで.b", 256, ZUVO_SUCCESS, "A.xn--d9juau41awczczp.b"},
      {"Example.com", 12, ZUVO_SUCCESS, "Example.com"},
      {"Example.com", 11, ZUVO_ERR_NO_ROOM, "Example.co"},
      {"Example.com", 5, punycode_output_full, "Exam"},
      {"ü", 8, ZUVO_SUCCESS, "xn--tda"},
      {"ü", 7, ZUVO_ERR_NO_ROOM, ""},
      {"\xC3.com", 256, ZUVO_ERR_FAILURE, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(zuvo_utf8_to_punycode(c.name, c.capacity, out), c.status) << c.name;
    EXPECT_EQ(out, c.text);
  }
}

template <typename From, typename To>
std::pair<eZUVO_ERR, std::basic_string<To>> run(eZUVO_ERR convert(From, std::span<To>, size_t&),
                                                std::type_identity_t<From> text, size_t room = 16) {
  std::basic_string<To> out(room, 0);
  size_t written = 0;
  const eZUVO_ERR status = convert(text, out, written);
  return {status, out.substr(0, written)};
}

TEST(utf, converts_between_all_forms) {
  using testing::Pair;
  EXPECT_THAT(run(zuvo_util_utf8_to_utf16, "aü€😀"), Pair(0, u"aü€😀"));
  EXPECT_THAT(run(zuvo_util_utf8_to_utf32, "aü€😀"), Pair(0, U"aü€😀"));
  EXPECT_THAT(run(zuvo_util_utf16_to_utf8, u"aü€😀"), Pair(0, "aü€😀"));
  EXPECT_THAT(run(zuvo_util_utf32_to_utf16, U"😀\x110000\xD800"), Pair(0, u"😀\uFFFD\uFFFD"));
  EXPECT_THAT(run(zuvo_util_utf32_to_utf8, U"\x110000"), Pair(-500, "\uFFFD"));
  EXPECT_THAT(run(zuvo_util_utf16_to_utf32, u"\xDC00\xD800"), Pair(-500, U"\xDC00"));
  EXPECT_THAT(run(zuvo_util_utf8_to_utf16, "a😀", 2), Pair(-505, u"a"));
  for (const char* bad :
       {"a\x80", "a\xC0\x80", "a\xED\xA0\x80", "a\xF4\x90\x80\x80", "a\xE2\x82"}) {
    size_t position = 0;
    EXPECT_EQ(zuvo_util_utf8_validate(bad, position), ZUVO_ERR_FAILURE);
    EXPECT_EQ(position, 1u);
  }
}

// The masks count from 0 to 63, the flags word is 0xB541 and the id's bytes count from 1 to 8.
const std::string sample_tag =
    "SCS1AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9BICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj+"
    "1AQIDBAUGBwgA";

TEST(utf, zero_terminated_helpers_count_compare_and_copy_what_fits) {
  EXPECT_EQ(zuvo_util_utf16_strlen(u"abc"), 3u);
  EXPECT_EQ(zuvo_util_utf16_strlen(u""), 0u);
  EXPECT_TRUE(zuvo_util_utf16_strcmp(u"abc", u"abc"));
  EXPECT_FALSE(zuvo_util_utf16_strcmp(u"abc", u"abd"));
  EXPECT_FALSE(zuvo_util_utf16_strcmp(u"abc", u"ab"));

  std::array<char16_t, 4> wide{};
  EXPECT_EQ(zuvo_util_char_to_wchar(wide, "\xE9tudes"), 3u);  // each byte widened, not decoded
  EXPECT_EQ(std::u16string_view(wide.data()), u"\u00E9tu");
  EXPECT_EQ(zuvo_util_char_to_wchar(wide, std::string_view{"a\0b", 3}), 1u);

  std::array<char, 3> narrow{};
  EXPECT_EQ(zuvo_util_wchar_to_char(narrow, u"\u0141ab"), 2u);  // the low byte of each unit
  EXPECT_EQ(std::string_view(narrow.data()), "Aa");
  EXPECT_EQ(zuvo_util_wchar_to_char(std::span<char>{}, u"a"), 0u);
}

TEST(session_tag, gives_its_fields) {
  version_1_tag parsed;
  ASSERT_OK(zuvo_util_parse_version_1_tag(sample_tag + "more", parsed));
  EXPECT_EQ(parsed.mask_a[31], 31);
  EXPECT_EQ(parsed.mask_b[0], 32);
  EXPECT_EQ(parsed.session_id_text, "AQIDBAUGBwgA");

  uint64_t id = 0;
  tag_thumbprint thumbprint;
  uint16_t flags = 0;
  ASSERT_OK(parse_mirel_session_tag(sample_tag, &id, &thumbprint, &flags));
  EXPECT_EQ(id, 0x0807060504030201u);
  EXPECT_EQ(test::to_hex(thumbprint),
            "303132333435363738393a3b3c3d3e3f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(flags, 1);

  EXPECT_EQ(zuvo_util_parse_version_1_tag(sample_tag.substr(0, 103), parsed), -501);
  EXPECT_TRUE(parsed.mask_b == tag_mask{} && parsed.session_id_text.empty());

  std::string tag = sample_tag;
  tag[91] = 'A';  // the magic's high byte is now 0x80
  EXPECT_OK(parse_mirel_session_tag(tag, &id, &thumbprint, nullptr));
  EXPECT_EQ(parse_mirel_session_tag(tag, nullptr, nullptr, &flags), ZUVO_ERR_FAILURE);
  EXPECT_EQ(flags, 0);
  tag[3] = '2';
  EXPECT_OK(parse_mirel_session_tag(tag, nullptr, nullptr, &flags));
  tag[60] = '!';
  EXPECT_EQ(zuvo_util_parse_version_1_tag(tag, parsed), ZUVO_ERR_FAILURE);
}

TEST(session_tag, a_fresh_one_takes_an_overlay) {
  std::string tag = zuvo_util_create_mirel_session_tag().value();
  const std::string id_text = tag.substr(92);
  tag_thumbprint given, parsed;
  ASSERT_OK(zuvo_util_get_random_bytes(given));
  EXPECT_EQ(zuvo_util_overlay_mirel_session_tag(tag, given, 64), ZUVO_ERR_INVALID_PARAM);
  ASSERT_OK(zuvo_util_overlay_mirel_session_tag(tag, given, 9));
  uint16_t flags = 0;
  ASSERT_OK(parse_mirel_session_tag(tag, nullptr, &parsed, &flags));
  EXPECT_TRUE(parsed == given && flags == 9 && tag.substr(92) == id_text);
}

TEST(system_info, describes_the_machine) {
  EXPECT_THAT(zuvo_util_get_system_info_string(),
              testing::MatchesRegex(".+ build [0-9]+\\)\n[1-9][0-9]* processors detected\n.*"
                                    "MB/[1-9][0-9]*MB of physical memory available\n.*"));
  EXPECT_THAT(zuvo_util_create_guid_string().value(), testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(zuvo_util_create_guid_string(), zuvo_util_create_guid_string());
}

TEST(processes, finds_and_ends_a_child_by_its_image) {
  const std::string image = test::root() / zuvo_util_create_guid_string().value();
  std::filesystem::copy_file("/bin/sh", image);
  test::process child{{image, "-c", "echo up; read line"}};
  ASSERT_EQ(child.hear(), "up");
  const auto pid = static_cast<uint32_t>(child.pid());
  ASSERT_THAT(zuvo_util_get_process_ids(image), testing::ElementsAre(pid));
  uint64_t started = 0;
  EXPECT_OK(zuvo_util_get_process_start_time(pid, started));
  EXPECT_NEAR(started, time(nullptr), 600);

  EXPECT_OK(zuvo_util_kill_all_procs(image, 0));
  EXPECT_TRUE(test::wait_until([&] { return !zuvo_util_is_process_alive(pid); }));
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  EXPECT_EQ(zuvo_util_is_process_running(image), ZUVO_ERR_NOT_FOUND);
}

}  // namespace
}  // namespace zarko
