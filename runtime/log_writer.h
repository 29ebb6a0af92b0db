// Takes finished log lines to the file on a thread of its own, so that nobody waits for the disk.
//
// Lines wait in a ring. When the file cannot keep up and the ring is full, further lines collapse
// into one notice that counts them, in the place where they would have stood.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace zarko {

class log_writer {
 public:
  static constexpr size_t longest_line = 510;  // without its line end

  // Closes the present file first. The writer must live as long as the process from then on.
  void open(platform::append_file file);

  // Writes every waiting line first. Lines put after this are ignored.
  void close();

  void put(std::string_view line);

 private:
  static constexpr size_t slot_count = 500;
  static constexpr size_t most_pending = 498;
  static constexpr size_t batch_size = 8192;

  struct slot {
    uint32_t lines = 0;  // more than one: all were dropped
    uint32_t length = 0;
    std::array<char, longest_line> text;
  };

  slot& open_slot() { return ring_[(oldest_ + pending_) % slot_count]; }
  void take_batch(std::string& batch);
  [[noreturn]] void run();

  std::mutex mutex_;
  std::condition_variable has_work_;
  std::condition_variable went_idle_;
  platform::append_file file_;  // used without the mutex while writing_
  bool started_ = false;
  bool accepting_ = false;
  bool writing_ = false;
  std::array<slot, slot_count> ring_;
  size_t oldest_ = 0;
  size_t pending_ = 0;
};

}  // namespace zarko
