// The decoder threads. They sleep until "mgmt_img" queues a slice, and take the queued slices in
// their order, each as soon as it is free. They never exit.
#pragma once

#include <cstdint>
#include <functional>

#include "decoder/records.h"

namespace zarko {

// For each thread, a slice may wait in the queue beside the one that the thread decodes.
inline constexpr uint32_t decoder_jobs_per_thread = 2;
inline constexpr uint32_t max_decoder_jobs = ZUVO_IMG_DECODER_MAX_THREADS * decoder_jobs_per_thread;

// Has this number of threads serve the queue, and registers as many as that takes, so it must come
// before zuvo_rtos_open unless they all exist already. The others idle.
void decoder_threads_init(uint32_t thread_count);

// Queues the job behind the others; there are fewer than max_decoder_jobs on the threads.
void decoder_thread_run(std::function<void()> job);

// Runs work(0) to work(parts - 1), the first on the calling thread and the others on decoder
// threads, and returns when all are done. Only while no job is on the threads, so that they take
// these at once; parts is at most the number of threads.
void decoder_threads_share(uint32_t parts, const std::function<void(uint32_t part)>& work);

}  // namespace zarko
