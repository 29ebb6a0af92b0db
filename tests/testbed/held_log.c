/* Put before the C library into zarko-test-server: every write to the program's log file waits
   until the file that ZARKO_TEST_LOG_RELEASE names exists. The test thus holds the log's writer
   while the program comes to its end, and lets it go when it likes. */
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static const char log_name[] = "zarko_server_";

static int is_the_log(int descriptor) {
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  const char* name = strrchr(path, '/');
  return name != NULL && strncmp(name + 1, log_name, sizeof log_name - 1) == 0;
}

typedef ssize_t write_function(int, const void*, size_t);
static write_function* next_write;

/* Before the program's own start-up, and so before any thread of it; a library that starts up
   before this one and writes finds it here first, while there is still one thread. */
__attribute__((constructor)) static void find_next_write(void) {
  next_write = (write_function*)dlsym(RTLD_NEXT, "write");
}

EXPORT ssize_t write(int descriptor, const void* bytes, size_t size) {
  if (next_write == NULL) find_next_write();
  const char* release = getenv("ZARKO_TEST_LOG_RELEASE");
  if (release != NULL && is_the_log(descriptor)) {
    const struct timespec pause = {0, 1000000};
    while (access(release, F_OK) != 0) nanosleep(&pause, NULL);
  }
  return next_write(descriptor, bytes, size);
}
