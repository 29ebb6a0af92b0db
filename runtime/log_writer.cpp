#include "runtime/log_writer.h"

#include <cstdio>
#include <utility>

#include "runtime/rtos/thread.h"

namespace zarko {
namespace {

constexpr std::string_view line_end = "\r\n";
constexpr uint32_t writer_priority = 15;

}  // namespace

void log_writer::open(platform::append_file file) {
  close();
  std::unique_lock lock{mutex_};
  file_ = std::move(file);
  accepting_ = true;
  if (std::exchange(started_, true)) return;
  lock.unlock();
  start_service_thread(
      {.name = "event_log", .priority = writer_priority, .entry = [this] { run(); }});
}

void log_writer::close() {
  std::unique_lock lock{mutex_};
  accepting_ = false;
  went_idle_.wait(lock, [this] { return pending_ == 0 && !writing_; });
  platform::append_file file = std::move(file_);
  lock.unlock();
  if (file.is_open()) file.flush();
}

void log_writer::put(std::string_view line) {
  const std::scoped_lock lock{mutex_};
  if (!accepting_) return;
  slot& next = open_slot();
  ++next.lines;
  next.length = static_cast<uint32_t>(line.copy(next.text.data(), next.text.size()));
  if (pending_ < most_pending && ++pending_ == 1) has_work_.notify_one();
}

void log_writer::take_batch(std::string& batch) {
  if (open_slot().lines > 0) ++pending_;  // what overflowed takes its turn now that there is room
  batch.clear();
  while (pending_ > 0 && batch.size() + longest_line + line_end.size() <= batch_size) {
    slot& oldest = ring_[oldest_];
    if (oldest.lines > 1) {
      oldest.length =
          std::snprintf(oldest.text.data(), oldest.text.size(),
                        "Event logger dropped %2d log messages.", static_cast<int>(oldest.lines));
    }
    batch.append(oldest.text.data(), oldest.length).append(line_end);
    oldest.lines = 0;
    oldest_ = (oldest_ + 1) % slot_count;
    --pending_;
  }
}

void log_writer::run() {
  std::string batch;
  batch.reserve(batch_size);
  std::unique_lock lock{mutex_};
  for (;;) {
    has_work_.wait(lock, [this] { return pending_ > 0; });
    take_batch(batch);
    writing_ = true;
    lock.unlock();
    file_.write(batch);  // a failure loses these lines only
    lock.lock();
    writing_ = false;
    went_idle_.notify_all();
  }
}

}  // namespace zarko
