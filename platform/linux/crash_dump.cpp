#include "platform/crash_dump.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace zarko::platform {
namespace {

// The handler takes locks that the crashed thread may hold; this ends the process if it hangs.
constexpr unsigned handler_seconds = 10;

void (*crash_handler)(const crash_info&) = nullptr;

void on_signal(int signal, siginfo_t* info, void* /*context*/) {
  alarm(handler_seconds);
  crash_handler({signal, info->si_addr});
  raise(signal);
}

}  // namespace

void set_crash_handler(void (*handler)(const crash_info&)) {
  crash_handler = handler;
  void* frame = nullptr;
  backtrace(&frame, 1);  // loads the unwinder now, while the heap is sound

  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
    sigaction(signal, &action, nullptr);
}

bool write_crash_dump(append_file& file, const crash_info* crash) {
  std::array<char, 512> line;
  bool written = true;
  if (crash) {
    std::snprintf(line.data(), line.size(), "signal: %d (%s)\naddress: %p\n", crash->signal,
                  sigdescr_np(crash->signal), crash->address);
    written &= file.write(line.data());
  }
  std::snprintf(line.data(), line.size(), "thread: %d\nbacktrace:\n", gettid());
  written &= file.write(line.data());

  std::array<void*, 64> frames;
  const int depth = backtrace(frames.data(), frames.size());
  for (int i = 0; i < depth; ++i) {
    Dl_info module{.dli_fname = "?"};
    dladdr(frames[i], &module);
    const uintptr_t offset =
        reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(module.dli_fbase);
    std::snprintf(line.data(), line.size(), "  %s+0x%lx\n", module.dli_fname, offset);
    written &= file.write(line.data());
  }
  return written;
}

}  // namespace zarko::platform
