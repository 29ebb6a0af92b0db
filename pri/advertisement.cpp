// Building this end's advertisement, and logging either end's.
#include "pri/advertisement.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "pri/version.h"
#include "runtime/cpu.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/memory.h"
#include "runtime/util/system_info.h"
#include "zarko_ea.pb-c.h"

namespace zarko {
namespace {

using endpoint_message = ZarkoEa__EaZarkoEndpointParam;
using version_message = ZarkoEa__EaVersionParam;
using component_message = ZarkoEa__EaComponentParam;
using os_message = ZarkoEa__EaOsParam;
using processor_message = ZarkoEa__EaProcessorParam;

constexpr const char* not_specified = "Not Specified";

// By the values of the schema's enumerations.
constexpr std::array implementation_names{not_specified, "Software", "Hardware"};
constexpr std::array architecture_names{not_specified, "MIPS", "X86",     "ARM",
                                        "TI",          "MMIX", "ITANIUM", "Other"};
constexpr std::array os_names{not_specified,   "Windows",        "ThreadX",      "Linux",
                              "Mac OS X",      "Oracle Solaris", "Android",      "IOS",
                              "Symbian",       "RIM BlackBerry", "Samsung Bada", "Windows Phone",
                              "Google Chrome", "Other"};

bool initialised = false;

// ---- Memory for unpacking

constexpr rtos_byte_pool unpack_pool = zuvo_rtos_byte_pool_create("ZARKO_EA immediate");

void* zarko_ea_protobuf_c_alloc(void*, size_t size) {
  return zuvo_rtos_byte_pool_get(unpack_pool, size);
}
void zarko_ea_protobuf_c_free(void*, void* block) { zuvo_rtos_byte_pool_put(unpack_pool, block); }

ProtobufCAllocator unpack_allocator{zarko_ea_protobuf_c_alloc, zarko_ea_protobuf_c_free, nullptr};

// ---- Building. The generated messages only borrow their strings and their parts.

template <typename T>
void set(protobuf_c_boolean& present, T& field, std::type_identity_t<T> value) {
  present = true;
  field = value;
}

version_message populate_version_param_msg(std::string& branch, std::string& date) {
  version_message version = ZARKO_EA__EA_VERSION_PARAM__INIT;
  set(version.has_major, version.major, software_version_major);
  set(version.has_minor, version.minor, software_version_minor);
  set(version.has_patch, version.patch, software_version_patch);
  set(version.has_revision, version.revision, software_version_revision);
  version.branch_name = branch.data();
  version.date_built = date.data();
  return version;
}

os_message describe_os(std::string& distribution) {
  // The last name is "Other", which is where the search ends for a system that is not listed.
  const std::string_view family = platform::operating_system_family();
  const auto type = std::find(os_names.begin(), os_names.end() - 1, family) - os_names.begin();

  os_message os = ZARKO_EA__EA_OS_PARAM__INIT;
  set(os.has_type, os.type, static_cast<decltype(os.type)>(type));
  os.distribution_name = distribution.data();
  set(os.has_bits, os.bits, software_bits);
  return os;
}

processor_message describe_processor() {
  using enum platform::architecture;
  const platform::architecture kind = platform::processor_architecture();

  processor_message cpu = ZARKO_EA__EA_PROCESSOR_PARAM__INIT;
  set(cpu.has_architecture, cpu.architecture,
      ZARKO_EA__E_EA__PROCESSOR__ARCHITECTURE__EA_PROCESSOR_ARCHITECTURE_OTHER);
  if (kind == x86 || kind == x86_64) {
    cpu.architecture = ZARKO_EA__E_EA__PROCESSOR__ARCHITECTURE__EA_PROCESSOR_ARCHITECTURE_X86;
  } else if (kind == arm) {
    cpu.architecture = ZARKO_EA__E_EA__PROCESSOR__ARCHITECTURE__EA_PROCESSOR_ARCHITECTURE_ARM;
  } else if (kind == itanium) {
    cpu.architecture = ZARKO_EA__E_EA__PROCESSOR__ARCHITECTURE__EA_PROCESSOR_ARCHITECTURE_ITANIUM;
  }
  set(cpu.has_bits, cpu.bits, kind == x86_64 || kind == itanium ? 64 : software_bits);
  set(cpu.has_num_of_cores, cpu.num_of_cores, zuvo_util_get_num_processors());
  return cpu;
}

std::vector<uint8_t> pack_local_advertisement() {
  std::string branch = software_branch_name;
  std::string date = std::string{software_build_date()} + ' ' + software_build_time();
  std::string device_name = mgmt_sys_get_platform_version_string();
  std::string distribution = zuvo_util_get_os_version_string();
  char part_number[sizeof "SoftZarko CPU-ID = 0x00000000"];
  std::snprintf(part_number, sizeof part_number, "SoftZarko CPU-ID = 0x%08x", cpu_capabilities);

  version_message version = populate_version_param_msg(branch, date);
  os_message os = describe_os(distribution);
  processor_message processor = describe_processor();

  endpoint_message self = ZARKO_EA__EA_ZARKO_ENDPOINT_PARAM__INIT;
  set(self.has_peer_type, self.peer_type,
      zuvo_device_is_client ? ZARKO_EA__E_EA__PEER__TYPE__EA_PEER_TYPE_CLIENT
                            : ZARKO_EA__E_EA__PEER__TYPE__EA_PEER_TYPE_SERVER);
  set(self.has_zarko_implementation, self.zarko_implementation,
      ZARKO_EA__E_EA__ZARKO__IMPLEMENTATION__EA_ZARKO_IMPLEMENTATION_SOFTWARE);
  self.zarko_version = &version;
  self.fw_part_number = part_number;
  self.device_name = device_name.data();
  self.os = &os;
  self.processor = &processor;
  set(self.has_memory_size, self.memory_size, zuvo_util_get_avail_phys_mem_mb());

  std::vector<uint8_t> blob(zarko_ea__ea_zarko_endpoint_param__get_packed_size(&self));
  ZUVO_ASSERT(blob.size() <= max_advertisement_size);
  zarko_ea__ea_zarko_endpoint_param__pack(&self, blob.data());
  return blob;
}

// ---- Logging

// A peer can put any 32 bits into an enumeration, so it is never read as one. Absent is 0.
template <typename Enum>
uint32_t number_of(const Enum& value) {
  uint32_t number;
  static_assert(sizeof value == sizeof number);
  std::memcpy(&number, &value, sizeof number);
  return number;
}

std::string unknown_type(uint32_t value) { return "Unknown Type " + std::to_string(value); }

// A field that is present is information; one that is absent is detail.
class advertisement_log {
 public:
  explicit advertisement_log(eZUVO_EVENT_CAT module) : module_(module) {}

  void endpoint(const endpoint_message& peer, const char* label) const {
    peer_type(number_of(peer.peer_type), label);
    named("Zarko Implementation", number_of(peer.zarko_implementation), implementation_names);
    version("Zarko Version", peer.zarko_version);
    version("Zarko Agent Version", peer.zarko_agent_version);
    version("Workstation Host Driver Version", peer.hard_host_driver_version);
    text("Software Part Number", peer.fw_part_number);
    text("Device Name", peer.device_name);
    os(peer.os ? *peer.os : os_message ZARKO_EA__EA_OS_PARAM__INIT);
    processor(peer.processor ? *peer.processor
                             : processor_message ZARKO_EA__EA_PROCESSOR_PARAM__INIT);
    number("Memory Size", peer.has_memory_size, peer.memory_size, " MB",
           "Memory Size: Not specified");

    components("Other Platform Components",
               {peer.platform_component_other, peer.n_platform_component_other});
    component("Virtual Desktop Provider", peer.virtual_desktop_provider);
    component("Virtual Video Driver Component", peer.virtual_video_driver);
    component("Virtual Audio Driver Component", peer.virtual_audio_driver);
    component("Virtual KMP Driver Component", peer.virtual_kmp_driver);
    components("Other Virtual Components",
               {peer.virtual_component_other, peer.n_virtual_component_other});
  }

 private:
  void line(bool present, const std::string& words) const {
    const eZUVO_EVENT_LEVEL level = present ? ZUVO_EVENT_LEVEL_INFO : ZUVO_EVENT_LEVEL_DETAIL;
    ZUVO_LOG(module_, level, ZUVO_SUCCESS, "===> %s", words.c_str());
  }

  void text(const std::string& label, const char* value) const {
    line(value != nullptr, label + ": " + (value ? value : not_specified));
  }

  void number(const std::string& label, bool present, uint32_t value, const char* unit,
              const char* when_absent) const {
    line(present, present ? label + ": " + std::to_string(value) + unit : when_absent);
  }

  void named(const std::string& label, uint32_t value, std::span<const char* const> names) const {
    line(value != 0, label + ": " + (value < names.size() ? names[value] : unknown_type(value)));
  }

  void peer_type(uint32_t type, const std::string& label) const {
    if (type == ZARKO_EA__E_EA__PEER__TYPE__EA_PEER_TYPE_CLIENT) {
      line(true, label + " Client");
    } else if (type == ZARKO_EA__E_EA__PEER__TYPE__EA_PEER_TYPE_SERVER) {
      line(true, label + " Server");
    } else {
      named("Peer Type", type, std::array{not_specified});
    }
  }

  void version(const char* label, const version_message* value) const {
    if (!value) return;
    ZUVO_LOG(module_, ZUVO_EVENT_LEVEL_INFO, ZUVO_SUCCESS, "===> %s: %s@%u.%u.%u.%u %s", label,
             value->branch_name ? value->branch_name : "no_branch_name", value->major, value->minor,
             value->patch, value->revision,
             value->date_built ? value->date_built : "build date not given");
  }

  void os(const os_message& system) const {
    if (const uint32_t type = number_of(system.type); type < os_names.size()) {
      named("OS Type", type, os_names);
    } else {
      text("OS Type", "Unknown Type. Refer to OS description.");
    }
    text("OS Distribution Name", system.distribution_name);
    version("OS Release Version", system.release_version);
    number("OS Bit System", system.has_bits, system.bits, " Bit", "OS System: Not Specified");
    text("OS Description", system.description);
  }

  void processor(const processor_message& cpu) const {
    named("Processor Architecture", number_of(cpu.architecture), architecture_names);
    text("Processor Distribution Name", cpu.distribution_name);
    number("Processor Clock Rate", cpu.has_clock_rate, cpu.clock_rate, " MHz",
           "Processor Clock Rate: Not specified");
    number("Processor Bit System", cpu.has_bits, cpu.bits, " Bit",
           "Processor Bit System: Not Specified");
    text("Processor Extensions", cpu.extensions);
    number("Number of Processor Cores", cpu.has_num_of_cores, cpu.num_of_cores, "",
           "Number of Processor Cores: Not specified");
    text("Processor Description", cpu.description);
  }

  void component(const std::string& label, const component_message* part) const {
    if (!part) return text(label, nullptr);
    line(true, label + ':');
    if (part->description) text("    Description", part->description);
    if (part->owner) text("    Owner", part->owner);
    version("    Version", part->version);
  }

  void components(const std::string& label, std::span<component_message* const> parts) const {
    for (size_t i = 0; i < parts.size(); ++i)
      component(label + '[' + std::to_string(i) + ']', parts[i]);
  }

  eZUVO_EVENT_CAT module_;
};

}  // namespace

eZUVO_ERR zuvo_mgmt_zarko_ea_init() {
  ZUVO_ASSERT(!initialised);
  initialised = true;
  return ZUVO_SUCCESS;
}

std::vector<uint8_t> zuvo_mgmt_zarko_ea_generate_protobuf_blob() {
  std::vector<uint8_t> blob = pack_local_advertisement();
  ZUVO_LOG_DETAIL(PRI,
                  "(zuvo_mgmt_zarko_ea_generate_protobuf_blob): zarko ea protobuf msg = %u bytes",
                  static_cast<unsigned>(blob.size()));
  ZUVO_LOG_INFO(PRI,
                "(%s): ------>>>  Start of local endpoint advertisement to be sent to peer: -----",
                __func__);
  zuvo_mgmt_zarko_ea_dump_protobuf_blob(blob, "==> Local Endpoint Type:", ZUVO_EVENT_CAT_PRI);
  ZUVO_LOG_INFO(PRI,
                "(%s): ------>>>  End of local endpoint advertisement to be sent to peer: -----",
                __func__);
  return blob;
}

eZUVO_ERR zuvo_mgmt_zarko_ea_dump_protobuf_blob(byte_view blob, const char* label,
                                                eZUVO_EVENT_CAT module) {
  if (blob.empty()) {
    ZUVO_LOG(module, ZUVO_EVENT_LEVEL_ERROR, ZUVO_ERR_INVALID_PARAM,
             "(zuvo_mgmt_zarko_ea_dump_protobuf_blob): cannot dump protobuf message size of zero");
    return ZUVO_ERR_INVALID_PARAM;
  }
  endpoint_message* message =
      zarko_ea__ea_zarko_endpoint_param__unpack(&unpack_allocator, blob.size(), blob.data());
  if (!message) {
    ZUVO_LOG(
        module, ZUVO_EVENT_LEVEL_ERROR, ZUVO_ERR_FAILURE,
        "(zuvo_mgmt_zarko_ea_dump_protobuf_blob): decode failed for protobuf message (%u bytes)",
        static_cast<unsigned>(blob.size()));
    return ZUVO_ERR_FAILURE;
  }
  advertisement_log{module}.endpoint(*message, label);
  zarko_ea__ea_zarko_endpoint_param__free_unpacked(message, &unpack_allocator);
  return ZUVO_SUCCESS;
}

}  // namespace zarko
