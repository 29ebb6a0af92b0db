// Reading and writing selective-acknowledgement runs. selective_ack.h has the two forms.
#include "transport/media/selective_ack.h"

#include <algorithm>

#include "runtime/event_log.h"

namespace zarko {
namespace {

constexpr uint8_t max_nibble = 0xF;

}  // namespace

pkt_runs parse_pkt_runs(const media_packet& packet) {
  pkt_runs runs;
  const uint8_t sack = packet.hdr.selective_ack;
  if (!packet.hdr.has(packet_has_ack) || sack == 0) return runs;

  if (!packet.hdr.is_standalone_ack()) {
    // A byte of 0x32 reads as 2 missing, then 3 arrived.
    runs.add({.missing = static_cast<uint8_t>(sack & max_nibble),
              .arrived = static_cast<uint8_t>(sack >> 4)});
  } else if (sack == packet.payload.size() && sack % 2 == 0) {
    // An even byte is at most 254, which makes 127 runs, exactly what pkt_runs holds; add checks
    // no bound itself. Braces evaluate left to right, so missing is read before arrived.
    for (byte_reader in{packet.payload}; in.left() > 0;) runs.add({in.u8(), in.u8()});
  } else {
    ZUVO_LOG_ERROR(
        MGMT_ZARKO_DATA, ZUVO_ERR_FAILURE,
        "update_received_acks: received an invalid non-piggybacked ACK (num_pkt_runs=%d, payload_size=%d)!",
        sack, static_cast<int>(packet.payload.size()));
  }
  return runs;
}

uint8_t encode_piggybacked_run(const pkt_runs& runs, eZUVO_ZARKO_DATA_MEDIA_CHAN media_chan) {
  if (runs.all().empty()) return 0;
  const pkt_run run = runs.all().front();
  if (run.missing > max_nibble) {
    // Arrivals after a shortened gap would name the wrong packets.
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "Limiting missing-pkt-run to %d on media chan %d (was %d)!",
                    max_nibble, media_chan, run.missing);
    // With 20 missing and 5 arrived this gives 0x0F: 15 missing and no arrivals.
    return max_nibble;
  }
  if (run.arrived > max_nibble) {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "Limiting arrived-pkt-run to %d on media chan %d (was %d)!",
                    max_nibble, media_chan, run.arrived);
  }
  // Cutting arrivals short only understates what came, so the gap stays true: 2 missing and 20
  // arrived become 0xF2.
  return static_cast<uint8_t>(std::min(run.arrived, max_nibble) << 4 | run.missing);
}

uint8_t encode_standalone_runs(const pkt_runs& runs, byte_span payload) {
  byte_writer out{payload};
  for (const pkt_run& run : runs.all()) {
    out.u8(run.missing);
    out.u8(run.arrived);
  }
  // The payload needs two bytes for each run. A full set gives 254, which still fits the byte; no
  // runs give 0, which parse_pkt_runs takes as nothing to report.
  return static_cast<uint8_t>(out.position());
}

}  // namespace zarko
