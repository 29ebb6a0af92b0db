// The parts of the datapath that only compute: classification, TCP records, the sequence window.
#include "transport/vgmac/wire.h"

#include <algorithm>
#include <cstring>

#include "crypto/interface/crypto_interface.h"
#include "transport/media/media_chan.h"
#include "transport/vgmac/vgmac.h"

namespace zarko {
namespace {

constexpr uint32_t esp_window_size = 1024;

struct classification_row {
  eZUVO_ZARKO_DATA_MEDIA_CHAN media_chan;
  uint32_t classification;
};

constexpr classification_row classifications[] = {
    {ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING, 3},     {ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_OHCI, 1},
    {ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_EHCI, 1},    {ZUVO_ZARKO_DATA_MEDIA_CHAN_VCHAN, 6},
    {ZUVO_ZARKO_DATA_MEDIA_CHAN_UVCHAN, 9},      {ZUVO_ZARKO_DATA_MEDIA_CHAN_FCC, 0},
    {ZUVO_ZARKO_DATA_MEDIA_CHAN_UFCC, 5},        {ZUVO_ZARKO_DATA_MEDIA_CHAN_HDC, 4},
    {ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS, 2}, {ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO, 7},
    {ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_URB, 8},
};

}  // namespace

packet_envelope envelope_for(gmac_cipher cipher, uint32_t length) {
  if (cipher == gmac_cipher::none) return {};
  if (!is_gcm(cipher))
    return {.esp_hdr = esp_header_size, .cipher_trailer = esp_salsa_trailer_size};
  const uint32_t excess = (esp_header_size + length + gcm_pad_trailer_size) % gcm_pad_unit;
  return {esp_header_size, (gcm_pad_unit - excess) % gcm_pad_unit, gcm_pad_trailer_size,
          esp_gcm_tag_size};
}

// A datagram or record must fit the sender's buffer, and then the receiver's: a large descriptor
// behind its frame head, which takes a datagram with its transport word and a record without its
// prefix. The AES-GCM padding grows with the length by at most 3 bytes, so the longest packet lies
// within 3 bytes below the room that the envelope's fixed part leaves.
uint32_t zuvo_vgmac_largest_packet(gmac_cipher cipher, bool transport_word, bool tcp) {
  const uint32_t word_size = outer_framing_size(transport_word, false);
  const uint32_t sent_room = largest_datagram - outer_framing_size(transport_word, tcp);
  const uint32_t read_room = largest_received_packet - (tcp ? 0 : word_size);
  const uint32_t room = std::min(sent_room, read_room);
  const packet_envelope fixed = envelope_for(cipher, 0);
  uint32_t length = room - (fixed.size() - fixed.pad);
  while (length + envelope_for(cipher, length).size() > room) --length;
  return length;
}

std::optional<uint32_t> zuvo_vgmac_get_classification(uint8_t media_chan) {
  for (const classification_row& row : classifications) {
    if (row.media_chan == media_chan) return row.classification;
  }
  return std::nullopt;
}

tcp_record_reader::result tcp_record_reader::next(byte_view& record) {
  byte_reader in{byte_view{buffer_}.subspan(start_, buffered())};
  const uint16_t length = in.u16_be();
  in.skip(tcp_prefix_size - sizeof length);
  if (length > largest_received_packet) return result::too_long;
  record = in.bytes(length);
  if (in.overran()) return result::incomplete;
  start_ += in.position();
  return result::record;
}

byte_span tcp_record_reader::room() {
  std::memmove(buffer_.data(), buffer_.data() + start_, buffered());
  end_ = buffered();
  start_ = 0;
  return byte_span{buffer_}.subspan(end_);
}

esp_sequence_window::verdict esp_sequence_window::admit(uint32_t number) {
  if (!seen_any_ || static_cast<int32_t>(number - highest_) > 0) {
    seen_any_ = true;
    highest_ = number;
    return verdict::newest;
  }
  return highest_ - number <= esp_window_size ? verdict::inside : verdict::too_old;
}

}  // namespace zarko
