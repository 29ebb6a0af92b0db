/*
 * Stamps a slice id into each outgoing packet, keeps a record of each finished slice, and turns
 * acknowledgements into outcomes for the encoder. A slice gathers in open_slice_ until its last
 * packet, when close_slice() files it in slots_ under next_slice_id_. The ids still awaited run
 * from last_acknowledged_ + 1 up to, but not including, next_slice_id_, modulo 256; take_ack()
 * moves the lower end and close_slice() the upper. The public operations take the mutex, and the
 * private helpers count on it being held.
 */
#include "imaging/service/transmit_service.h"

#include "runtime/fatal.h"
#include "transport/media/frame.h"

namespace zarko::img {
namespace {

// Counted from the last slice sent, while any is unacknowledged: first the encoder is told, and in
// the end the exchange starts over.
constexpr uint32_t keepalive_ticks = zuvo_vtimer_time_to_ticks({.seconds = 2});
constexpr uint32_t tx_timeout_ticks = zuvo_vtimer_time_to_ticks({.seconds = 30});

// The timer only posts its code to the queue; whoever reads the queue does the work. The callback
// holds a reference to the queue, which must therefore outlive the timer.
vtimer_ptr create_timer(const char* name, event_queue& events, eZUVO_MGMT_IMG_MSG_EVENT code) {
  vtimer_ptr timer;
  const eZUVO_ERR status =
      zuvo_vtimer_create(timer, {name, [&events, code] { events.put_or_log({code}); }});
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_ERROR(MGMT_IMG, status, "(zarko_service): Failed to create imaging timer!");
    ZUVO_FATAL();
  }
  return timer;
}

// A slot still in flight gives DROPPED. take_ack() relies on this for slices that an
// acknowledgement passes over, and the search by sequence number for the slice that it finds.
eZUVO_IMG_DECODER_STATUS result_of(slice_state state) {
  switch (state) {
    case slice_state::empty: return slice_status_unknown;
    case slice_state::decoded: return ZUVO_IMG_DECODER_STATUS_OK;
    case slice_state::lost:
    case slice_state::in_flight: return ZUVO_IMG_DECODER_STATUS_DROPPED;
    case slice_state::bad_reference: return ZUVO_IMG_DECODER_STATUS_BAD_REF;
    case slice_state::cache_miss: return ZUVO_IMG_DECODER_STATUS_CACHE_MISS;
    default: return ZUVO_IMG_DECODER_STATUS_BAD_DECODE;
  }
}

}  // namespace

transmit_service::transmit_service(soft_img_hooks& hooks, event_queue& events)
    : hooks_{hooks},
      tx_timer_{create_timer("imaging_tx_timer", events, EVENT_TX_TIMER_EXPIRY)},
      keepalive_timer_{
          create_timer("imaging_keepalive_timer", events, EVENT_KEEPALIVE_TIMER_EXPIRY)} {}

// ---- Control

void transmit_service::zuvo_mgmt_img_zarko_service_reset() {
  const std::scoped_lock lock{mutex_};
  enabled_ = false;
  // Only a reset drops a half-sent slice. Enabling and disabling leave it open, and its later
  // packets go on under the same id.
  open_slice_.reset();
  // Must come before forget_slices(), which works out last_acknowledged_ from it: 0 - 1 wraps to
  // 255.
  next_slice_id_ = 0;
  forget_slices();
}

void transmit_service::zuvo_mgmt_img_zarko_service_enable() {
  ZUVO_LOG_DETAIL(MGMT_IMG, "zuvo_mgmt_img_zarko_service_enable called!");
  const std::scoped_lock lock{mutex_};
  enabled_ = true;
  forget_slices();
}

void transmit_service::zuvo_mgmt_img_zarko_service_disable() {
  ZUVO_LOG_DETAIL(MGMT_IMG, "zuvo_mgmt_img_zarko_service_disable called!");
  const std::scoped_lock lock{mutex_};
  enabled_ = false;
  forget_slices();
}

// Leaves no id awaited, so is_unacknowledged() turns down a late acknowledgement of a forgotten
// slice. The numbering goes on from where it was.
void transmit_service::forget_slices() {
  stop_timers();
  slots_ = {};
  last_acknowledged_ = next_slice_id_ - 1;
}

void transmit_service::stop_timers() {
  zuvo_vtimer_deactivate(*tx_timer_);
  zuvo_vtimer_deactivate(*keepalive_timer_);
}

// ---- Packets

eZUVO_ERR transmit_service::zuvo_mgmt_img_zarko_service_tx(desc_ptr& packet) {
  const frame_span frame = frame_of(*packet);
  const auto [seq_num, word0, word1] = zuvo_mgmt_zarko_data_protocol_get_media_ctxt(frame);
  const packet_context context{word0, word1};
  // Stays ahead of the lock, because the mutex is not to be held while the encoder's hook runs.
  hooks_.soft_img_encoder_tx_slice(context.display());

  const std::scoped_lock lock{mutex_};
  // A packet with index 0 starts a slice. If one is still open, its last packet did not come this
  // way, so it is closed here and the new slice gets an id of its own.
  if (open_slice_ && context.index() == 0) {
    ZUVO_LOG_INFO(MGMT_IMG,
                  "(zarko_service): Lost errored eos packet! cur seq_id 0x%x lseq id 0x%x ",
                  next_slice_id_, last_acknowledged_);
    ZUVO_LOG_INFO(MGMT_IMG, "media low 0x%08x, media high 0x%08x)", word0, word1);
    ZUVO_LOG_INFO(MGMT_IMG, "(zarko_service): closing previous slice! 0x%x", next_slice_id_);
    close_slice();
  }
  if (open_slice_) {
    check_continues(context);
  } else {
    open_slice_ = {.state = slice_state::in_flight, .first_seq_num = seq_num};
  }
  open_slice_->context = context;
  ++open_slice_->packets;

  // Stamped before close_slice() raises next_slice_id_; the other way round, a slice's last packet
  // would carry the next slice's id.
  const packet_context stamped = context.stamped(next_slice_id_);
  zuvo_mgmt_zarko_data_protocol_set_media_ctxt(frame, stamped.word0, stamped.word1);
  if (context.ends_slice()) close_slice();
  return ZUVO_SUCCESS;
}

// Only logs a break in the sequence; the packet still joins the open slice and is sent.
void transmit_service::check_continues(packet_context context) const {
  const packet_context last = open_slice_->context;
  if (context.index() == last.index() + 1 && context.fsp() == last.fsp() &&
      context.display() == last.display() && context.flight() == last.flight()) {
    return;
  }
  ZUVO_LOG_INFO(
      MGMT_IMG,
      "(zarko_service): Bad incr. last %3d packet %3d fsp %3d disp %3d flight. Cur %3d packet %3d fsp %3d disp %3d flight",
      last.index(), last.fsp(), last.display(), last.flight(), context.index(), context.fsp(),
      context.display(), context.flight());
}

void transmit_service::close_slice() {
  sent_slice& slot = slots_[next_slice_id_];
  if (slot.state != slice_state::empty) {
    ZUVO_LOG_INFO(MGMT_IMG, "(zarko_service): seq ID state not cleared! 0x%x is %d.",
                  next_slice_id_, static_cast<int>(slot.state));
  }
  // Moving out of an optional does not empty it, hence the exchange: the next packet has to find
  // no open slice.
  slot = *std::exchange(open_slice_, std::nullopt);
  slot.sent_ms = zuvo_get_tick_ms();
  ++next_slice_id_;
  // While disabled, slices are still numbered and filed, but no timer runs for them.
  if (!enabled_) return;
  vtimer_restart(*tx_timer_, tx_timeout_ticks);
  vtimer_restart(*keepalive_timer_, keepalive_ticks);
}

// ---- Acknowledgements

bool transmit_service::is_unacknowledged(uint8_t slice_id) const {
  const uint8_t oldest = last_acknowledged_ + 1;
  // With 253 acknowledged and 2 next, oldest is 254 and four ids are awaited: 254, 255, 0 and 1.
  // Id 0 lies at distance 2 and passes; id 253 lies at 255 and fails. The casts bring the int
  // results back to a byte, without which a wrapped difference would be negative.
  return static_cast<uint8_t>(slice_id - oldest) < static_cast<uint8_t>(next_slice_id_ - oldest);
}

slice_outcome transmit_service::outcome_of(uint8_t slice_id) const {
  const sent_slice& slot = slots_[slice_id];
  return {slot.context.display(), slot.context.fsp(), slot.context.flight(), slice_id,
          result_of(slot.state)};
}

// Every APDU repeats older results; only those still awaited count.
std::optional<std::vector<slice_outcome>> transmit_service::take_ack(const slice_ack_apdu& ack) {
  const std::scoped_lock lock{mutex_};
  std::optional<uint8_t> newest;
  for (const auto& [slice_id, state] : ack.pairs) {
    if (state == slice_state::empty || !is_unacknowledged(slice_id)) continue;
    sent_slice& slot = slots_[slice_id];
    if (slot.state == slice_state::empty) {
      ZUVO_LOG_DETAIL(MGMT_IMG, "rcv ack on empty seq id: %3d disp %d fsp %2d f_ref %3d ", slice_id,
                      slot.context.display(), slot.context.fsp(), slot.context.flight());
    } else if (slot.state == slice_state::in_flight) {
      slot.state = state;
    } else {
      // The slot already holds a result, as when one APDU names the same id twice. The null return
      // sets this apart from an APDU with nothing new, which gives an empty list.
      log_refused(ack);
      return std::nullopt;
    }
    // The first pair accepted counts as the newest, so the pairs must come newest first, as
    // received_slices::acknowledge_up_to() writes them.
    if (!newest) newest = slice_id;
  }

  std::vector<slice_outcome> outcomes;
  if (!newest) return outcomes;
  // If 4 was the last acknowledged and the APDU names 7 as lost and 5 as decoded, this yields 5
  // OK, 6 DROPPED and 7 DROPPED. Each outcome is taken before its slot is emptied, since it is
  // read from the slot's state.
  while (last_acknowledged_ != *newest) {
    const slice_outcome& outcome = outcomes.emplace_back(outcome_of(++last_acknowledged_));
    if (outcome.result != ZUVO_IMG_DECODER_STATUS_OK) {
      ZUVO_LOG_DETAIL(MGMT_IMG, "rcv nak %2d seq_id %3d disp %d fsp %2d f_ref %3d ", outcome.result,
                      outcome.slice_id, outcome.display, outcome.fsp, outcome.flight);
    }
    slots_[last_acknowledged_].state = slice_state::empty;
  }
  // Only the newest outcome gets a latency. Emptying a slot changes just its state, so sent_ms is
  // still there.
  outcomes.back().latency_ms = zuvo_get_tick_ms() - slots_[*newest].sent_ms;
  if (slice_distance(next_slice_id_, last_acknowledged_) == 1) stop_timers();
  return outcomes;
}

void transmit_service::log_refused(const slice_ack_apdu& ack) const {
  ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_FAILURE, "Could not process ACK message. last_seq_id_ack = %d",
                 last_acknowledged_);
  for (int index = 0; const auto& [slice_id, state] : ack.pairs) {
    ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_FAILURE,
                   "[%2d]: seq_id %-5d, result %-3d, enc_state %-3d, sub-sess %-2d", index++,
                   slice_id, static_cast<int>(state), static_cast<int>(slots_[slice_id].state),
                   slots_[slice_id].context.subsession());
  }
}

std::optional<slice_outcome> transmit_service::zuvo_mgmt_img_zarko_service_find_slice(
    uint16_t seq_num) const {
  const std::scoped_lock lock{mutex_};
  for (uint8_t id = last_acknowledged_ + 1; id != next_slice_id_; ++id) {
    const sent_slice& slot = slots_[id];
    // The cast lets a slice span the wrap of the sequence numbers: one of 4 packets that starts at
    // 65534 also holds 65535, 0 and 1. The slice still open is not searched.
    if (slot.state == slice_state::in_flight &&
        static_cast<uint16_t>(seq_num - slot.first_seq_num) < slot.packets) {
      return outcome_of(id);
    }
  }
  return std::nullopt;
}

}  // namespace zarko::img
