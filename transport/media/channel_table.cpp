// The fixed table of media channels, from which each role's channels are made at start-up.
#include "runtime/event_log.h"
#include "transport/media/channel.h"

namespace zarko {
namespace {

// Shared by both audio channels; the other rows keep priority 0 and so wait while audio has
// packets queued.
constexpr uint32_t audio_priority = 7;
constexpr size_t app_queue_depth = 100;

// An unreliable channel drops what is this much older than the newest packet it has seen.
constexpr uint16_t unreliable_window = 16000;

// clang-format off
constexpr sZUVO_ZARKO_DATA_CHAN_DESC audio{
    .id = ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO, .weight = 10, .priority = audio_priority,
    .classification = 7, .rx_depth = 30, .tx_depth = 25,
    .retransmit_bit = 0x10, .ack_request_bit = 0x20, .list_size = 30, .send_window = 30};

// The imaging service puts packets in order itself, and asks for the lost ones.
constexpr sZUVO_ZARKO_DATA_CHAN_DESC client_imaging{
    .id = ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING,
    .accept_out_of_window = true, .accept_any_sequence = true, .weight = 4,
    .classification = 3, .rx_depth = 100, .tx_depth = 350,
    .ack_delay_ms = 0, .list_size = unreliable_window};

// Unlike the client's row, this one leaves both accept flags off and has a window of only 50.
constexpr sZUVO_ZARKO_DATA_CHAN_DESC host_imaging{
    .id = ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING, .weight = 4,
    .classification = 3, .rx_depth = 100, .tx_depth = 350,
    .ack_delay_ms = 0, .list_size = 50};

// The order here is the order of service. In the reliable rows send_window equals list_size, so
// the retransmit list has a place for each packet that may be unacknowledged. Their event bits lie
// within tx_event_all and apart from the named bits of media_tx_event; a new row needs the same.
// AUDIO_CMPRS has the same two bits as audio, but audio is not reliable and gets no retransmit
// timer.
constexpr sZUVO_ZARKO_DATA_CHAN_DESC other_channels[]{
    {.id = ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_URB, .reliable = true, .weight = 4,
     .classification = 8, .rx_depth = 64, .tx_depth = 64,
     .retransmit_bit = 0x80, .ack_request_bit = 0x40, .list_size = 64, .send_window = 64},
    {.id = ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_OHCI, .reliable = true, .concatenate = true, .weight = 4,
     .classification = 1, .rx_depth = 20, .tx_depth = 20,
     .retransmit_bit = 0x200, .ack_request_bit = 0x100, .list_size = 5, .send_window = 5},
    {.id = ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS, .reliable = true, .weight = 10,
     .priority = audio_priority, .classification = 2, .rx_depth = 30, .tx_depth = 25,
     .retransmit_bit = 0x10, .ack_request_bit = 0x20, .list_size = 30, .send_window = 30},
    {.id = ZUVO_ZARKO_DATA_MEDIA_CHAN_HDC, .reliable = true, .weight = 10,
     .classification = 4, .rx_depth = 50, .tx_depth = 60,
     .retransmit_bit = 0x4000, .ack_request_bit = 0x2000, .list_size = 30, .send_window = 30},
    {.id = ZUVO_ZARKO_DATA_MEDIA_CHAN_VCHAN, .reliable = true, .weight = 1,
     .classification = 6, .rx_depth = 100, .tx_depth = 40,
     .retransmit_bit = 0x400000, .ack_request_bit = 0x200000, .list_size = 30, .send_window = 30},
    {.id = ZUVO_ZARKO_DATA_MEDIA_CHAN_UVCHAN, .weight = 4,
     .classification = 9, .rx_depth = 100, .tx_depth = 80,
     .list_size = unreliable_window, .send_window = unreliable_window},
    {.id = ZUVO_ZARKO_DATA_MEDIA_CHAN_FCC, .reliable = true, .weight = 10,
     .classification = 0, .rx_depth = 100, .tx_depth = 40,
     .retransmit_bit = 0x10000, .ack_request_bit = 0x20000, .list_size = 30, .send_window = 30},
    {.id = ZUVO_ZARKO_DATA_MEDIA_CHAN_UFCC, .weight = 10,
     .classification = 5, .rx_depth = 50, .tx_depth = 60, .list_size = unreliable_window},
};
// clang-format on

size_t list_capacity(const sZUVO_ZARKO_DATA_CHAN_DESC& row) {
  // For an unreliable channel list_size is only the width of a window, up to 16000, so no list of
  // that length is made.
  return row.reliable ? row.list_size : 0;
}

// Gives null for an unreliable channel. The callback only sets the row's bit and leaves the
// retransmission to the transmit thread. It holds tx_event by reference, so the event group must
// outlive the timer.
rtos_timer_ptr make_retransmit_timer(const sZUVO_ZARKO_DATA_CHAN_DESC& row,
                                     sZUVO_RTOS_EVENT& tx_event) {
  if (!row.reliable) return nullptr;
  const auto expired = [&tx_event, id = row.id, bit = row.retransmit_bit] {
    if (id == ZUVO_ZARKO_DATA_MEDIA_CHAN_FCC)
      ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA, "FCC TX retransmit timer");
    zuvo_rtos_event_set(tx_event, bit);
  };
  return zuvo_rtos_timer_create(
      {.name = "zarko_data_tx_timer", .callback = expired, .initial_ms = 1000});
}

}  // namespace

// Only the transmit queue is tied to tx_event, through tx_event_data. The channel starts switched
// off, with both queues refusing packets until set_active(true).
media_channel::media_channel(const sZUVO_ZARKO_DATA_CHAN_DESC& row, sZUVO_RTOS_EVENT& tx_event)
    : sZUVO_ZARKO_DATA_CHAN_DESC(row),
      rx_queue(zuvo_mgmt_zarko_data_queue_create(row.rx_depth)),
      tx_queue(zuvo_mgmt_zarko_data_queue_create(row.tx_depth, &tx_event, tx_event_data)),
      tx{.retrans = retrans_list{list_capacity(row)},
         .retransmit_timer = make_retransmit_timer(row, tx_event),
         .app_queue = zuvo_rtos_queue_create<app_message>("zarko_data_app_queue", app_queue_depth)},
      rx{.reorder = reorder_list{list_capacity(row)}} {
  set_active(false);
}

// The queues come first, so active turns true only once both accept packets. When switching off,
// the queues already refuse while active is still true for a moment.
void media_channel::set_active(bool on) {
  set_queue_accepting(rx_queue, on);
  set_queue_accepting(tx_queue, on);
  active = on;
}

media_channel_table make_channel_table(bool is_client, sZUVO_RTOS_EVENT& tx_event) {
  // A channel holds atomics and a mutex and can't be moved; a deque builds each one in place and
  // leaves it there as it grows.
  media_channel_table table;
  const auto register_media_chan = [&](const auto& row) { table.emplace_back(row, tx_event); };
  // Imaging is served second at the client and last at the host. Handles therefore differ between
  // the ends: USB_URB is 2 at the client and 1 at the host, and imaging 1 and 9. Only the id names
  // the same channel on both.
  register_media_chan(audio);
  if (is_client) register_media_chan(client_imaging);
  for (const auto& row : other_channels) register_media_chan(row);
  if (!is_client) register_media_chan(host_imaging);
  return table;
}

}  // namespace zarko
