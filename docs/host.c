/* A host application in C, as small as one can be: it loads the plug-in, connects to the target
 * that comes on its standard input, keeps the frame buffer that the plug-in draws into, types one
 * key, and when the session ends saves the picture and leaves.
 *
 *   cc -std=c11 host.c -o host $(pkg-config --cflags --libs zarko) \
 *     -DZARKO_LIBRARY="\"$(pkg-config --variable=library zarko)\""
 *   ZARKO_ROOT=server zarko-test-server --until typed | ZARKO_ROOT=host ./host picture.ppm
 *
 * The plug-in calls nearly all host operations on the host thread, which is main() here, by way of
 * post(): so post() only queues, and main() runs what is queued, in order. The host operations
 * left out of the table are optional, and the headers say what the plug-in does without them. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zarko/rmq_plugin.h>

/* ---- The host thread's queue; post() comes from any thread. */

typedef struct task {
  struct task* next;
  zuvo_rmq_posted_function function;
  void* argument;
} task;

static pthread_mutex_t queue_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t queue_changed = PTHREAD_COND_INITIALIZER;
static task* first_task;
static task* last_task;

static void post(void* host, void* argument, zuvo_rmq_posted_function function) {
  (void)host;
  task* posted = malloc(sizeof *posted);
  if (!posted) abort(); /* a protocol thread may be waiting for it */
  *posted = (task){NULL, function, argument};
  pthread_mutex_lock(&queue_lock);
  *(last_task ? &last_task->next : &first_task) = posted;
  last_task = posted;
  pthread_cond_signal(&queue_changed);
  pthread_mutex_unlock(&queue_lock);
}

static task* take_task(int wait) {
  pthread_mutex_lock(&queue_lock);
  while (wait && !first_task) pthread_cond_wait(&queue_changed, &queue_lock);
  task* next = first_task;
  if (next && !(first_task = next->next)) last_task = NULL;
  pthread_mutex_unlock(&queue_lock);
  return next;
}

/* ---- What the plug-in tells the host. Three operations carry no context, and there is one
 * plug-in in a process, so the host keeps its state in one place of its own. */

static struct {
  sZUVO_RMQ_PLUGIN_API* plugin;
  int was_connected;
  int finished; /* the connect failed, or the session has ended */
  uint32_t* framebuffer;
  uint32_t width, height, pixels_per_line;
  unsigned long updates;
} host;

static void set_connected(void* context, uint8_t connected, uint32_t result) {
  (void)context;
  printf("%s: %s\n", connected ? "connected" : "not connected",
         rmq_connection_result_code_name(result));
  if (!connected) {
    host.finished = 1;
    return;
  }
  host.was_connected = 1;
  /* A key is its scan code, of set 1: 0x1E is A. */
  const sZUVO_RMQ_KEY_EVENT down = {0x1E, 1}, up = {0x1E, 0};
  host.plugin->DASendKeyEvent(host.plugin->context, &down);
  host.plugin->DASendKeyEvent(host.plugin->context, &up);
}

/* While the plug-in asks, it writes to no buffer, and once it has the new one it leaves the last
 * alone: so that can go as soon as the new one is had. Without a new one, the last stays in use. */
static void allocate_framebuffer(void* context, uint32_t size, void** framebuffer) {
  (void)context;
  void* fresh = calloc(1, size);
  if (!fresh) return;
  free(host.framebuffer);
  host.framebuffer = *framebuffer = fresh;
}

static void set_framebuffer_format(void* context, const sZUVO_RMQ_FRAMEBUFFER_FORMAT* format) {
  (void)context;
  host.width = format->width;
  host.height = format->height;
  host.pixels_per_line = format->bytes_per_line / 4;
}

/* The pixels from left to right and top to bottom, both exclusive, are new. A host with a window
 * copies them out before updateDone returns. */
static void update(sZUVO_RMQ_PLUGIN_CTXT* plugin, int32_t left, int32_t top, int32_t right,
                   int32_t bottom) {
  (void)plugin, (void)left, (void)top, (void)right, (void)bottom;
}

static void update_done(sZUVO_RMQ_PLUGIN_CTXT* plugin) {
  (void)plugin;
  ++host.updates;
}

static int save_picture(const char* path) {
  FILE* file = fopen(path, "wb");
  if (!file) return 0;
  fprintf(file, "P6\n%u %u\n255\n", host.width, host.height);
  for (uint32_t y = 0; y < host.height; ++y) {
    for (uint32_t x = 0; x < host.width; ++x) {
      const uint32_t pixel =
          host.framebuffer[(size_t)y * host.pixels_per_line + x]; /* 0x__RRGGBB */
      const unsigned char rgb[3] = {pixel >> 16 & 0xFF, pixel >> 8 & 0xFF, pixel & 0xFF};
      fwrite(rgb, 1, sizeof rgb, file);
    }
  }
  return fclose(file) == 0;
}

typedef void (*init_function)(void);
typedef bool (*construct_function)(const char*, const sZUVO_RMQ_HOST_API*, sZUVO_RMQ_PLUGIN_API**);
typedef int32_t (*exit_function)(void);

int main(int argc, char** argv) {
  char target[512];
  if (argc != 2 || !fgets(target, sizeof target, stdin)) {
    fputs("usage: host PICTURE.ppm < TARGET\n", stderr);
    return 2;
  }
  target[strcspn(target, "\n")] = '\0'; /* host:port;tag, kept off the command line */

  void* library = dlopen(ZARKO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) return fprintf(stderr, "%s\n", dlerror()), 1;
  const init_function init = (init_function)dlsym(library, "NebrixRMQPlugin_Init");
  const construct_function construct =
      (construct_function)dlsym(library, "NebrixRMQPlugin_Construct");
  const exit_function exit_plugin = (exit_function)dlsym(library, "NebrixRMQPlugin_Exit");
  if (!init || !construct || !exit_plugin) return fprintf(stderr, "%s\n", dlerror()), 1;

  static const sZUVO_RMQ_HOST_API host_api = {
      .version = ZUVO_RMQ_VERSION,
      .size = sizeof host_api,
      .context = &host,
      .post = post,
      .setConnected = set_connected,
      .allocateFramebuffer = allocate_framebuffer,
      .setFramebufferFormat = set_framebuffer_format,
      .update = update,
      .updateDone = update_done,
  };
  init(); /* starts the event log */
  if (construct(NULL, &host_api, &host.plugin)) {
    host.plugin->DAConnect(host.plugin->context, target);
    while (!host.finished) {
      task* next = take_task(1);
      next->function(host.plugin->context, next->argument);
      free(next);
    }
  }
  exit_plugin(); /* ends any session and closes the log */

  /* What is still queued, Exit has left undone. */
  for (task* left; (left = take_task(0));) free(left);

  const int shown = host.was_connected && host.updates > 0 && save_picture(argv[1]);
  printf("%lu updates of %u by %u pixels\n", host.updates, host.width, host.height);
  free(host.framebuffer);
  dlclose(library);
  return shown ? 0 : 1;
}
