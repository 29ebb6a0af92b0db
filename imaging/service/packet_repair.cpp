/*
 * Works on two lists that a gap fills together. img_pkt_list_ drives the requests and loses an
 * entry when its packet arrives or its last request is made, while img_pkt_sent_list_ keeps its
 * entry until newer ones push it out. Arrivals advance packets_received_, and the polling call
 * holds that count and the clock against each waiting entry to build requests. A late arrival is
 * timed in the second list and struck from the first. Dropped slices mark their entries in the
 * second, so that a repair coming afterwards can be recognised.
 */
#include "imaging/service/packet_repair.h"

#include <algorithm>
#include <ranges>

#include "runtime/event_log.h"

namespace zarko::img {
namespace {

constexpr size_t list_capacity = 128;
constexpr uint32_t reorder_wait_ms = 50;
constexpr uint16_t reorder_wait_packets = 4;
constexpr uint16_t reorder_reach_packets = 32;
constexpr uint32_t answer_margin_ms = 20;
constexpr uint32_t shortest_repeat_ms = 150;
constexpr uint8_t most_requests = 2;
// Just short of the time for which a slice waits.
constexpr uint32_t repair_deadline_ms = 540;

// Makes room before adding, so the 129th entry pushes out the oldest.
template <typename Entry>
void push_bounded(std::deque<Entry>& list, const Entry& entry) {
  if (list.size() == list_capacity) list.pop_front();
  list.push_back(entry);
}

// Searches from the back because sixteen-bit sequence numbers recur, and a new arrival refers to
// the latest entry. Returns null if the number is not listed.
template <typename List>
auto* find_newest(List& list, uint16_t seq_num) {
  const auto found =
      std::ranges::find(list.rbegin(), list.rend(), seq_num, &List::value_type::seq_num);
  return found == list.rend() ? nullptr : &*found;
}

}  // namespace

// ---- The packets to ask for

void packet_repair::mgmt_img_pkt_retrans_add_lost(uint16_t seq_num, uint32_t now_ms) {
  // The caller has already counted the packet that revealed the gap, so that one is not among the
  // four to wait for.
  push_bounded(img_pkt_list_, {seq_num, packets_received_, 0, now_ms, now_ms + reorder_wait_ms});
}

void packet_repair::mgmt_img_pkt_retrans_remove(uint16_t seq_num, uint32_t now_ms) {
  // A listed packet needs only its removal, which stops further requests. The loop below is for
  // one that was no longer waiting, for instance because its last request had gone out.
  if (std::erase_if(img_pkt_list_, [&](const auto& lost) { return lost.seq_num == seq_num; })) {
    return;
  }
  // The path is delivering late, so those just behind this one may yet come by themselves.
  for (lost_packet& lost : img_pkt_list_) {
    // The unsigned difference keeps entries 0 to 31 numbers ahead, across the wrap too: with
    // seq_num 65530, a lost 3 is 9 ahead and waits anew, while a lost 65529 gives 65535 and is
    // left alone.
    if (static_cast<uint16_t>(lost.seq_num - seq_num) >= reorder_reach_packets) continue;
    lost.packets_received = packets_received_;
    lost.next_request_ms = now_ms + reorder_wait_ms;
  }
}

// Entries are updated as they are collected, oldest first, so a caller that does not send the
// result loses those requests. The result is empty if nothing is due.
std::vector<pkt_retransmit_req_apdu> packet_repair::mgmt_img_pkt_retrans_service_lost_pkt_list(
    uint32_t now_ms, uint32_t rtt_ms) {
  std::vector<pkt_retransmit_req_apdu> requests;
  for (auto lost = img_pkt_list_.begin(); lost != img_pkt_list_.end();) {
    if (!is_due(*lost, now_ms)) {
      ++lost;
      continue;
    }
    if (requests.empty() ||
        requests.back().entries.size() == pkt_retransmit_req_apdu::max_entries) {
      requests.emplace_back();
    }
    // Carries the number of earlier requests, 0 or 1, so it is copied before note_request raises
    // the count.
    requests.back().entries.push_back({lost->seq_num, lost->requests});
    lost = note_request(*lost, now_ms, rtt_ms) ? img_pkt_list_.erase(lost) : lost + 1;
  }
  return requests;
}

// The signed difference survives a wrap of the millisecond clock, and it is strict: a wait of 50
// ms is over at 51. Counting packets can only bring the first request forward; the second waits
// for time alone.
bool packet_repair::is_due(const lost_packet& lost, uint32_t now_ms) const {
  const auto packets_since = static_cast<uint16_t>(packets_received_ - lost.packets_received);
  return static_cast<int32_t>(now_ms - lost.next_request_ms) > 0 ||
         (packets_since >= reorder_wait_packets && lost.requests == 0);
}

bool packet_repair::note_request(lost_packet& lost, uint32_t now_ms, uint32_t rtt_ms) {
  ZUVO_LOG_DETAIL(
      MGMT_IMG,
      "pkt_retrans_timer_expiry: Seq_num (%d) Count %d/%d/%d Current Time (%d) Transmit Timestamp: (%d)",
      lost.seq_num, static_cast<uint16_t>(packets_received_ - lost.packets_received),
      reorder_wait_packets, packets_received_, now_ms, lost.next_request_ms);
  ++lost.requests;
  ++requests_sent_;
  // Allows a full round trip for the answer, but at least 150 ms, which is the wait for round
  // trips up to 130 ms.
  lost.next_request_ms = now_ms + std::max(rtt_ms + answer_margin_ms, shortest_repeat_ms);

  // Judges whether a further request could still be answered. For a gap found at 0 and asked for
  // at 51, a round trip of 200 ms puts the next request at 271, and 271 + 200 is below 540, so the
  // entry stays. With 240 ms it is 311 + 240 = 551, and this request was the last.
  const uint32_t elapsed_ms = lost.next_request_ms - lost.detected_ms;
  if (elapsed_ms + rtt_ms >= repair_deadline_ms || lost.requests == most_requests) {
    ZUVO_LOG_DETAIL(MGMT_IMG,
                    "last retransmit request for packet (%d) cnt (%d) elapsed (%d), time diff (%d)",
                    lost.seq_num, lost.requests, elapsed_ms, now_ms - lost.detected_ms);
    return true;
  }
  ZUVO_LOG_DETAIL(MGMT_IMG,
                  "retransmit request for packet (%d) cnt (%d) elapsed (%d), next time (%d)",
                  lost.seq_num, lost.requests, elapsed_ms, lost.next_request_ms);
  return false;
}

// ---- The packets that went missing

void packet_repair::mgmt_img_pkt_retrans_mark_missing_packet(uint16_t seq_num, uint8_t slice_id,
                                                             uint32_t now_ms) {
  ++packets_missing_;
  ZUVO_LOG_DETAIL(
      MGMT_IMG,
      "mgmt_img_pkt_retrans_mark_missing_packet: num_missing_pkt(%d) num_retranas_req(%d) num_recovered_pkt(%d)",
      packets_missing_, requests_sent_, repairs_received_);
  // The request count as it stood at the loss lets note_repair work out how many earlier requests
  // are still unanswered.
  push_bounded(img_pkt_sent_list_, {seq_num, slice_id, requests_sent_, now_ms});
}

// Counts each late arrival before looking it up, and note_repair relies on its own packet being
// included. A second arrival keeps the first repair time.
void packet_repair::mgmt_img_pkt_retrans_mark_received_time(uint16_t seq_num, uint32_t now_ms) {
  ++repairs_received_;
  missing_packet* const missing = find_newest(img_pkt_sent_list_, seq_num);
  if (!missing) {
    ZUVO_LOG_DETAIL_RC(
        MGMT_IMG, ZUVO_ERR_FAILURE,
        "sent_list_mark_received: Packet(%d) was re-transmitted too late (> %d ms)", seq_num,
        img_pkt_sent_list_.empty() ? 0 : now_ms - img_pkt_sent_list_.front().detected_ms);
  } else if (missing->repaired_ms) {
    ZUVO_LOG_DETAIL(
        MGMT_IMG,
        "sent_list_mark_received: Duplicate Retransmit Packet(%d) detected %d ms after loss detection",
        seq_num, now_ms - missing->detected_ms);
  } else {
    note_repair(*missing, now_ms);
  }
  ZUVO_LOG_DETAIL(MGMT_IMG,
                  "sent_list_mark_received: AVERAGE_RETURN_TIME (%d ms) for retransmitted packets",
                  sent_list_get_avr_return_time());
}

void packet_repair::note_repair(missing_packet& missing, uint32_t now_ms) {
  missing.repaired_ms = now_ms;
  ZUVO_LOG_DETAIL(
      MGMT_IMG,
      "sent_list_mark_received: Packet (%d) belonging to slice (0x%02x) was re-transmitted in %d ms",
      missing.seq_num, missing.slice_id, now_ms - missing.detected_ms);

  // Requests made before this packet went missing, less the late arrivals so far: 5 and 3 leave 2.
  // The subtraction is done in int, so more arrivals than requests give a negative number and end
  // here.
  const int unanswered = missing.requests_sent - repairs_received_;
  if (unanswered <= lost_despite_request_) return;
  ZUVO_LOG_DETAIL(
      MGMT_IMG,
      "sent_list_mark_received: %d previous requested packets did not arrive before this packet(%d). Total (%d) Lost even with retransmit",
      unanswered - lost_despite_request_, missing.seq_num, unanswered);
  lost_despite_request_ = static_cast<uint16_t>(unanswered);
}

// Averages the repaired entries still listed, and gives 0 when there are none.
uint32_t packet_repair::sent_list_get_avr_return_time() const {
  uint32_t total_ms = 0;
  uint32_t count = 0;
  for (const missing_packet& missing : img_pkt_sent_list_) {
    if (!missing.repaired_ms) continue;
    total_ms += *missing.repaired_ms - missing.detected_ms;
    ++count;
  }
  return count > 0 ? total_ms / count : 0;
}

// Marks repaired entries as well as open ones. A slice without listed losses changes nothing.
void packet_repair::mgmt_img_pkt_retrans_mark_slice_dropped(uint8_t slice_id) {
  uint32_t marked = 0;
  for (missing_packet& missing : img_pkt_sent_list_) {
    if (missing.slice_id != slice_id) continue;
    missing.slice_dropped = true;
    ++marked;
    ++marked_dropped_;
    ZUVO_LOG_DETAIL(
        MGMT_IMG,
        "sent_list_mark_slice_dropped: Packet (%d) belonging to slice (0x%02x) is marked as slice dropped. So far, (%d) such packets but only (%d) packets are actually dropped...",
        missing.seq_num, slice_id, marked_dropped_, repairs_dropped_);
    if (!missing.repaired_ms) continue;
    ++marked_after_repair_;
    ZUVO_LOG_ERROR(
        MGMT_IMG, ZUVO_SUCCESS,
        "sent_list_mark_slice_dropped: Packet (%d) was received and was inserted to a chain being dropped or to another chain belonging to the same dropped slice (0x%02x). (%d) cases so far...",
        missing.seq_num, slice_id, marked_after_repair_);
  }
  if (marked == 0) return;
  ZUVO_LOG_DETAIL(
      MGMT_IMG,
      "sent_list_mark_slice_dropped: Total (%d) packets belonging to slice (0x%02x) are marked as slice dropped",
      marked, slice_id);
}

// The slice returned is the guess made when the gap was found, so the caller has to compare it
// with the packet's own id before dropping anything.
std::optional<uint8_t> packet_repair::mgmt_img_pkt_retrans_is_slice_dropped(
    uint16_t seq_num) const {
  const missing_packet* const missing = find_newest(img_pkt_sent_list_, seq_num);
  if (!missing || !missing->slice_dropped) return std::nullopt;
  return missing->slice_id;
}

}  // namespace zarko::img
