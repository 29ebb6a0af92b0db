// The receive side's loss detector.
#include "transport/media/loss_detector.h"

#include <algorithm>
#include <span>

#include "transport/media/sequence.h"

namespace zarko {
namespace {

// The packets between the two numbers; negative when the second is not the later one.
int gap_between(uint16_t earlier, uint16_t later) {
  return static_cast<int16_t>(seq_distance(seq_add(earlier, 1), later));
}

}  // namespace

uint32_t loss_detector::update_rx_loss(uint16_t seq_num) {
  const int gap = gap_between(last_counted_, seq_num);
  if (gap < 0) return 0;
  if (gap == 0) {
    last_counted_ = seq_num;
    if (consume_run() > 0) sort_ooo_seq();
    return 0;
  }

  out_of_order_[count_++] = seq_num;
  if (count_ < out_of_order_.size()) return 0;

  sort_ooo_seq();
  const uint32_t lost = static_cast<uint32_t>(gap_between(last_counted_, out_of_order_.front()));
  last_counted_ = seq_add(out_of_order_.front(), -1);
  consume_run();
  sort_ooo_seq();
  return lost;
}

// Counts the leading entries that continue the sequence. They stay until the next sort.
size_t loss_detector::consume_run() {
  size_t consumed = 0;
  while (consumed < count_ && gap_between(last_counted_, out_of_order_[consumed]) == 0) {
    last_counted_ = out_of_order_[consumed++];
  }
  return consumed;
}

// Drops the entries that have been counted, and puts the others in order.
void loss_detector::sort_ooo_seq() {
  const auto gap = [this](uint16_t seq_num) { return gap_between(last_counted_, seq_num); };
  const std::span entries{out_of_order_.data(), count_};
  count_ -=
      std::ranges::remove_if(entries, [&](uint16_t seq_num) { return gap(seq_num) < 0; }).size();
  std::ranges::sort(entries.first(count_), {}, gap);
}

}  // namespace zarko
