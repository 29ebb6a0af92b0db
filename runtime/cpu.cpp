#include "runtime/cpu.h"

#include <mutex>

#include "platform/cpu.h"
#include "runtime/event_log.h"

namespace zarko {
namespace {

struct build_setting {
  const char* name;
  bool defined;
};

constexpr build_setting build_settings[] = {
    {"TARGET_X86", true},
    {"TARGET_ARM", false},
    {"TARGET_OS_IPHONE", false},
    {"TARGET_OS_ANDROID", false},
    {"TARGET_OS_MAC", false},
    {"_M_IX86", false},
    {"_M_X64", true},
    {"LINUX", true},
    {"__ARM_NEON__", false},
    {"ZUVO_DISABLE_SSE2_SUPPORT", false},
    {"USE_WMMXT", false},
    {"WIN32", false},
    {"ZUVO_CPU_ID_DISABLE_ALL_CPU_CAPABILITIES", false},
};

struct reported_capability {
  const char* name;
  eZUVO_CPU_CAPABILITY bit;
};

constexpr reported_capability reported_capabilities[] = {
    {"SSE2", ZUVO_CPU_CAPABILITY_SSE2},
    {"SSE3", ZUVO_CPU_CAPABILITY_SSE3},
    {"SSSE3", ZUVO_CPU_CAPABILITY_SSSE3},
    {"AES_NI", ZUVO_CPU_CAPABILITY_AES_NI},
    {"PADLOCK_ACE", ZUVO_CPU_CAPABILITY_PADLOCK_ACE},
    {"ARM_WMMXT", ZUVO_CPU_CAPABILITY_ARM_WMMXT},
    {"ARM_NEON", ZUVO_CPU_CAPABILITY_ARM_NEON},
};

void cpu_arch_defines_report() {
  ZUVO_LOG_CRITICAL(
      COMMON, 0,
      "cpu_arch_defines_report:-------- Current architecture defines -------------------");
  for (const auto& [name, defined] : build_settings) {
    ZUVO_LOG_CRITICAL(COMMON, 0, "cpu_arch_defines_report: %s -  %s",
                      defined ? "defined      " : "not defined  ", name);
  }
  ZUVO_LOG_CRITICAL(
      COMMON, 0,
      "cpu_arch_defines_report:---------------------------------------------------------");
}

void cpu_intrinsics_report() {
  ZUVO_LOG_CRITICAL(COMMON, 0, "cpu_intrinsics_report: %s",
                    "===============  Native CPU Capabilities ============");
  for (const auto& [name, bit] : reported_capabilities) {
    ZUVO_LOG_CRITICAL(COMMON, 0, "cpu_intrinsics_report: CPU %s %s",
                      cpu_capabilities & bit ? "supports        " : "does not support", name);
  }
  ZUVO_LOG_CRITICAL(COMMON, 0, "cpu_intrinsics_report: %s",
                    "=====================================================");
}

}  // namespace

uint32_t cpu_capabilities_of(const platform::cpu_features& cpu) {
  const auto bit_if = [](bool present, eZUVO_CPU_CAPABILITY bit) {
    return present ? uint32_t{bit} : 0;
  };
  return bit_if(cpu.sse2, ZUVO_CPU_CAPABILITY_SSE2) |
         bit_if(cpu.aes_ni, ZUVO_CPU_CAPABILITY_AES_NI) |
         bit_if(cpu.sse3, ZUVO_CPU_CAPABILITY_SSE3) | bit_if(cpu.ssse3, ZUVO_CPU_CAPABILITY_SSSE3) |
         bit_if(cpu.sse4_1, ZUVO_CPU_CAPABILITY_SSE4_1) |
         bit_if(cpu.sse4_2, ZUVO_CPU_CAPABILITY_SSE4_2) |
         bit_if(cpu.avx2, ZUVO_CPU_CAPABILITY_AVX2);
}

void zuvo_cpu_capabilities_detect() {
  cpu_capabilities = cpu_capabilities_of(platform::identify_cpu());

  static std::once_flag reported;
  std::call_once(reported, [] {
    cpu_arch_defines_report();
    cpu_intrinsics_report();
  });
}

}  // namespace zarko
