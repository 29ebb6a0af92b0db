// The XML stanzas. The scripted peer's tests pin the writers' texts and the signatures.
#include "signalling/xml/stanza.h"

#include "tests/signalling/scripted_peer.h"
#include "tests/signalling/stack.h"

namespace zarko::test {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

constexpr size_t buffer_size = 4024;

class stanza : public ::testing::Test {
 protected:
  void SetUp() override { start_foundation(role::client); }

  hello_info good_hello() const {
    hello_info hello{.session_id = {'s', 'e', 's', 's', 'n', '-', 'i', 'd'}, .server_name = "name"};
    std::ranges::copy(thumbprint_for("certificate"), hello.thumbprint_hash.begin());
    return hello;
  }

  // `document` with its first `from` replaced.
  static std::string edited(std::string document, const std::string& from, const std::string& to) {
    return document.replace(document.find(from), from.size(), to);
  }

  static std::string mitms(int count) {
    std::string list = "<MITM>";
    while (count-- > 0) list += "<HELLO version='1' name='n'/>";
    return list + "</MITM>";
  }

  const std::string tag = tag_for("certificate");
  const std::string hash = std::string(63, 'A') + "f";
  std::string message;
  xml_stanza seen{};
};

struct edit {
  std::string from;
  std::string to;
  bool reads;
  xml_stanza seen;
};

TEST_F(stanza, hello_reads_only_in_its_form) {
  const std::string document =
      "<ZARKO><HELLO version='1.0' sessionID='0102030405060708' spi='0'><SESSION thumbprint='" +
      hash + "' serverName='s'/><SIGNATURE>" + hash + "</SIGNATURE></HELLO></ZARKO>";
  using enum xml_stanza;
  const edit edits[] = {
      {"spi='0'", "other='1' spi='0x100'", true, hello},
      {"spi='0'", "spi='255'", false, hello},
      {"spi='0'", "spi='4294967552'", false, hello},
      {"spi='0'", "sessionIDHash='" + hash + "'", false, hello},
      {"sessionID='0102030405060708'", "sessionIDHash='" + hash + "'", true, hello},
      {"0102", "01", false, hello},
      {"0102", "01-2", false, hello},
      {"'1.0'", "'0.9'", false, unknown_zarko},
      {"'1.0'", "'1.000000'", false, hello},
      {"'s'", "'" + std::string(80, 's') + "'", false, hello},
      {"<SIGNATURE>", "<SIGNATURE>\n\t\n", true, hello},
      {"<SIGNATURE>", "<SIGNATURE> ", false, hello},
      {"</SIGNATURE>", "\nmore</SIGNATURE>", false, hello},
      {"<SIGNATURE>", "<OTHER/><SIGNATURE>", false, hello},  // its end ends HELLO
      {"<HELLO", "<OTHER><FAIL/></OTHER><HELLO", true, hello},
      {"</HELLO>", "</HELLO><MITM><OTHER><HELLO/></OTHER></MITM>", true, hello},
      {"</HELLO>", "</HELLO>" + mitms(10), true, hello},
      {"</HELLO>", "</HELLO>" + mitms(11), false, hello},
      {"</HELLO>", "</HELLO><MITM><HELLO version='1' name='n' spi='0'/></MITM>", false, hello},
      {"<HELLO", "<REJECT/><HELLO", false, reject},
      {"</ZARKO>", "", false, unknown_xml},
      {"<ZARKO>", "<OTHER>", false, unparseable},
  };
  for (const edit& tried : edits) {
    hello_info read;
    EXPECT_EQ(zuvo_xml_parse_hello(edited(document, tried.from, tried.to), seen, read),
              tried.reads ? xml_status::ok : xml_status::not_parseable)
        << tried.to;
    EXPECT_EQ(seen, tried.seen) << tried.to;
  }
}

TEST_F(stanza, version_reads_only_in_its_form) {
  const std::string negotiated = "<NEGOTIATED>" + hash + "</NEGOTIATED>";
  const std::string document =
      "<ZARKO><VERSION><NEGOTIATION requested='1.0' version='1.1'></NEGOTIATION><SIGNATURES>"
      "<REQUESTED>" +
      hash + "</REQUESTED>" + negotiated + "</SIGNATURES></VERSION></ZARKO>";
  using enum xml_stanza;
  const edit edits[] = {
      {"<VERSION>", "<VERSION spi='0400'><NEWS><SIGNATURES/></NEWS>", true, version},
      {"<VERSION>", "<VERSION spi='0'>", false, unknown_zarko},
      {"'1.1'", "'2.0'", true, version},
      {"'1.1'", "'0.9'", false, unknown_zarko},
      {"requested='1.0'", "", false, version},
      {negotiated, "", false, version},
      {negotiated, "<NEGOTIATED/>", false, version},
      {"</NEGOTIATION>", mitms(11) + "</NEGOTIATION>", false, version},
      {"<VERSION>", "<REJECTED/><VERSION>", false, rejected},
  };
  for (const edit& tried : edits) {
    version_info read;
    EXPECT_EQ(zuvo_xml_parse_version(edited(document, tried.from, tried.to), seen, read) ==
                  xml_status::ok,
              tried.reads)
        << tried.to;
    EXPECT_EQ(seen, tried.seen) << tried.to;
  }
}

TEST_F(stanza, is_found_in_each_kind_of_message) {
  using enum xml_message_kind;
  const std::tuple<std::string, xml_message_kind, xml_stanza> cases[] = {
      {peer::http_reply("<ZARKO><VERSION/></ZARKO>"), http, xml_stanza::version},
      {peer::http_reply("<ZARKO><REJECTED/></ZARKO>"), http, xml_stanza::rejected},
      {peer::http_reply("nothing"), http, xml_stanza::unparseable},
      {"<ZARKO><REJECT /></ZARKO>", bare_stanza, xml_stanza::reject},
      {"<ZARKO>", bare_stanza, xml_stanza::unknown_zarko},
      {"<ZARKO version='2'><HELLO/></ZARKO>", nothing, xml_stanza::unparseable},
      {peer::frame("<ZARKO><FAIL/></ZARKO>"), ssig_frame, xml_stanza::fail},
      {peer::apdu(peer::invite, "<ZARKO><HELLO/>"), ssig_frame, xml_stanza::unparseable},
      {"POST", nothing, xml_stanza::unparseable},
  };
  for (const auto& [text, kind, code] : cases) {
    const xml_classification found = xml_classify_stanza(text);
    EXPECT_EQ(found.kind, kind) << text;
    EXPECT_EQ(found.stanza, code) << text;
    EXPECT_EQ(found.body.has_value(), code != xml_stanza::unparseable) << text;
  }
}

TEST_F(stanza, hello_is_checked_field_by_field) {
  const auto verdict = [this](void (*change)(hello_info&), const std::string& checked_against) {
    hello_info hello = good_hello();
    change(hello);
    EXPECT_EQ(zuvo_xml_create_hello(hello, tag, buffer_size, message), xml_status::ok);
    EXPECT_EQ(zuvo_xml_parse_hello(message, seen, hello), xml_status::ok);
    return zuvo_xml_validate_hello(hello, checked_against);
  };
  const auto as_it_is = [](hello_info&) {};
  EXPECT_EQ(verdict([](hello_info& h) { h.server_name = "<a b=\"&amp;\">\t\n"; }, tag),
            xml_status::ok);
  EXPECT_EQ(verdict(as_it_is, "pri0"), xml_status::not_parseable);
  EXPECT_EQ(verdict(as_it_is, tag_for("certificate", 3)), xml_status::bad_signature);
  EXPECT_EQ(verdict([](hello_info& h) { ++h.session_id[7]; }, tag), xml_status::wrong_session);
  EXPECT_EQ(verdict([](hello_info& h) { ++h.thumbprint_hash[0]; }, tag),
            xml_status::wrong_thumbprint);
  const auto by_hash = [](hello_info& h) {
    h.use_session_id_hash = true;
    h.session_id_hash = xml_session_id_hash(h.session_id);
  };
  EXPECT_EQ(verdict(by_hash, tag), xml_status::ok);
  EXPECT_EQ(verdict(by_hash, edited(tag, "c2Vz", "AAAA")), xml_status::wrong_session);
}

TEST_F(stanza, version_is_checked_field_by_field) {
  version_info good{.requested_version = "1.0", .mitms = {{"1", "box"}}};
  ASSERT_EQ(zuvo_xml_create_version(good, tag, buffer_size, message), xml_status::ok);
  const std::pair<void (*)(version_info&), xml_status> cases[] = {
      {[](version_info&) {}, xml_status::ok},
      {[](version_info& v) { v.requested_version = "0.9"; }, xml_status::requested_version_too_low},
      {[](version_info& v) { v.version = "1"; }, xml_status::version_too_low},
      {[](version_info& v) { v.mitms.clear(); }, xml_status::bad_requested_signature},
      {[](version_info& v) { v.version = "1.1"; }, xml_status::bad_signature},
  };
  for (const auto& [change, status] : cases) {
    version_info version = good;
    change(version);
    EXPECT_EQ(zuvo_xml_validate_version(version, tag), status);
  }
}

TEST_F(stanza, is_not_written_from_a_bad_record_or_past_its_buffer) {
  void (*const changes[])(hello_info&) = {
      [](hello_info& h) { h.spi_preference = 255; },
      [](hello_info& h) { h.spi_preference = 0x80000000; },
      [](hello_info& h) { h.session_id = {}; },
      [](hello_info& h) { h.use_session_id_hash = true; },
      [](hello_info& h) { h.thumbprint_hash = {}; },
      [](hello_info& h) {
        h.mitms = {{"1", std::string(80, 'n')}};
      },
      [](hello_info& h) {
        h.mitms.assign(10, {"1", std::string(79, '"')});
      },
  };
  for (const auto change : changes) {
    hello_info hello = good_hello();
    change(hello);
    EXPECT_EQ(zuvo_xml_create_hello(hello, tag, buffer_size, message), xml_status::invalid_input);
  }
  ASSERT_EQ(zuvo_xml_create_reject(buffer_size, message), xml_status::ok);
  EXPECT_THAT(message, EndsWith("\r\nContent-Length:   25\r\n\r\n<ZARKO><REJECT /></ZARKO>"));
  EXPECT_EQ(zuvo_xml_create_reject(message.size(), message), xml_status::invalid_input);
}

TEST_F(stanza, fail_carries_its_code_reason_and_path) {
  const fail_info sent{1032, "a \"reason\"", {{"1.0", "box", 256}}};
  ASSERT_EQ(zuvo_xml_create_fail(sent, false, buffer_size, message), xml_status::ok);
  EXPECT_THAT(message, StartsWith("POST /zarko-client HTTP/1.0\r\n"));
  EXPECT_THAT(message, EndsWith("<ZARKO><FAIL code=\"1032\" reason=\"a &quot;reason&quot;\"><MITM>"
                                "<HELLO version=\"1.0\" name=\"box\" spi=\"256\" /></MITM></FAIL>"
                                "</ZARKO>"));
  fail_info read;
  ASSERT_EQ(zuvo_xml_parse_fail(message, seen, read), xml_status::ok);
  EXPECT_EQ(read.failure_code, 1032u);
  EXPECT_EQ(read.failure_reason, sent.failure_reason);
  EXPECT_EQ(read.mitms, sent.mitms);
  EXPECT_EQ(zuvo_xml_parse_fail(edited(message, "1032", "0"), seen, read),
            xml_status::not_parseable);
}

TEST_F(stanza, that_is_refused_leaves_no_session_id_in_the_log) {
  hello_info read;
  zuvo_xml_parse_hello("<ZARKO><HELLO sessionID='736573736e2d6964'/></ZARKO>", seen, read);
  EXPECT_TRUE(log_contains("received \"sessionID=\"****************\"\""));
}

}  // namespace
}  // namespace zarko::test
