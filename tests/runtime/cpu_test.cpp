/*
 * Checks how processor features are turned into a bit word and how they are reported. One test
 * maps hand-made feature sets to fixed words; the other runs the real detection twice and compares
 * the shared word cpu_capabilities with what the compiler's probe finds. The log is read only
 * after it has been closed.
 */
#include "runtime/cpu.h"

#include "runtime/event_log.h"
#include "testbed/session/support.h"

namespace zarko {
namespace {

TEST(cpu_word, has_a_bit_for_each_extension) {
  const struct {
    platform::cpu_features cpu;
    uint32_t word;
  } cases[] = {
      {{}, 0},
      {{.sse2 = true}, 0x1},
      {{.aes_ni = true}, 0x2},
      {{.sse3 = true}, 0x8},
      {{.ssse3 = true}, 0x10},
      {{.sse4_1 = true}, 0x20},
      {{.sse4_2 = true}, 0x40},
      {{.avx2 = true}, 0x400},
      {{.sse2 = true, .sse3 = true, .ssse3 = true, .sse4_1 = true, .sse4_2 = true}, 0x79},
  };
  // The last row shows that the bits combine: 0x1, 0x8, 0x10, 0x20 and 0x40 give 0x79.
  for (const auto& [cpu, word] : cases) EXPECT_EQ(cpu_capabilities_of(cpu), word);
}

// The compiler's own probe of the processor is the reference.
TEST(cpu_word, agrees_with_the_processor_and_is_reported_once) {
  test::start_log();
  zuvo_cpu_capabilities_detect();
  zuvo_cpu_capabilities_detect();
  const struct {
    bool supported;
    uint32_t bit;
  } extensions[] = {
      {__builtin_cpu_supports("sse2") != 0, ZUVO_CPU_CAPABILITY_SSE2},
      {__builtin_cpu_supports("aes") != 0, ZUVO_CPU_CAPABILITY_AES_NI},
      {__builtin_cpu_supports("sse3") != 0, ZUVO_CPU_CAPABILITY_SSE3},
      {__builtin_cpu_supports("ssse3") != 0, ZUVO_CPU_CAPABILITY_SSSE3},
      {__builtin_cpu_supports("sse4.1") != 0, ZUVO_CPU_CAPABILITY_SSE4_1},
      {__builtin_cpu_supports("sse4.2") != 0, ZUVO_CPU_CAPABILITY_SSE4_2},
      {__builtin_cpu_supports("avx2") != 0, ZUVO_CPU_CAPABILITY_AVX2},
  };
  uint32_t expected = 0;
  for (const auto& [supported, bit] : extensions) expected |= supported ? bit : 0;
  EXPECT_EQ(cpu_capabilities, expected);

  // Closing first makes the log complete, so a second report could not turn up after the count.
  zuvo_event_close();
  const std::string log = test::log_text();
  for (const std::string_view title :
       {"Current architecture defines", "Native CPU Capabilities", "CPU supports         SSE2"}) {
    size_t count = 0;
    // A find from at + 1 moves past the last hit; a report written by both detect calls would give
    // 2.
    for (size_t at = log.find(title); at != std::string::npos; at = log.find(title, at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << title;
  }
}

}  // namespace
}  // namespace zarko
