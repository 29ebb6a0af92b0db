// What the processor says it can do.
#pragma once

namespace zarko::platform {

struct cpu_features {
  bool sse2 = false;
  bool sse3 = false;
  bool ssse3 = false;
  bool sse4_1 = false;
  bool sse4_2 = false;
  bool aes_ni = false;
  bool avx2 = false;  // and the operating system keeps the 256-bit registers
};

cpu_features identify_cpu();

}  // namespace zarko::platform
