#include "platform/cpu.h"

#include <cpuid.h>

namespace zarko::platform {

cpu_features identify_cpu() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  return {
      .sse2 = (edx & bit_SSE2) != 0,
      .sse3 = (ecx & bit_SSE3) != 0,
      .ssse3 = (ecx & bit_SSSE3) != 0,
      .sse4_1 = (ecx & bit_SSE4_1) != 0,
      .sse4_2 = (ecx & bit_SSE4_2) != 0,
      .aes_ni = (ecx & bit_AES) != 0,
  };
}

}  // namespace zarko::platform
