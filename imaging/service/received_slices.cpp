/*
 * Turns the decoder's result for each slice into a state in a table of 256 slots, and builds the
 * acknowledgement that reports it. take_result() moves next_to_acknowledge_ past the result's id,
 * marks the ids that it skipped as lost, and asks acknowledge_up_to() for an APDU unless the slice
 * decoded with nothing to report. Slice ids are bytes that wrap, so the distance between two of
 * them is taken modulo 256.
 */
#include "imaging/service/received_slices.h"

#include "runtime/event_log.h"

namespace zarko::img {
namespace {

constexpr uint8_t largest_plausible_gap = 128;

// The decoder and the wire number their verdicts differently.
struct verdict {
  slice_state state;
  const char* name;
};

// BAD_DECODE and any value without a case share the last return, so an unknown status counts as a
// failed decode.
verdict verdict_of(eZUVO_IMG_DECODER_STATUS status) {
  switch (status) {
    case ZUVO_IMG_DECODER_STATUS_OK: return {slice_state::decoded, "decoded"};
    case ZUVO_IMG_DECODER_STATUS_DROPPED: return {slice_state::lost, "loss"};
    case ZUVO_IMG_DECODER_STATUS_BAD_REF: return {slice_state::bad_reference, "bad ref"};
    case ZUVO_IMG_DECODER_STATUS_CACHE_MISS: return {slice_state::cache_miss, "cache miss"};
    case ZUVO_IMG_DECODER_STATUS_BAD_DECODE: break;
  }
  return {slice_state::bad_decode, "bad decode"};
}

bool has_result(const received_slices::slot& slot) {
  return slot.state != slice_state::empty && slot.state != slice_state::in_flight;
}

}  // namespace

void received_slices::clear_states() {
  for (slot& each : slots_) each.state = slice_state::empty;
}

void received_slices::reset() {
  slots_ = {};
  next_to_acknowledge_ = 0;
}

std::optional<slice_ack_apdu> received_slices::take_result(
    const sZUVO_IMG_DECODER_SLICE_RESULT& result, const std::function<void(uint8_t)>& given_up) {
  const uint8_t id = result.slice_id;
  // With 254 expected and 1 arriving the gap is 3: slices 254, 255 and 0 were skipped.
  const auto gap = static_cast<uint8_t>(id - next_to_acknowledge_);
  // A result so far ahead is not trusted, whatever the decoder made of its slice.
  const bool implausible = gap > largest_plausible_gap;
  if (implausible) {
    ZUVO_LOG_INFO_RC(MGMT_IMG, ZUVO_ERR_FAILURE, "ERROR: big ack gap. idx 0x%x, seq_id 0x%x.",
                     next_to_acknowledge_, id);
  }
  if (gap > 0) {
    ZUVO_LOG_INFO(MGMT_IMG, "loss: from seq_id 0x%x to 0x%x (%d slices)", next_to_acknowledge_, id,
                  gap);
  }
  for (; next_to_acknowledge_ != id; ++next_to_acknowledge_) {
    // Called before the slot is overwritten, so that the slot still shows its earlier state.
    given_up(next_to_acknowledge_);
    slots_[next_to_acknowledge_].state = slice_state::lost;
    slots_[next_to_acknowledge_].acknowledge = true;
  }
  ++next_to_acknowledge_;

  slot& own = slots_[id];
  if (own.state != slice_state::in_flight) {
    ZUVO_LOG_INFO(MGMT_IMG, "ERROR: state is not xmit. seq_id 0x%x.", id);
  }
  own.acknowledge |= gap > 0;
  if (implausible) return acknowledge_up_to(id);  // the slot keeps its state

  const auto [state, name] = verdict_of(result.status);
  own.state = state;
  if (state != slice_state::decoded) ZUVO_LOG_DETAIL(MGMT_IMG, "%s, seq_id 0x%x", name, id);
  own.acknowledge |= state != slice_state::decoded;
  if (!own.acknowledge) return std::nullopt;

  slice_ack_apdu ack = acknowledge_up_to(id);
  if (state == slice_state::cache_miss) ack.naks = result.missing;
  return ack;
}

// Walks back from newest, so the pairs run from new to old. A decoded slot without the acknowledge
// flag takes no pair but does not end the walk; an empty or in-flight one does. The newest slot is
// exempt from that test, since an implausible result may leave it in flight.
slice_ack_apdu received_slices::acknowledge_up_to(uint8_t newest) {
  slice_ack_apdu ack{.subsession = slots_[newest].subsession};
  uint8_t id = newest;
  size_t count = 0;
  do {
    if (slots_[id].acknowledge) ack.pairs[count++] = {id, slots_[id].state};
    --id;
  } while (count < ack.pairs.size() && id != newest && has_result(slots_[id]));

  // What did not fit this time will never be repeated.
  for (; id != newest && has_result(slots_[id]); --id) slots_[id].state = slice_state::empty;
  return ack;
}

}  // namespace zarko::img
