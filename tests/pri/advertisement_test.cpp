/*
 * Checks the endpoint advertisement, a protobuf message, in both directions. Our own is generated
 * through the PRI slot and then read back by protoc or compared as hex, so that the encoder is not
 * judged by its own decoder. A peer's is written by hand as wire bytes and given to the dump
 * function, whose results are seen in the log. The runtime has to be started before either path,
 * since the slot and the captured log depend on it.
 */
#include "pri/advertisement.h"

#include "pri/pri.h"
#include "testbed/session/process.h"

namespace zarko::test {
namespace {

using testing::HasSubstr;

// What the reference compiler makes of a blob: by the schema, or by its field numbers alone.
std::string protoc(const std::string& mode, byte_view blob) {
  // The blob goes through a file because protoc reads it from standard input. The shell changes
  // folder before it opens that file, so the path must not be relative.
  const auto file = root() / "advertisement";
  write_file(file, text_of(blob));
  // The word "sh" fills $0, which makes the schema folder $1 and the blob $2. Quoted like this,
  // paths with spaces survive. The mode is pasted into the script instead, because it can hold two
  // arguments that the shell must split.
  const run_result result = run({"/bin/sh", "-c", "cd \"$1\" && protoc " + mode + " < \"$2\"", "sh",
                                 source_path("pri"), file});
  EXPECT_EQ(result.exit_code, 0);
  return result.output;
}

// The device family is the client's for both roles, so a difference between the two advertisements
// comes from the role given to start_runtime. The order is fixed: runtime, PRI table, then
// generation. The bytes are returned by value and stay good after the slot's guard is released.
bytes local_advertisement(role as) {
  start_runtime(as);
  zuvo_pri_init(ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT);
  EXPECT_OK(zuvo_pri_generate_local_endpoint_advertisement(0));
  return zuvo_pri_ctxt_get(0)->local_advertisement;
}

eZUVO_ERR dump(byte_view blob) {
  return zuvo_mgmt_zarko_ea_dump_protobuf_blob(blob, "Peer Endpoint Type:", ZUVO_EVENT_CAT_PRI);
}

TEST(advertisement, protoc_reads_ours) {
  const bytes blob = local_advertisement(role::client);
  // MatchesRegex has to match the whole output, so an extra, missing or reordered field fails. The
  // dots in date_built stand for single characters, and values that depend on the machine are
  // matched by shape.
  EXPECT_THAT(
      protoc("--decode=zarko_ea.EaZarkoEndpointParam zarko_ea.proto", blob),
      testing::MatchesRegex("peer_type: EA_PEER_TYPE_CLIENT\n"
                            "zarko_implementation: EA_ZARKO_IMPLEMENTATION_SOFTWARE\n"
                            "zarko_version \\{\n"
                            "  major: 3\n  minor: 53\n  patch: 0\n  revision: 6954266\n"
                            "  branch_name: \"Zarko-Soft-3.53\"\n"
                            "  date_built: \"... .. 2... ..:..:..\"\n"
                            "\\}\n"
                            "fw_part_number: \"SoftZarko CPU-ID = 0x[0-9a-f]{8}\"\n"
                            "device_name: \"Soft Zarko for 64-bit Linux \\(version=[^\n]+\"\n"
                            "os \\{\n"
                            "  type: EA_OS_TYPE_LINUX\n  distribution_name: [^\n]+\n  bits: 64\n"
                            "\\}\n"
                            "processor \\{\n"
                            "  architecture: [^\n]+\n  bits: 64\n  num_of_cores: [1-9][0-9]*\n"
                            "\\}\n"
                            "memory_size: [0-9]+\n"));
  EXPECT_TRUE(log_contains("===> ==> Local Endpoint Type: Client"));
}

TEST(advertisement, a_host_says_server) {
  // 08 02 is field 1 with the value 2, a server; 10 01 is field 2 with the value 1, software; 1a
  // opens field 3, the version. The check stops there because the version holds a build date.
  EXPECT_THAT(to_hex(local_advertisement(role::host)), testing::StartsWith("080210011a"));
}

TEST(advertisement, logs_every_field_of_a_peers) {
  start_runtime();
  ASSERT_OK(
      dump(hex("0802 1002"                              // a hardware server
               "1a04 0801 2009"                         // version 1.0.0.9
               "2206 2a0162 320164"                     // agent: branch "b", date "d"
               "2a02 1007"                              // host driver
               "3203 120170 3a03 120161 4203 120176"    // provider, audio and video owners
               "4a07 0a021805 1a016b"                   // KMP: a version and a description
               "5200 5200"                              // two other virtual components
               "5a0166 62016e"                          // part number, device name
               "6a0e 0814 120175 1a020806 2020 2a0178"  // os of type 20
               "7212 0803 120163 18e807 2040 2a0165 3004 3a0179 "  // processor
               "7840 820100")));                                   // memory, a component
  for (const char* line : {"Peer Endpoint Type: Server",
                           "Zarko Implementation: Hardware",
                           "Zarko Version: no_branch_name@1.0.0.9 build date not given",
                           "Zarko Agent Version: b@0.0.0.0 d",
                           "Workstation Host Driver Version: no_branch_name@0.7.0.0",
                           "Software Part Number: f",
                           "Device Name: n",
                           "OS Type: Unknown Type. Refer to OS description.",
                           "OS Distribution Name: u",
                           "OS Release Version: no_branch_name@6.0.0.0",
                           "OS Bit System: 32 Bit",
                           "OS Description: x",
                           "Processor Architecture: ARM",
                           "Processor Distribution Name: c",
                           "Processor Clock Rate: 1000 MHz",
                           "Processor Bit System: 64 Bit",
                           "Processor Extensions: e",
                           "Number of Processor Cores: 4",
                           "Processor Description: y",
                           "Memory Size: 64 MB",
                           "Other Platform Components[0]:",
                           "    Description: k",
                           "    Version: no_branch_name@0.0.5.0",
                           "Other Virtual Components[1]:"}) {
    EXPECT_TRUE(log_contains(std::string{"===> "} + line)) << line;
  }
  // The blob gives the audio owner before the video owner, but the log has video first: the order
  // of the output is the dump's own.
  EXPECT_THAT(log_text(),
              testing::ContainsRegex(
                  "Desktop Provider:.*Owner: p.*Video Driver.*Owner: v.*Audio Driver.*Owner: a"));
}

TEST(advertisement, a_bad_one_from_the_peer_is_only_logged) {
  local_advertisement(role::client);
  // No peer advertisement has been stored yet. Having a local one makes no difference, and the
  // empty blob is refused before any decoding.
  EXPECT_EQ(zuvo_pri_dump_peer_endpoint_advertisement_info(0), ZUVO_ERR_INVALID_PARAM);
  // Field 3 claims 0x7f = 127 bytes where one is left, so the decoder runs out and the result is
  // FAILURE, not INVALID_PARAM.
  zuvo_pri_ctxt_get(0)->peer_advertisement = hex("1a7f08");
  EXPECT_EQ(zuvo_pri_dump_peer_endpoint_advertisement_info(0), ZUVO_ERR_FAILURE);
  EXPECT_TRUE(log_contains("decode failed for protobuf message (3 bytes)"));
  EXPECT_THAT(log_text(), HasSubstr("cannot dump protobuf message size of zero"));

  // Enum values outside the schema are no decoding error. The five-byte varint is 0xFFFFFFFF and
  // prints unsigned as 4294967295, architecture 8 prints as its number, and the absent os message
  // is reported as not specified.
  EXPECT_OK(dump(hex("08ffffffff0f 1009 7202 0808")));
  EXPECT_TRUE(log_contains("===> Processor Architecture: Unknown Type 8"));
  EXPECT_TRUE(log_contains("===> Peer Type: Unknown Type 4294967295"));
  EXPECT_TRUE(log_contains("===> OS System: Not Specified"));
}

}  // namespace
}  // namespace zarko::test
