// Tells loss from reordering on one channel: a gap counts as lost only once eight later packets
// have arrived without filling it. Used on "vgmac_rx" alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarko {

class loss_detector {
 public:
  // Notes an arrival and gives the number of packets that it proves lost.
  uint32_t update_rx_loss(uint16_t seq_num);

 private:
  void sort_ooo_seq();
  size_t consume_run();

  uint16_t last_counted_ = 0;
  std::array<uint16_t, 8> out_of_order_{};
  size_t count_ = 0;
};

}  // namespace zarko
