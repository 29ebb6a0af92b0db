// Selective acknowledgement on the wire. Beyond its acknowledgement number a packet may describe
// what follows that number as runs: so many packets missing, then so many arrived.
//
// A data or application packet has room for one run, in its selective-acknowledgement byte
// (arrived in the high four bits, missing in the low four). A standalone acknowledgement carries
// all runs as its payload, two bytes each, and that byte counts them. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "transport/media/frame.h"

namespace zarko {

struct pkt_run {
  uint8_t missing;
  uint8_t arrived;

  bool operator==(const pkt_run&) const = default;
};

// As many runs as one byte can count the bytes of.
class pkt_runs {
 public:
  bool full() const { return count_ == runs_.size(); }
  void add(pkt_run run) { runs_[count_++] = run; }
  std::span<const pkt_run> all() const { return {runs_.data(), count_}; }

 private:
  std::array<pkt_run, 127> runs_{};
  size_t count_ = 0;
};

// The runs of a received packet. Malformed ones are logged and count as none.
pkt_runs parse_pkt_runs(const media_packet& packet);

// Both give the selective-acknowledgement byte. The second writes that many bytes of payload.
uint8_t encode_piggybacked_run(const pkt_runs& runs, eZUVO_ZARKO_DATA_MEDIA_CHAN media_chan);
uint8_t encode_standalone_runs(const pkt_runs& runs, byte_span payload);

}  // namespace zarko
