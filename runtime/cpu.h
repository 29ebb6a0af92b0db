// The processor's instruction-set extensions, by which the ciphers and the decoder choose their
// code.
#pragma once

#include <cstdint>

#include "platform/cpu.h"

namespace zarko {

enum eZUVO_CPU_CAPABILITY : uint32_t {
  ZUVO_CPU_CAPABILITY_SSE2 = 0x1,
  ZUVO_CPU_CAPABILITY_AES_NI = 0x2,
  ZUVO_CPU_CAPABILITY_PADLOCK_ACE = 0x4,  // never set on this platform
  ZUVO_CPU_CAPABILITY_SSE3 = 0x8,
  ZUVO_CPU_CAPABILITY_SSSE3 = 0x10,
  ZUVO_CPU_CAPABILITY_SSE4_1 = 0x20,
  ZUVO_CPU_CAPABILITY_SSE4_2 = 0x40,
  ZUVO_CPU_CAPABILITY_ARM_WMMXT = 0x100,  // never set on this platform
  ZUVO_CPU_CAPABILITY_ARM_NEON = 0x200,   // never set on this platform
  ZUVO_CPU_CAPABILITY_AVX2 = 0x400,       // not in the capability report
};

// The word for what a processor reports.
uint32_t cpu_capabilities_of(const platform::cpu_features& cpu);

// Filled at start-up. Clearing a bit before a component is made gives it the plain code.
inline uint32_t cpu_capabilities = 0;

// Fills the word. The first call also logs the architecture and capability reports.
void zuvo_cpu_capabilities_detect();

}  // namespace zarko
