// What this build calls itself, in the endpoint advertisement and in the log's banner.
#pragma once

#include <cstdint>
#include <string>

namespace zarko {

inline constexpr uint32_t software_version_major = 3;
inline constexpr uint32_t software_version_minor = 53;
inline constexpr uint32_t software_version_patch = 0;
inline constexpr uint32_t software_version_revision = 0x6A1D1A;
inline constexpr const char* software_branch_name = "Zarko-Soft-3.53";
inline constexpr uint32_t software_bits = 8 * sizeof(void*);

const char* software_build_date();  // "Apr 26 2018"
const char* software_build_time();  // "02:27:42"

// "Soft Zarko for 64-bit Linux (version=6.1.0 <distribution>)", at most 255 characters; found on
// the first call and kept.
const std::string& mgmt_sys_get_platform_version_string();

}  // namespace zarko
