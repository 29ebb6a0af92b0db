/*
 * Exercises the PRI table, whose single slot holds a session's tag, key masks and capabilities,
 * along with the disconnect texts and the callback reporter. A client sets a tag on its slot, and
 * the tag is either parsed into masks, session id, thumbprint and flags or kept as plain text with
 * defaults. A host may reserve the slot for a tag, and allocation then compares what a client
 * offers with it. The tests start the runtime first and read the slot through copies. Several also
 * search the log, because secrets from the tag must not reach it.
 */
#include "pri/pri.h"

#include <thread>

#include "pri/disconnect_cause.h"
#include "pri/dump.h"
#include "pri/media_manager.h"
#include "testbed/session/support.h"

namespace zarko::test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Mask A is the bytes 00 to 1f and mask B 20 to 3f; the flags word is the magic and 1; the session
// id is the bytes 01 to 08.
const std::string block_a = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9B";
// Each block is 44 base64 characters, which is 33 bytes: 32 of mask and one more for the flags
// word.
const std::string block_b = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj+1";
const std::string session_id_text = "AQIDBAUGBwgA";
// 4 + 44 + 44 + 12 = 104 characters. The tests below that cut the tag or change one character
// count on these offsets.
const std::string session_tag = "SCS1" + block_a + block_b + session_id_text;

void start(role as) {
  start_runtime(as);
  zuvo_pri_init(as == role::client ? ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT
                                   : ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST);
}

// Returns a copy, and the guard is released as soon as it is made. Each call is a new snapshot, so
// call it again after a change, and do not write through it.
sZUVO_PRI_CTXT context() { return *zuvo_pri_ctxt_get(0); }
key_scramble masks() { return context().local_interop_ctxt.udp_key_scramble; }

// The session id is looked for in base64 and in hex. An empty log would pass too, so callers first
// assert that the messages in question were written.
void expect_no_secret_in_log() {
  for (const std::string& secret :
       {block_a, block_b, session_id_text, std::string{"0102030405060708"}}) {
    EXPECT_THAT(log_text(), Not(HasSubstr(secret)));
  }
}

TEST(disconnect_cause, has_a_text_only_for_the_listed_causes) {
  EXPECT_STREQ(disconnect_cause_name(eZUVO_DISCONNECT_CAUSE{0}), "none");
  EXPECT_STREQ(disconnect_cause_name(eZUVO_DISCONNECT_CAUSE{0x304}), "device:pwr:sleep disconnect");
  EXPECT_STREQ(disconnect_cause_name(eZUVO_DISCONNECT_CAUSE{0x406}),
               "device:internal: SSIG negotiation complete - closing TLS connection");
  // 0x305 and 0x407 come right after the listed causes above, so a range check in place of a
  // lookup would be caught. The answer is a text even then, never null.
  for (const uint32_t cause : {0x305u, 0x407u, 0x501u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(disconnect_cause_name(eZUVO_DISCONNECT_CAUSE{cause}), "unknown");
  }
}

TEST(session_reporter, reports_to_the_latest_callback_which_may_replace_itself) {
  session_reporter reporter;
  // With no callback set, a report does nothing.
  reporter.report(0, ZUVO_MGMT_KMP_EVENT_OPEN);

  std::vector<uint32_t> seen;
  reporter.set([&](uint32_t, uint32_t events, eZUVO_DISCONNECT_CAUSE cause) {
    // Replacing the callback from inside itself can destroy the closure that is running. The next
    // line still uses its captured reference to seen, so report() has to keep the callback alive
    // until it returns.
    reporter.set({});
    seen = {events, cause};
  });
  reporter.report(0, ZUVO_MGMT_IMG_EVENT_FATAL_ERROR,
                  ZUVO_DISCONNECT_CAUSE_DEVICE_INTERNAL_ZARKO_LOST);
  // The callback was cleared during the last report, so this one must leave seen with the values
  // of the fatal error.
  reporter.report(0, ZUVO_MGMT_IMG_EVENT_RESET);
  EXPECT_THAT(seen, testing::ElementsAre(0x80, 0x403));
}

TEST(pri_table, has_one_slot_that_is_allocated_and_freed_once) {
  start(role::client);
  EXPECT_EQ(zuvo_pri_get_max_supported(), 1u);
  EXPECT_EQ(context().ssig_tcp_port, 4172);
  EXPECT_TRUE(context().extended_encodings);

  EXPECT_OK(zuvo_pri_client_allocate(0));
  // NOT_FOUND means that no free slot is left, while an index out of range gives INVALID_PARAM
  // below.
  EXPECT_EQ(zuvo_pri_client_allocate(0), ZUVO_ERR_NOT_FOUND);
  EXPECT_OK(zuvo_pri_free(0));
  EXPECT_EQ(zuvo_pri_free(0), ZUVO_ERR_NOT_FOUND);

  EXPECT_EQ(zuvo_pri_client_allocate(1), ZUVO_ERR_INVALID_PARAM);
  // A bad index yields an empty guard, which has to be tested before it is dereferenced.
  EXPECT_FALSE(zuvo_pri_ctxt_get(1));
  EXPECT_TRUE(log_contains("(zuvo_pri_ctxt_get): Invalid PRI (1 >= 1)!"));
}

TEST(pri_table, a_guard_excludes_other_threads_but_not_its_own) {
  start(role::client);
  constexpr uint32_t rounds = 20'000;
  const auto count = [] {
    for (uint32_t i = 0; i < rounds; ++i) {
      const auto ctxt = zuvo_pri_ctxt_get(0);
      // This asks for the same slot while ctxt is held, so the lock must let its own thread in
      // again or the test would hang. Read and write are separate steps: if the other thread got
      // in between them, an increment would be lost and the sum would fall short of 40,000.
      const uint32_t before =
          negotiated_capabilities(0).zarko_data_interop_ctxt.caps.cap_link_rate.link_rate;
      ctxt->negotiated_interop_ctxt.zarko_data_interop_ctxt.caps.cap_link_rate.link_rate =
          before + 1;
    }
  };
  std::thread other{count};
  count();
  other.join();
  EXPECT_EQ(negotiated_capabilities(0).zarko_data_interop_ctxt.caps.cap_link_rate.link_rate,
            2 * rounds);
}

TEST(client_tag, a_session_tag_gives_masks_id_thumbprint_and_flags_but_stays_out_of_the_log) {
  start(role::client);
  ASSERT_OK(zuvo_pri_client_set_tag(0, session_tag, true));

  EXPECT_EQ(context().session_tag, session_tag);
  // What goes by the name of connection tag is just the last 12 characters. The masks before them
  // are kept out of it.
  EXPECT_EQ(context().connection_tag, session_id_text);
  EXPECT_EQ(to_hex(context().session_id), "0102030405060708");
  EXPECT_EQ(context().session_flags, 1);
  EXPECT_TRUE(context().tag_binds_server);
  // The thumbprint is built from the second halves of the masks: bytes 30 to 3f from mask B, then
  // 10 to 1f from mask A.
  EXPECT_EQ(to_hex(context().expected_thumbprint),
            "303132333435363738393a3b3c3d3e3f101112131415161718191a1b1c1d1e1f");
  EXPECT_TRUE(masks().scramble_values_valid && masks().scrambling_enabled);
  // Block A becomes the answer mask and block B the offer mask. Index 1 is used because byte 0 of
  // mask A is zero, the same as in a mask never set.
  EXPECT_EQ(masks().answer_key_mask[1], 0x01);
  EXPECT_EQ(masks().offer_key_mask[1], 0x21);

  ASSERT_OK(zuvo_pri_disable_udp_key_scrambling(0));
  EXPECT_FALSE(masks().scramble_values_valid || masks().scrambling_enabled);
  // Disabling clears the two flags but leaves the mask bytes in place, so code must check the
  // flags before it uses a mask. The dumps that follow therefore still have real secrets to hide.
  EXPECT_EQ(masks().offer_key_mask[1], 0x21);

  dump_pri_state(0);
  dump_session_context(context());
  dump_interop_ctxt(context().local_interop_ctxt);
  ASSERT_TRUE(log_contains("crypto_salsa20_256_round12.supported: 0"));
  EXPECT_TRUE(
      log_contains("encodings.zarko_video_3.ext_caps.cap_tile_image_caching.cache_size: 0"));
  EXPECT_TRUE(log_contains("Client Session ID Tag: '************' Value:****************"));
  expect_no_secret_in_log();
}

TEST(client_tag, without_the_magic_it_is_taken_with_no_flags) {
  start(role::client);
  std::string tag = session_tag;
  // Index 91 is the last character of block B (4 + 44 + 44 - 1). It carries bits of the flags word
  // alone, so the masks and the session id decode as before.
  tag[91] = 'A';
  ASSERT_OK(zuvo_pri_client_set_tag(0, tag, true));
  EXPECT_EQ(context().session_flags, 0);
  EXPECT_FALSE(context().tag_binds_server);
  EXPECT_EQ(to_hex(context().session_id), "0102030405060708");
  EXPECT_TRUE(masks().scrambling_enabled);

  // The magic is looked for in a version "1" tag alone.
  tag = session_tag;
  tag[3] = '2';
  ASSERT_OK(zuvo_pri_client_set_tag(0, tag, true));
  EXPECT_EQ(context().session_flags, 1);
  EXPECT_FALSE(context().tag_binds_server);
}

TEST(client_tag, any_other_text_replaces_all_of_it_with_the_defaults) {
  start(role::client);
  // A short text, a tag of another version with 103 characters, and 127 characters, the longest
  // length accepted.
  for (const std::string& tag :
       {std::string{"pri0"}, "SCS2" + session_tag.substr(4, 99), std::string(127, 'x')}) {
    for (const bool brokered : {true, false}) {
      // The full tag is set again in each round, so anything that the plain text fails to replace
      // would show.
      ASSERT_OK(zuvo_pri_client_set_tag(0, session_tag, true));
      ASSERT_OK(zuvo_pri_client_set_tag(0, tag, brokered));
      EXPECT_EQ(context().connection_tag, tag);
      EXPECT_EQ(context().session_flags, brokered ? 1 : 0);
      EXPECT_FALSE(context().tag_binds_server);
      // 70726930 is "pri0" in ASCII. The id starts like this for all three texts, so it is a
      // default and is not taken from the tag.
      EXPECT_THAT(to_hex(context().session_id), testing::StartsWith("70726930"));
      EXPECT_NE(context().expected_thumbprint, (std::array<uint8_t, 32>{}));
      EXPECT_FALSE(masks().scramble_values_valid || masks().scrambling_enabled);
    }
  }
}

TEST(client_tag, a_refused_tag_changes_nothing) {
  start(role::client);
  ASSERT_OK(zuvo_pri_client_set_tag(0, "pri0", true));
  std::string undecodable = session_tag;
  // Index 60 lies inside block B, and '!' is not in the base64 alphabet. The length is right, so
  // the tag gets as far as decoding and the error is FAILURE.
  undecodable[60] = '!';
  EXPECT_EQ(zuvo_pri_client_set_tag(0, undecodable, true), ZUVO_ERR_FAILURE);
  EXPECT_EQ(zuvo_pri_client_set_tag(0, std::string(128, 'x'), true), ZUVO_ERR_INVALID_PARAM);
  // A version-1 tag cut short would otherwise go to the server as a tag of the old form.
  for (const size_t length : {4u, 103u}) {
    EXPECT_EQ(zuvo_pri_client_set_tag(0, session_tag.substr(0, length), true),
              ZUVO_ERR_INVALID_PARAM);
  }
  EXPECT_EQ(context().session_tag, "pri0");
  EXPECT_FALSE(masks().scramble_values_valid);
}

TEST(reservation, admits_only_its_own_client_and_masks_keys_only_for_the_session_id) {
  start(role::host);
  struct {
    std::string reserved, offered;
    bool admitted, masked;
  } const cases[] = {
      {session_tag, session_id_text, true, true},
      {session_tag, session_tag, true, false},
      {session_tag, "ssig:00-1A-2B-3C-4D-5E", true, false},
      {session_tag, "AQIDBAUGBwgB", false, false},
      {session_tag, "", false, false},
      {"desk", "desk", true, false},
      {"twelve-chars", "twelve-chars", true, false},
      {"desk", "pri0", false, false},
  };
  // With a session tag reserved, the session id alone is admitted with masks; the whole tag or an
  // "ssig:" text is admitted without them. An id that differs in its last character is turned
  // away. "twelve-chars" has the length of a session id, but its reservation holds no masks to
  // give.
  for (const auto& [reserved, offered, admitted, masked] : cases) {
    SCOPED_TRACE(offered);
    ASSERT_OK(zuvo_pri_server_reserve(0, reserved));
    // Neither slot number nor default, 7 shows that a refused allocation leaves the output alone.
    uint32_t pri = 7;
    EXPECT_EQ(zuvo_pri_server_allocate(offered, pri), admitted ? ZUVO_SUCCESS : ZUVO_ERR_NOT_FOUND);
    EXPECT_EQ(pri, admitted ? 0u : 7u);
    EXPECT_EQ(masks().scramble_values_valid && masks().scrambling_enabled, masked);
    // The free succeeds just when the allocation did. It has to come before unreserve, which
    // refuses a slot in use.
    EXPECT_EQ(zuvo_pri_free(0) == ZUVO_SUCCESS, admitted);
    ASSERT_OK(zuvo_pri_server_unreserve(0));
    // Undoing the reservation wipes the mask bytes, not merely their flags, so nothing passes to
    // the next case.
    EXPECT_EQ(masks().offer_key_mask, (std::array<uint8_t, 32>{}));
  }

  EXPECT_EQ(zuvo_pri_server_reserve(0, "SCS1!" + session_tag.substr(5)), ZUVO_ERR_FAILURE);
  ASSERT_TRUE(log_contains("*: zuvo_util_parse_version_1_tag() failed"));
  expect_no_secret_in_log();
}

TEST(reservation, is_made_and_undone_only_on_a_free_slot) {
  start(role::host);
  // Starts as true so that the query must really write false.
  bool reserved = true;
  uint32_t pri = 0;
  EXPECT_OK(zuvo_pri_server_get_reservation_state(0, reserved));
  EXPECT_FALSE(reserved);
  EXPECT_EQ(zuvo_pri_server_unreserve(0), ZUVO_ERR_NOT_READY);

  // Without a reservation, whatever tag is offered gets the slot.
  EXPECT_OK(zuvo_pri_server_allocate("anything", pri));
  EXPECT_EQ(zuvo_pri_server_allocate("anything", pri), ZUVO_ERR_NOT_FOUND);
  EXPECT_EQ(zuvo_pri_server_reserve(0, "desk"), ZUVO_ERR_NOT_READY);
  EXPECT_OK(zuvo_pri_free(0));

  EXPECT_OK(zuvo_pri_server_reserve(0, "desk"));
  // A second reservation does not replace the first, which must be undone before another is made.
  EXPECT_EQ(zuvo_pri_server_reserve(0, "other"), ZUVO_ERR_NOT_READY);
  EXPECT_OK(zuvo_pri_server_get_reservation_state(0, reserved));
  EXPECT_TRUE(reserved);
  EXPECT_OK(zuvo_pri_server_allocate("desk", pri));
  EXPECT_EQ(zuvo_pri_server_unreserve(0), ZUVO_ERR_NOT_READY);
  EXPECT_EQ(zuvo_pri_server_reserve(1, "desk"), ZUVO_ERR_INVALID_PARAM);
}

}  // namespace
}  // namespace zarko::test
