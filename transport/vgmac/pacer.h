// Pacing by two token buckets, refilled by the millisecond. The smaller bucket bounds bursts, the
// larger the average. Each payment also brings them within the depth at the rates it is given, so
// that a lower rate holds at once, and not only from the next millisecond on. It knows no clock and
// no lock: the sender brings both.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zarko {

struct alignas(8) pacing_rates {  // aligned, so that both change in one atomic store
  uint32_t burst = 0;             // both in bytes per millisecond
  uint32_t average = 0;
};

class pacer {
 public:
  explicit pacer(uint64_t now_ms = 0) : last_refill_ms_{now_ms} {}

  // Pays for `bytes` and gives 0, or gives the milliseconds until that will be possible.
  uint32_t pay(uint32_t bytes, pacing_rates rates, uint64_t now_ms) {
    if (rates.burst == 0 || rates.average == 0) return 0;
    const uint64_t elapsed = now_ms > last_refill_ms_ ? now_ms - last_refill_ms_ : 0;
    burst_.refill(rates.burst, elapsed, bytes);
    average_.refill(rates.average, elapsed, bytes);
    last_refill_ms_ = std::max(last_refill_ms_, now_ms);
    const uint32_t wait =
        std::max(burst_.wait_for(bytes, rates.burst), average_.wait_for(bytes, rates.average));
    if (wait == 0) {
      burst_.budget -= bytes;
      average_.budget -= bytes;
    }
    return wait;
  }

 private:
  struct bucket {
    uint64_t depth_ms;
    uint64_t budget = 0;

    // However low the rate, the bucket is deep enough for the packet at hand.
    void refill(uint64_t rate, uint64_t elapsed_ms, uint64_t bytes) {
      budget = std::min(budget + rate * elapsed_ms, std::max(rate * depth_ms, bytes));
    }
    uint32_t wait_for(uint64_t bytes, uint64_t rate) const {
      return budget >= bytes ? 0 : static_cast<uint32_t>((bytes - budget + rate - 1) / rate);
    }
  };

  bucket burst_{.depth_ms = 20};
  bucket average_{.depth_ms = 60};
  uint64_t last_refill_ms_;
};

}  // namespace zarko
