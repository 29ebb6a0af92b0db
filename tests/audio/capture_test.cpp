// The microphone's choice of coding, from the transmit queue, the bandwidth and the encodings that
// the session allows.
#include "audio/client/control_block.h"
#include "audio/codec/rtp.h"
#include "testbed/session/support.h"

namespace zarko {
namespace {

// One call of choose_input_payload_type: the coding in use, the conditions, and what must come
// out. Where enabled is false, chosen is not compared.
struct choice_case {
  const char* name;
  uint32_t type;
  input_encodings usable;
  media_queue_status queue;
  double bandwidth;
  uint32_t chosen;
  bool enabled;
};

// As the cases below use them, the flags stand for 8k, 16k and PCM, in that order.
constexpr input_encodings all{true, true, true};
constexpr media_queue_status idle{.tx_free = 25, .tx_used = 0};
constexpr media_queue_status busy{.tx_free = 15, .tx_used = 10};  // neither low nor over
constexpr media_queue_status over{.tx_free = 5, .tx_used = 20};
constexpr media_queue_status full{.tx_free = 0, .tx_used = 25};

// Types 7, 6 and 10 are 8k, 16k and PCM. The bandwidths 1.3 and 1.8 lie either side of a gap: PCM
// falls below 1.4, while 16k climbs back above 1.75. The cases that allow one or two encodings use
// the busy queue, so that neither an idle queue's climb nor an overfull one's drop to 8k hides the
// effect of the encodings.
const choice_case cases[] = {
    {"pcm_stays_while_bandwidth_lasts", 10, all, idle, 9.0, 10, true},
    {"pcm_falls_to_16k_below_1_4", 10, all, idle, 1.3, 6, true},
    {"and_on_to_8k_below_0_5", 10, all, idle, 0.4, 7, true},
    {"and_off_below_0_02", 10, all, idle, 0.01, 7, false},
    {"8k_climbs_two_steps_on_an_idle_queue", 7, all, idle, 2.0, 10, true},
    {"but_not_on_a_busy_one", 7, all, busy, 2.0, 7, true},
    {"16k_climbs_to_pcm_above_1_75", 6, all, idle, 1.8, 10, true},
    {"an_overfull_queue_forces_8k", 10, all, over, 9.0, 7, true},
    {"a_full_queue_sends_nothing", 10, all, full, 9.0, 7, false},
    {"16k_without_its_encoding_takes_8k", 6, {true, false, true}, busy, 1.0, 7, true},
    {"8k_without_its_encoding_takes_16k", 7, {false, true, true}, busy, 0.3, 6, true},
    {"pcm_without_its_encoding_takes_16k", 10, {true, true, false}, busy, 9.0, 6, true},
    {"pcm_alone_then_8k_alone", 10, {true, false, false}, busy, 9.0, 7, true},
    {"8k_with_none_but_pcm", 7, {false, false, true}, busy, 0.3, 10, true},
    {"no_encoding_sends_nothing", 10, {}, idle, 9.0, 10, false},
};

class input_coding : public testing::TestWithParam<choice_case> {};

TEST_P(input_coding, follows_the_bandwidth_and_the_encodings) {
  const choice_case& c = GetParam();
  uint32_t type = c.type;
  // Starts true, so a case that expects false shows that the call cleared it.
  bool enable = true;
  choose_input_payload_type(type, enable, c.usable, c.queue, c.bandwidth);
  EXPECT_EQ(enable, c.enabled);
  if (c.enabled) {
    EXPECT_EQ(type, c.chosen);
  }
}

// Each case's name becomes the end of its test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(microphone, input_coding, testing::ValuesIn(cases),
                         [](const auto& tried) { return std::string{tried.param.name}; });

}  // namespace
}  // namespace zarko
