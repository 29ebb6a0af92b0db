// Gathers image packets into slices, and lets the slices go in order.
//
// A run of consecutive packets of one slice is a chain, linked through its descriptors: nothing is
// copied. Chains are kept in the order of their sequence numbers, and two become one when the
// packet between them arrives. The first chain leaves when it is complete and the next in line, or
// when what is missing before it is no longer worth waiting for. There is no timer: time is looked
// at only when a packet arrives.
//
// It takes no lock and reads no clock; the image service does both.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/service/packet_context.h"
#include "imaging/service/received_slices.h"
#include "imaging/statistics.h"
#include "runtime/desc.h"

namespace zarko::img {

struct chain_limits {
  size_t chains;
  uint32_t timeout_ms;
};

inline constexpr chain_limits limits_with_repair{64, 550};
inline constexpr chain_limits limits_without_repair{8, 150};

struct image_packet {
  desc_ptr desc;
  uint16_t seq_num = 0;
  packet_context context;
};

// One call of the receive service: what it knows, and what comes of it.
struct assembly_step {
  uint32_t now_ms = 0;
  uint16_t newest_seq_num = 0;

  desc_ptr slice;  // at most one leaves in a step; it is then slice_assembler::last_slice_id()
  uint32_t lost_packets = 0;
};

class slice_assembler {
 public:
  slice_assembler(received_slices& slots, sZUVO_MGMT_IMG_STATS& statistics);

  void set_limits(chain_limits limits) { limits_ = limits; }
  void drop_chains() { chains_.clear(); }
  // Expects sequence number 0 and slice 0. The limits stay.
  void reset();

  void add(image_packet packet, assembly_step& step);
  // Lets the first chain go if it may, unless the step has its slice already.
  void deliver_if_ready(assembly_step& step);

  uint8_t last_slice_id() const { return last_slice_id_; }

 private:
  struct slice_chain {
    uint8_t subsession;
    uint8_t slice_id;
    uint16_t head_seq;
    uint16_t tail_seq;
    uint16_t head_index;
    uint16_t tail_index;
    bool end_seen;
    uint32_t changed_ms;
    desc_ptr first;
    sZUVO_DESC* last;

    bool complete() const { return end_seen && head_index == 0; }
    bool holds(const slice_chain& single) const;
    bool is_followed_by(const slice_chain& other) const;
    void append(slice_chain other);
  };
  using chain_iterator = std::vector<slice_chain>::iterator;

  bool in_range(const slice_chain& single) const;
  bool is_next(const slice_chain& chain) const;
  bool is_overdue(const slice_chain& chain, const assembly_step& step) const;
  bool descriptors_are_short(packet_context context);

  // False when the chains were flushed instead.
  bool place(slice_chain single, packet_context context, assembly_step& step);
  void extend(chain_iterator chain, slice_chain single);
  void insert(slice_chain single);
  void make_room(assembly_step& step);
  void drop_overdue_chains(const assembly_step& step);

  void advance_past(const slice_chain& chain, assembly_step& step);
  void give_up_first(assembly_step& step);
  void deliver(slice_chain chain, assembly_step& step);
  slice_chain take_first();

  received_slices& slots_;
  sZUVO_MGMT_IMG_STATS& statistics_;
  chain_limits limits_ = limits_with_repair;
  std::vector<slice_chain> chains_;

  // The last slice that left, and its last packet.
  uint8_t last_slice_id_ = 0xFF;
  uint16_t base_seq_ = 0xFFFF;
};

}  // namespace zarko::img
