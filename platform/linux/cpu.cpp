#include "platform/cpu.h"

#include <cpuid.h>

namespace zarko::platform {

namespace {

// The operating system saves the SSE and AVX register state (bits 1 and 2 of XCR0).
bool saves_avx_registers(unsigned leaf_1_ecx) {
  constexpr unsigned sse_and_avx_state = 0x6;
  if ((leaf_1_ecx & bit_OSXSAVE) == 0 || (leaf_1_ecx & bit_AVX) == 0) return false;
  unsigned low = 0, high = 0;
  asm("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (low & sse_and_avx_state) == sse_and_avx_state;
}

}  // namespace

cpu_features identify_cpu() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  cpu_features features{
      .sse2 = (edx & bit_SSE2) != 0,
      .sse3 = (ecx & bit_SSE3) != 0,
      .ssse3 = (ecx & bit_SSSE3) != 0,
      .sse4_1 = (ecx & bit_SSE4_1) != 0,
      .sse4_2 = (ecx & bit_SSE4_2) != 0,
      .aes_ni = (ecx & bit_AES) != 0,
  };
  const bool avx_usable = saves_avx_registers(ecx);
  if (avx_usable && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    features.avx2 = (ebx & bit_AVX2) != 0;
  }
  return features;
}

}  // namespace zarko::platform
