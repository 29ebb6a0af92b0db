/*
 * Lends out a fixed number of message blocks; a caller that finds none can leave one callback,
 * which runs unlocked so that it may call get().
 */
#include "signalling/tls/block.h"

#include <utility>

namespace zarko {

block_ptr block_pool::get(void (*when_free)()) {
  const std::scoped_lock lock{mutex_};
  if (free_ == 0) {
    if (when_free) when_free_ = when_free;
    return nullptr;
  }
  --free_;
  return block_ptr{new sZUVO_SCDAT_DATA_BUF, releaser{this}};
}

void block_pool::release(sZUVO_SCDAT_DATA_BUF* block) {
  delete block;
  std::unique_lock lock{mutex_};
  ++free_;
  const auto waiter = std::exchange(when_free_, nullptr);
  lock.unlock();
  if (waiter) waiter();
}

}  // namespace zarko
