/*
 * Takes each packet through sequence tracking, the sub-session check and the assembler, and hands
 * finished slices to the caller with their size noted for rate control. Tracking turns gaps into
 * repair entries and sends the requests that are due; a timer event does the latter when no
 * packets come. Decoder results come back by slice id, update the rate and lead to
 * acknowledgements. The private helpers that touch this state expect mutex_ to be held already,
 * since the public entry points take it.
 */
#include "imaging/service/receive_service.h"

#include "runtime/util/time.h"
#include "transport/media/frame.h"

namespace zarko::img {
namespace {

constexpr uint32_t retrans_timer_period_ms = 20;

// A longer gap is an outage, which repairs would only prolong.
constexpr int longest_requested_gap = 30;

constexpr uint8_t subsession_mask = 0xF;
constexpr uint8_t stale_subsessions = 2;

// The header is read before desc is moved into the result. The context set on the descriptor
// travels with it, and discard_queued_slices takes the slice id from there.
image_packet read_packet(desc_ptr desc) {
  const auto [seq_num, word0, word1] =
      zuvo_mgmt_zarko_data_protocol_get_media_ctxt(frame_of(*desc));
  desc->set_context(make_media_ctxt(word0, word1));
  return {std::move(desc), seq_num, {word0, word1}};
}

}  // namespace

receive_service::receive_service(img_transport& transport, event_queue& events)
    : transport_{transport} {
  const auto expired = [this, &events] {
    // The callback takes no lock and only posts. The flag allows one unhandled expiry at a time,
    // so a slow consumer does not pile them up.
    if (!retrans_timer_posted_.exchange(true)) events.post({EVENT_RETRANS_TIMER_EXPIRY});
  };
  retrans_timer_ = zuvo_rtos_timer_create({.name = "img_pkt_retrans",
                                           .callback = expired,
                                           .initial_ms = retrans_timer_period_ms,
                                           .reschedule_ms = retrans_timer_period_ms});
}

// ---- Control

void receive_service::zuvo_mgmt_img_zarko_service_reset() {
  const std::scoped_lock lock{mutex_};
  enabled_ = false;
  subsession_ = 0;
  // One before 0, so that packet 0 is at distance 1 and shows no gap.
  newest_seq_num_ = 0xFFFF;
  previous_packet_ = {};
  slots_.reset();
  assembler_.reset();
  // retrans_timer_running_ is not reset with this, because it follows the actual timer; the next
  // send_due_requests finds the new list empty and stops it.
  repair_ = {};
  losses_ = {};
  rate_ = {};
}

void receive_service::zuvo_mgmt_img_zarko_service_enable() {
  ZUVO_LOG_DETAIL(MGMT_IMG, "zuvo_mgmt_img_zarko_service_enable called!");
  const std::scoped_lock lock{mutex_};
  enabled_ = true;
}

void receive_service::zuvo_mgmt_img_zarko_service_disable() {
  ZUVO_LOG_DETAIL(MGMT_IMG, "zuvo_mgmt_img_zarko_service_disable called!");
  const std::scoped_lock lock{mutex_};
  // Sequence, repair and rate state stay as they are, so tracking goes on while the service is
  // disabled.
  enabled_ = false;
  assembler_.drop_chains();
  slots_.clear_states();
  statistics_ = {};
}

void receive_service::zuvo_mgmt_img_zarko_service_set_subsession(uint8_t subsession) {
  const std::scoped_lock lock{mutex_};
  subsession_ = subsession;
}

void receive_service::mgmt_img_pkt_retrans_enable() {
  const std::scoped_lock lock{mutex_};
  // repair_enabled_ starts out true, so even a first call can come through here; the limits are
  // set on either path.
  if (std::exchange(repair_enabled_, true)) {
    ZUVO_LOG_DETAIL(
        MGMT_IMG,
        "mgmt_img_pkt_retrans_enable: Client retransmit feature is already enabled. Doing nothing...");
  }
  assembler_.set_limits(limits_with_repair);
}

void receive_service::mgmt_img_pkt_retrans_disable() {
  const std::scoped_lock lock{mutex_};
  if (!std::exchange(repair_enabled_, false)) {
    ZUVO_LOG_ERROR(
        MGMT_IMG, ZUVO_ERR_NOT_READY,
        "mgmt_img_pkt_retrans_disable: Client retransmit feature is already disabled. Doing nothing...");
  }
  assembler_.set_limits(limits_without_repair);
}

void receive_service::allow_requests(bool allowed) {
  const std::scoped_lock lock{mutex_};
  requests_allowed_ = allowed;
}

sZUVO_MGMT_IMG_STATS receive_service::statistics() const {
  const std::scoped_lock lock{mutex_};
  return statistics_;
}

// ---- Packets

eZUVO_ERR receive_service::zuvo_mgmt_img_zarko_service_rx(desc_ptr desc, desc_ptr& slice,
                                                          uint32_t& lost) {
  // A null desc only asks whether a waiting slice can be delivered by now. When a packet is turned
  // away, lost is 0 and slice stays as the caller passed it.
  lost = 0;
  const std::scoped_lock lock{mutex_};
  const uint64_t now_us = zuvo_rtos_clock_get_us();
  assembly_step step{.now_ms = static_cast<uint32_t>(now_us / 1000),
                     .newest_seq_num = newest_seq_num_};

  // A slice that had to wait for an earlier one is always acknowledged.
  bool acknowledge = true;
  if (desc) {
    image_packet packet = read_packet(std::move(desc));
    // The order matters: tracking runs even while disabled, so that enabling later finds no false
    // gap, but a disabled service must not adopt the packet's sub-session.
    if (!track_sequence(packet, step.now_ms) || !enabled_ ||
        !follow_subsession(packet.context.subsession())) {
      return ZUVO_SUCCESS;
    }
    acknowledge = packet.context.asks_for_ack();
    // Tracking may have moved the newest number since step was made.
    step.newest_seq_num = newest_seq_num_;
    assembler_.add(std::move(packet), step);
  } else {
    assembler_.deliver_if_ready(step);
  }

  if (step.slice) {
    // The slot is filled in before the slice leaves, because slice_consumed and
    // handle_slice_response look it up by id.
    slots_[assembler_.last_slice_id()].acknowledge = acknowledge;
    report_new_slice_to_rate_control(*step.slice, now_us);
  }
  slice = std::move(step.slice);
  lost = step.lost_packets;
  return ZUVO_SUCCESS;
}

bool receive_service::track_sequence(const image_packet& packet, uint32_t now_ms) {
  // Counted first, so that entries added by note_gap do not take this packet for one of those they
  // wait for.
  repair_.mgmt_img_pkt_retrans_incr_pkt_cnt();
  const int distance = seq_distance(packet.seq_num, newest_seq_num_);
  // A distance of 3 means two missing packets, so gaps are listed up to a distance of 31.
  if (distance > 1 && distance - 1 <= longest_requested_gap) note_gap(packet, now_ms);
  if (distance < 0 && !note_late_packet(packet, now_ms)) return false;

  send_due_requests(now_ms);
  // Needs the newest number from before this packet, so that moves only afterwards, and a late
  // packet does not move it back.
  losses_.note_packet(packet.seq_num, newest_seq_num_, now_ms);
  if (distance > 0) newest_seq_num_ = packet.seq_num;
  previous_packet_ = packet.context;
  return true;
}

void receive_service::note_gap(const image_packet& packet, uint32_t now_ms) {
  // A guess: losses go to the previous packet's slice unless that packet ended it, and then to
  // this one's. A gap across several slices gets a single id, which is why note_late_packet
  // compares ids.
  const uint8_t likely_slice =
      (previous_packet_.ends_slice() ? packet.context : previous_packet_).slice_id();
  // Wraps with uint16_t: from 65534 to 1 it lists 65535 and 0. The packet must be ahead, or the
  // loop would run through nearly all numbers.
  for (uint16_t missing = newest_seq_num_; ++missing != packet.seq_num;) {
    repair_.mgmt_img_pkt_retrans_add_lost(missing, now_ms);
    repair_.mgmt_img_pkt_retrans_mark_missing_packet(missing, likely_slice, now_ms);
  }
}

// Times the repair and cancels further requests whatever becomes of the packet. It is refused only
// if the slice given up is the one it names itself.
bool receive_service::note_late_packet(const image_packet& packet, uint32_t now_ms) {
  repair_.mgmt_img_pkt_retrans_mark_received_time(packet.seq_num, now_ms);
  repair_.mgmt_img_pkt_retrans_remove(packet.seq_num, now_ms);
  const std::optional dropped = repair_.mgmt_img_pkt_retrans_is_slice_dropped(packet.seq_num);
  if (!dropped) return true;

  const uint8_t slice_id = packet.context.slice_id();
  if (*dropped != slice_id) {
    ZUVO_LOG_DETAIL(
        MGMT_IMG,
        "zarko_service_rx: Re-transmitted Packet(%d) for Slice(0x%02x) was wrongly marked as Slice Dropped: Wrong Slice(0x%02x). Not dropping this packet..",
        packet.seq_num, slice_id, *dropped);
    return true;
  }
  repair_.mgmt_img_pkt_retrans_incr_dropped_retransmitted_pkt_cnt();
  ZUVO_LOG_DETAIL(
      MGMT_IMG,
      "zarko_service_rx: Slice dropped Re-transmitted Packet (%d) for Slice(0x%02x) detected. Dropping this packet...",
      packet.seq_num, slice_id);
  return false;
}

bool receive_service::follow_subsession(uint8_t subsession) {
  // The age is taken modulo 16: with 1 current, a packet from 15 has age 2 and is stale, while one
  // from 2 has age 15 and is followed.
  const int age = (subsession_ - subsession) & subsession_mask;
  if (age > 0 && age <= stale_subsessions) {
    ZUVO_LOG_DETAIL(MGMT_IMG,
                    "(zarko_service) discarding stale pkt from sub_sess=%d (cur_sub_sess=%d)!",
                    subsession, subsession_);
    return false;
  }
  subsession_ = subsession;
  return true;
}

void receive_service::on_retrans_timer() {
  // Cleared before the work, so that an expiry during it posts a new event.
  retrans_timer_posted_ = false;
  const std::scoped_lock lock{mutex_};
  send_due_requests(zuvo_get_tick_ms());
}

// The timer runs only while there is something to ask for.
void receive_service::send_due_requests(uint32_t now_ms) {
  const auto waiting = [this] {
    return repair_.has_lost_packets() && repair_enabled_ && requests_allowed_;
  };
  if (waiting()) {
    for (const auto& request :
         repair_.mgmt_img_pkt_retrans_service_lost_pkt_list(now_ms, smoothed_rtt_ms())) {
      send(request);
    }
  }
  // Asked again because the requests just made may have emptied the list. The timer is touched
  // only on a change, so steady traffic does not keep restarting it.
  if (retrans_timer_running_ == waiting()) return;
  retrans_timer_running_ = !retrans_timer_running_;
  if (retrans_timer_running_) {
    zuvo_rtos_timer_restart(*retrans_timer_, retrans_timer_period_ms);
  } else {
    zuvo_rtos_timer_deactivate(*retrans_timer_);
  }
}

// ---- Slices

// The chain's own 16-bit length wraps near 60 packets, so it is walked.
void receive_service::report_new_slice_to_rate_control(const sZUVO_DESC& slice, uint64_t now_us) {
  const auto bytes = static_cast<uint32_t>(zuvo_desc_get_chain_length(slice));
  // Kept so that slice_consumed takes off what slice_queued added.
  slots_[assembler_.last_slice_id()].bytes = bytes;
  rate_.slice_queued(bytes, now_us);
}

void receive_service::handle_slice_response(const slice_results& results) {
  if (results.empty()) return;
  const uint32_t rtt_ms = smoothed_rtt_ms();
  const std::scoped_lock lock{mutex_};
  if (!enabled_) {
    ZUVO_LOG_DETAIL(MGMT_IMG, "Ignoring %zu slice response(s). Service layer is not active.",
                    results.size());
    return;
  }

  // All results are sampled before the first acknowledgement, so that each one carries a rate
  // based on the whole batch.
  for (const auto& result : results) {
    rate_.sample(result.status == ZUVO_IMG_DECODER_STATUS_OK, slots_[result.slice_id].bytes, rtt_ms,
                 zuvo_rtos_clock_get_us());
  }
  const auto given_up = [this](uint8_t id) { repair_.mgmt_img_pkt_retrans_mark_slice_dropped(id); };
  for (const auto& result : results) {
    if (std::optional ack = slots_.take_result(result, given_up)) {
      ack->rate_capability = rate_.report();
      send(std::move(*ack));
    }
  }
  // An acknowledgement in the loop has already called report(), which leaves no difference to tell
  // of, so this goes out only when none did.
  if (rate_.report_is_due()) send(decoder_capability_apdu{rate_.report()});
}

void receive_service::discard_queued_slices() {
  // slice_consumed takes mutex_ itself, so the loop does not hold it. Without that call rate
  // control would go on counting these slices as backlog.
  while (const desc_ptr slice = receive_slice()) {
    slice_consumed(packet_context{.word1 = media_ctxt_word1(slice->context())}.slice_id());
  }
}

void receive_service::set_slice_callback(std::function<void()> callback) {
  transport_.set_slice_callback(std::move(callback));
}

// May advance the pruning state even when the answer is false, so it is not a mere query.
bool receive_service::force_slice_drop() {
  const std::scoped_lock lock{mutex_};
  return rate_.force_slice_drop(zuvo_rtos_clock_get_us());
}

void receive_service::slice_consumed(uint8_t slice_id) {
  const std::scoped_lock lock{mutex_};
  rate_.slice_consumed(slots_[slice_id].bytes);
}

uint32_t receive_service::slice_byte_count(uint8_t slice_id) {
  const std::scoped_lock lock{mutex_};
  return slots_[slice_id].bytes;
}

}  // namespace zarko::img
