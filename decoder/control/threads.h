// The decoder threads. Each sleeps on its own bit of one event group until "mgmt_img" gives it a
// slice. They never exit.
#pragma once

#include <cstdint>
#include <functional>

namespace zarko {

// Registers as many as it takes to have this number, so it must come before zuvo_rtos_open unless
// they all exist already.
void decoder_threads_init(uint32_t thread_count);

// The thread has finished its previous job, or is about to.
void decoder_thread_run(uint32_t thread_index, std::function<void()> job);

}  // namespace zarko
