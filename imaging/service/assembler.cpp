// An arriving packet is made a chain of one, so that appending, prepending and merging are all the
// same step: joining a chain to the one that follows it.
#include "imaging/service/assembler.h"

#include <algorithm>

#include "runtime/event_log.h"

namespace zarko::img {
namespace {

constexpr size_t chain_table_size = limits_with_repair.chains;

// The server keeps this many packets for repair, so an older hole will stay one.
constexpr int repair_window_packets = 100;

// What the transport's receive path needs to keep going.
constexpr uint32_t descriptor_watermark = 80;

}  // namespace

// ---- Chains

bool slice_assembler::slice_chain::holds(const slice_chain& single) const {
  return static_cast<uint16_t>(single.head_seq - head_seq) <=
             static_cast<uint16_t>(tail_seq - head_seq) &&
         single.head_index >= head_index && single.head_index <= tail_index;
}

bool slice_assembler::slice_chain::is_followed_by(const slice_chain& other) const {
  return other.slice_id == slice_id && seq_distance(other.head_seq, tail_seq) == 1 &&
         other.head_index == tail_index + 1;
}

void slice_assembler::slice_chain::append(slice_chain other) {
  first->chain_length = static_cast<uint16_t>(first->chain_length + other.first->chain_length);
  desc_append(*last, std::move(other.first));
  last = other.last;
  tail_seq = other.tail_seq;
  tail_index = other.tail_index;
  end_seen = other.end_seen;
}

// ---- Arriving

slice_assembler::slice_assembler(received_slices& slots, sZUVO_MGMT_IMG_STATS& statistics)
    : slots_{slots}, statistics_{statistics} {
  chains_.reserve(chain_table_size);
}

void slice_assembler::reset() {
  chains_.clear();
  last_slice_id_ = 0xFF;
  base_seq_ = 0xFFFF;
}

void slice_assembler::add(image_packet packet, assembly_step& step) {
  const packet_context context = packet.context;
  sZUVO_DESC* const desc = packet.desc.get();
  slice_chain single{.subsession = context.subsession(),
                     .slice_id = context.slice_id(),
                     .head_seq = packet.seq_num,
                     .tail_seq = packet.seq_num,
                     .head_index = context.index(),
                     .tail_index = context.index(),
                     .end_seen = context.ends_slice(),
                     .changed_ms = step.now_ms,
                     .first = std::move(packet.desc),
                     .last = &desc_last(*desc)};

  if (in_range(single)) {
    const bool before_a_full_table = chains_.size() == chain_table_size &&
                                     seq_distance(single.head_seq, chains_.front().head_seq) <= 0;
    if (!before_a_full_table) {
      if (!place(std::move(single), context, step)) return;
    } else if (single.complete() && is_next(single)) {
      slots_[single.slice_id].subsession = single.subsession;
      deliver(std::move(single), step);
      return;
    }
  }
  drop_overdue_chains(step);
  deliver_if_ready(step);
}

bool slice_assembler::in_range(const slice_chain& single) const {
  if (seq_distance(single.head_seq, base_seq_) <= 0) {
    ZUVO_LOG_DETAIL(MGMT_IMG, "Dropping seq_id: 0x%04x, zarko_seq out of range base seq_id: 0x%04x",
                    single.head_seq, base_seq_);
    return false;
  }
  if (slice_distance(single.slice_id, last_slice_id_) <= 0) {
    ZUVO_LOG_DETAIL(MGMT_IMG, "Dropping seq_id: 0x%02x, seq_id out of range base seq_id: 0x%02x",
                    single.slice_id, last_slice_id_);
    return false;
  }
  if (single.head_index > last_packet_index) {
    ZUVO_LOG_DETAIL(MGMT_IMG, "Dropping seq_id: 0x%02x, pkt_id 0x%04x out of range",
                    single.slice_id, single.head_index);
    return false;
  }
  return true;
}

bool slice_assembler::place(slice_chain single, packet_context context, assembly_step& step) {
  const auto chain = std::ranges::find_if(chains_, [&](const slice_chain& other) {
    return other.subsession == single.subsession && other.slice_id == single.slice_id &&
           (other.holds(single) || other.is_followed_by(single) || single.is_followed_by(other));
  });
  if (chain != chains_.end() && chain->holds(single)) {
    ZUVO_LOG_DETAIL(
        MGMT_IMG,
        "Duplicate in Chain: (seq_id: 0x%02x pkt_id: 0x%02x) chain seq_id: 0x%02x head: 0x%02x tail 0x%02x",
        single.slice_id, single.head_index, chain->slice_id, chain->head_index, chain->tail_index);
    return true;
  }

  slots_[single.slice_id].subsession = single.subsession;
  if (descriptors_are_short(context)) {
    while (!chains_.empty()) give_up_first(step);
    ++step.lost_packets;
    return false;
  }

  if (chain != chains_.end()) {
    extend(chain, std::move(single));
  } else {
    if (chains_.size() >= limits_.chains) make_room(step);
    insert(std::move(single));
  }
  return true;
}

bool slice_assembler::descriptors_are_short(packet_context context) {
  const uint32_t free = zuvo_desc_free_count_get_nolock(ZUVO_DESC_TYPE_LARGE);
  statistics_.lowest_free_descriptors = std::min(statistics_.lowest_free_descriptors, free);
  if (free >= descriptor_watermark) return false;

  ZUVO_LOG_INFO(MGMT_IMG, "(zarko_service): Running low on descriptors. sc %3zu free %3d",
                chains_.size(), free);
  ZUVO_LOG_INFO(MGMT_IMG, "(zarko_service): ctxt low: 0x%08x high 0x%08x", context.word0,
                context.word1);
  ++statistics_.low_descriptor_events;
  return true;
}

void slice_assembler::extend(chain_iterator chain, slice_chain single) {
  const auto position = chain - chains_.begin();
  if (single.is_followed_by(*chain)) {
    ZUVO_LOG_DETAIL(MGMT_IMG, "Head insert chain %td , seq: 0x%02x", position, chain->slice_id);
    single.append(std::move(*chain));
    *chain = std::move(single);
  } else {
    chain->changed_ms = single.changed_ms;
    chain->append(std::move(single));
    const auto next = chain + 1;
    if (!chain->end_seen && next != chains_.end() && chain->is_followed_by(*next)) {
      ZUVO_LOG_DETAIL(MGMT_IMG, "Merge chain %td with prev, seq: 0x%02x, head: 0x%04x tail: 0x%04x",
                      position + 1, next->slice_id, next->head_seq, next->tail_seq);
      chain->append(std::move(*next));
      chains_.erase(next);
    }
  }
  statistics_.largest_slice_packets = std::max<uint32_t>(statistics_.largest_slice_packets,
                                                         chain->tail_index - chain->head_index + 1);
}

void slice_assembler::insert(slice_chain single) {
  slots_[single.slice_id].state = slice_state::empty;
  size_t position = chains_.size();
  for (; position > 0; --position) {
    const slice_chain& previous = chains_[position - 1];
    const int distance = seq_distance(single.head_seq, previous.head_seq);
    if (distance >= 0) break;
    ZUVO_LOG_DETAIL(MGMT_IMG, "Reorder chain %zu with prev, seq: 0x%02x, prev_seq: 0x%02x, diff %d",
                    position, single.slice_id, previous.slice_id, distance);
  }
  chains_.insert(chains_.begin() + static_cast<ptrdiff_t>(position), std::move(single));
}

void slice_assembler::make_room(assembly_step& step) {
  if (chains_.front().complete()) {
    deliver(take_first(), step);
    return;
  }
  do {
    give_up_first(step);
  } while (!chains_.empty() && chains_.front().slice_id == last_slice_id_);
}

// ---- Leaving

bool slice_assembler::is_next(const slice_chain& chain) const {
  return slice_distance(chain.slice_id, last_slice_id_) == 1 &&
         seq_distance(chain.head_seq, base_seq_) == 1;
}

bool slice_assembler::is_overdue(const slice_chain& chain, const assembly_step& step) const {
  return step.now_ms - chain.changed_ms >= limits_.timeout_ms ||
         seq_distance(step.newest_seq_num, chain.tail_seq) > repair_window_packets;
}

// The slice after these is still not the next in line, and has its own time to wait.
void slice_assembler::drop_overdue_chains(const assembly_step& step) {
  const auto end = std::ranges::find_if(chains_, [&](const slice_chain& chain) {
    return chain.complete() || !is_overdue(chain, step);
  });
  if (end == chains_.begin()) return;

  const slice_chain& first = chains_.front();
  const slice_chain& last = *(end - 1);
  ZUVO_LOG_DETAIL(
      MGMT_IMG,
      "Timed out - %td chains (slice id 0x%02x to 0x%02x, zarko id %d to %d) now_ms=%d last_update_ms=%d tail age = %d",
      end - chains_.begin(), first.slice_id, last.slice_id, first.head_seq, last.tail_seq,
      step.now_ms, first.changed_ms, seq_distance(step.newest_seq_num, first.tail_seq));
  chains_.erase(chains_.begin(), end);
}

void slice_assembler::deliver_if_ready(assembly_step& step) {
  if (step.slice || chains_.empty()) return;
  const slice_chain& first = chains_.front();
  if (first.complete() && (is_next(first) || is_overdue(first, step))) deliver(take_first(), step);
}

void slice_assembler::advance_past(const slice_chain& chain, assembly_step& step) {
  step.lost_packets += static_cast<uint16_t>(chain.head_seq - base_seq_ - 1);
  base_seq_ = chain.tail_seq;
  last_slice_id_ = chain.slice_id;
}

void slice_assembler::give_up_first(assembly_step& step) {
  const slice_chain chain = take_first();
  advance_past(chain, step);
  slots_[chain.slice_id].state = slice_state::empty;
}

void slice_assembler::deliver(slice_chain chain, assembly_step& step) {
  advance_past(chain, step);
  slots_[chain.slice_id].state = slice_state::in_flight;
  // The first packet's context stands for the whole slice in the channel's queue.
  chain.first->user_word |= packet_context::end_of_slice_bit;
  step.slice = std::move(chain.first);
}

slice_assembler::slice_chain slice_assembler::take_first() {
  slice_chain chain = std::move(chains_.front());
  chains_.erase(chains_.begin());
  return chain;
}

}  // namespace zarko::img
