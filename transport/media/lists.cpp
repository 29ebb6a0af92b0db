// The retransmit, reorder and image packet lists. None holds more than 100 entries, so each is an
// array that is searched and shifted.
#include "transport/media/lists.h"

#include <algorithm>
#include <ranges>

#include "runtime/event_log.h"
#include "transport/media/sequence.h"

namespace zarko {
namespace {

using retrans_entry = sZUVO_ZARKO_DATA_RETRANS_ENTRY;

constexpr uint32_t max_run = 255;

template <typename Entry>
void flush(packet_list<Entry>& list) {
  const std::scoped_lock lock{list.mutex};
  list.entries.clear();
}

template <typename Entry>
desc_ptr remove(packet_list<Entry>& list, typename std::vector<Entry>::iterator entry) {
  desc_ptr packet = std::move(entry->packet);
  list.entries.erase(entry);
  return packet;
}

enum class packet_fate { unknown, missing, arrived };

packet_fate fate_of(uint16_t seq_num, const ack_report& report) {
  const uint16_t after_ack = seq_add(report.ack_num, 1);
  if (seq_in_range(seq_num, report.first_unacked, after_ack)) return packet_fate::arrived;

  const uint32_t offset = seq_distance(after_ack, seq_num);
  uint32_t run_end = 0;
  for (const pkt_run& run : report.runs) {
    run_end += run.missing;
    if (offset < run_end) return packet_fate::missing;
    run_end += run.arrived;
    if (offset < run_end) return packet_fate::arrived;
  }
  return packet_fate::unknown;
}

uint32_t run_length(std::span<const numbered_packet> entries, uint16_t first) {
  uint32_t length = 0;
  while (length < entries.size() && seq_distance(first, entries[length].seq_num) == length)
    ++length;
  return length;
}

pkt_run make_run(uint32_t missing, uint32_t arrived) {
  if (missing > max_run) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_FAILURE,
                   "ERROR: Detected a large packet-run (missing run = %d). Limiting it to %d!",
                   missing, max_run);
  }
  if (arrived > max_run) {
    ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_FAILURE,
                   "ERROR: Detected a large packet-run (arrived run = %d). Limiting it to %d!",
                   arrived, max_run);
  }
  return {static_cast<uint8_t>(std::min(missing, max_run)),
          static_cast<uint8_t>(std::min(arrived, max_run))};
}

}  // namespace

eZUVO_ERR zarko_data_list_retrans_put(retrans_list& list, uint16_t seq_num, desc_ptr packet,
                                      uint32_t now_ms) {
  const std::scoped_lock lock{list.mutex};
  if (list.entries.size() == list.capacity) return ZUVO_ERR_NO_ROOM;
  list.entries.push_back({seq_num, std::move(packet), now_ms});
  return ZUVO_SUCCESS;
}

desc_ptr zarko_data_list_retrans_get_seq_num(retrans_list& list, uint16_t seq_num) {
  const std::scoped_lock lock{list.mutex};
  const auto entry = std::ranges::find(list.entries, seq_num, &retrans_entry::seq_num);
  return entry == list.entries.end() ? nullptr : remove(list, entry);
}

uint32_t zarko_data_list_retrans_size(const retrans_list& list) {
  const std::scoped_lock lock{list.mutex};
  return static_cast<uint32_t>(list.entries.size());
}

void zarko_data_list_retrans_flush(retrans_list& list) { flush(list); }

ack_effect zarko_data_list_retrans_mark_as_received(retrans_list& list, const ack_report& report) {
  ack_effect effect;
  const std::scoped_lock lock{list.mutex};
  for (retrans_entry& entry : list.entries) {
    if (entry.received) continue;
    const packet_fate fate = fate_of(entry.seq_num, report);
    if (fate == packet_fate::arrived) {
      entry.received = effect.marked_received = true;
    } else if (fate == packet_fate::missing && report.asks_for_retransmission &&
               entry.fast_retransmit_eligible) {
      entry.fast_retransmit_eligible = false;
      entry.missing = effect.marked_missing = true;
    }
  }
  return effect;
}

size_t retrans_list_remove_received(retrans_list& list) {
  const std::scoped_lock lock{list.mutex};
  return std::erase_if(list.entries, [](const retrans_entry& entry) { return entry.received; });
}

sZUVO_DESC* retrans_list_rotate(retrans_list& list) {
  const std::scoped_lock lock{list.mutex};
  if (list.entries.empty()) return nullptr;
  std::ranges::rotate(list.entries, list.entries.begin() + 1);
  return list.entries.back().packet.get();
}

sZUVO_DESC* retrans_list_next_due(retrans_list& list, uint32_t now_ms, uint32_t rto_ms) {
  const std::scoped_lock lock{list.mutex};
  for (retrans_entry& entry : list.entries) {
    if (entry.received || !(entry.missing || now_ms - entry.send_time_ms >= rto_ms)) continue;
    entry.missing = entry.fast_retransmit_eligible = false;
    entry.send_time_ms = now_ms;
    return entry.packet.get();
  }
  return nullptr;
}

eZUVO_ERR zarko_data_list_reorder_put(reorder_list& list, uint16_t seq_num, uint16_t expected,
                                      uint16_t window_end, desc_ptr packet) {
  if (!seq_in_range(seq_num, expected, window_end)) {
    ZUVO_LOG_INFO(MGMT_ZARKO_DATA,
                  "list_reorder_put: Discarding datagram %d because it isn't in Rx window (%d:%d)!",
                  seq_num, expected, window_end);
    return ZUVO_SUCCESS;
  }
  const std::scoped_lock lock{list.mutex};
  if (list.entries.size() == list.capacity) return ZUVO_ERR_NO_ROOM;
  const auto place = std::ranges::lower_bound(
      list.entries, seq_distance(expected, seq_num), {},
      [&](const numbered_packet& entry) { return seq_distance(expected, entry.seq_num); });
  if (place == list.entries.end() || place->seq_num != seq_num) {
    list.entries.insert(place, {seq_num, std::move(packet)});
  }
  return ZUVO_SUCCESS;
}

desc_ptr zarko_data_list_reorder_get(reorder_list& list, uint16_t seq_num) {
  const std::scoped_lock lock{list.mutex};
  if (list.entries.empty() || list.entries.front().seq_num != seq_num) return nullptr;
  return remove(list, list.entries.begin());
}

uint32_t reorder_list_run_length(const reorder_list& list, uint16_t seq_num) {
  const std::scoped_lock lock{list.mutex};
  return run_length(list.entries, seq_num);
}

pkt_runs zarko_data_list_reorder_get_pkt_runs(const reorder_list& list, uint16_t ack_num) {
  pkt_runs runs;
  const std::scoped_lock lock{list.mutex};
  uint16_t next = seq_add(ack_num, 1);
  for (std::span rest{list.entries}; !rest.empty() && !runs.full();) {
    const uint16_t first = rest.front().seq_num;
    if (first == ack_num) {
      ZUVO_LOG_ERROR(
          MGMT_ZARKO_DATA, ZUVO_ERR_FAILURE,
          "ERROR: Detected datagram with seq-num == ack-num in the reordering list (seq-num=%u)!",
          first);
      return {};
    }
    const uint32_t arrived = run_length(rest, first);
    runs.add(make_run(seq_distance(next, first), arrived));
    next = seq_add(first, static_cast<int>(arrived));
    rest = rest.subspan(arrived);
  }
  return runs;
}

void zarko_data_list_reorder_flush(reorder_list& list) { flush(list); }

void mgmt_zarko_data_pkt_list_put(img_pkt_list& list, uint16_t seq_num, desc_ptr packet) {
  const std::scoped_lock lock{list.mutex};
  if (list.entries.size() == list.capacity) list.entries.erase(list.entries.begin());
  list.entries.push_back({seq_num, std::move(packet)});
}

sZUVO_DESC* mgmt_zarko_data_pkt_list_get(const img_pkt_list& list, uint16_t seq_num) {
  const std::scoped_lock lock{list.mutex};
  const auto newest_first = std::views::reverse(list.entries);
  const auto entry = std::ranges::find(newest_first, seq_num, &numbered_packet::seq_num);
  return entry == newest_first.end() ? nullptr : entry->packet.get();
}

void mgmt_zarko_data_pkt_list_flush(img_pkt_list& list) { flush(list); }

}  // namespace zarko
