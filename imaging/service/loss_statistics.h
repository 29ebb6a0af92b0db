// How long the bursts of lost image packets are, and the runs between them; logged once a minute.
// The image service guards it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace zarko::img {

class loss_statistics {
 public:
  void note_packet(uint16_t seq_num, uint16_t newest_before, uint32_t now_ms);

 private:
  // Lengths 1, 2, 3, 4, 5, 6 to 10, and more.
  using histogram = std::array<uint32_t, 7>;

  void log_period(uint32_t period_ms) const;

  histogram run_lengths_{};
  histogram loss_lengths_{};
  uint32_t bursts_ = 0;
  uint32_t run_ = 0;
  std::optional<uint32_t> period_start_ms_;
};

}  // namespace zarko::img
