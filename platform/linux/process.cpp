// Processes as /proc shows them; services as systemd does.
#include "platform/process.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <sstream>

#include "platform/files.h"
#include "platform/folders.h"

namespace zarko::platform {
namespace {

constexpr size_t max_proc_file_size = 1 << 20;

// To the kernel 0 means the caller's own group, and negative numbers mean other groups.
bool names_one_process(uint32_t pid) { return pid > 0 && pid <= INT_MAX; }

std::string proc_path(uint32_t pid, const char* file) {
  return "/proc/" + std::to_string(pid) + "/" + file;
}

template <typename T>
std::optional<T> leading_number(std::string_view text) {
  T number{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  if (result.ec != std::errc{}) return std::nullopt;
  return number;
}

// Fields of /proc/PID/stat, numbered as proc(5) numbers them.
enum class stat_field { state = 3, start_ticks = 22 };

std::optional<std::string> read_stat(uint32_t pid, stat_field field) {
  const auto line = read_file(proc_path(pid, "stat"), max_proc_file_size);
  if (!line) return std::nullopt;
  // Field 2 is the name in parentheses, and may itself hold blanks and parentheses.
  std::istringstream fields{line->substr(line->rfind(')') + 1)};
  std::string text;
  for (int number = 3; number <= static_cast<int>(field); ++number) {
    if (!(fields >> text)) return std::nullopt;
  }
  return text;
}

std::optional<uint64_t> boot_time() {
  constexpr std::string_view label = "\nbtime ";
  const std::string figures = read_file("/proc/stat", max_proc_file_size).value_or("");
  const size_t at = figures.find(label);
  if (at == std::string::npos) return std::nullopt;
  return leading_number<uint64_t>(std::string_view{figures}.substr(at + label.size()));
}

}  // namespace

uint32_t process_id() { return static_cast<uint32_t>(getpid()); }

std::string process_name() {
  return process_name(process_id()).value_or(program_invocation_short_name);
}

std::optional<std::string> process_name(uint32_t pid) {
  constexpr std::string_view replaced_on_disk = " (deleted)";
  std::array<char, PATH_MAX> target;
  const ssize_t length = readlink(proc_path(pid, "exe").c_str(), target.data(), target.size());
  if (length <= 0) return std::nullopt;
  std::string_view path{target.data(), static_cast<size_t>(length)};
  if (path.ends_with(replaced_on_disk)) path.remove_suffix(replaced_on_disk.size());
  return std::string{path.substr(path.rfind(path_separator) + 1)};
}

std::vector<uint32_t> process_ids() {
  std::vector<uint32_t> ids;
  for (const std::string& name : list_folder("/proc")) {
    if (const auto pid = leading_number<uint32_t>(name)) ids.push_back(*pid);
  }
  return ids;
}

bool is_process_alive(uint32_t pid) {
  const auto state = read_stat(pid, stat_field::state);
  return state && *state != "Z" && *state != "X";
}

std::optional<uint32_t> process_session_id(uint32_t pid) {
  errno = ESRCH;
  const pid_t session = names_one_process(pid) ? getsid(static_cast<pid_t>(pid)) : -1;
  if (session < 0) return std::nullopt;
  return static_cast<uint32_t>(session);
}

std::optional<uint64_t> process_start_time(uint32_t pid) {
  const auto ticks = leading_number<uint64_t>(read_stat(pid, stat_field::start_ticks).value_or(""));
  const auto boot = boot_time();
  if (!ticks || !boot) return std::nullopt;
  return *boot + *ticks / static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
}

void terminate_process(uint32_t pid) {
  if (names_one_process(pid)) kill(static_cast<pid_t>(pid), SIGKILL);
}

bool enable_debug_privilege() {
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
  if (syscall(SYS_capget, &header, sets.data()) != 0) return false;
  sets[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective |= CAP_TO_MASK(CAP_SYS_PTRACE);
  return syscall(SYS_capset, &header, sets.data()) == 0;
}

// systemd keeps such a link for as long as a unit runs.
bool is_service_running(std::string_view name) {
  if (name.find(path_separator) != std::string_view::npos) return false;
  return path_exists(root_override().value_or("/") +
                     "run/systemd/units/invocation:" + std::string{name} + ".service");
}

int last_error() { return errno; }

}  // namespace zarko::platform
