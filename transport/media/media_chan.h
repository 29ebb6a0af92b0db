// The numbered channels of the media transport, and the context that travels with each packet.

#pragma once

#include <cstddef>
#include <cstdint>

namespace zarko {

// The first byte of every packet's protocol header. A received byte can hold any value.
enum eZUVO_ZARKO_DATA_MEDIA_CHAN : uint8_t {
  ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING = 2,
  ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_OHCI = 4,
  ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_EHCI = 5,  // Known on the wire; has no handle.
  ZUVO_ZARKO_DATA_MEDIA_CHAN_VCHAN = 6,
  ZUVO_ZARKO_DATA_MEDIA_CHAN_UVCHAN = 7,
  ZUVO_ZARKO_DATA_MEDIA_CHAN_FCC = 8,
  ZUVO_ZARKO_DATA_MEDIA_CHAN_UFCC = 9,  // Also carries the transport's application packets.
  ZUVO_ZARKO_DATA_MEDIA_CHAN_HDC = 10,
  ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS = 12,
  ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO = 13,  // ADPCM and PCM.
  ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_URB = 16,
};

// Channel ids lie below this.
inline constexpr size_t media_chan_count = 17;

// 56 bits that a sender attaches to a packet and the receiver gets back; their meaning belongs to
// the channel's users. Word 0 comes first on the wire and holds the LOW 32 bits; word 1 holds the
// high 24.
using sZUVO_ZARKO_DATA_MEDIA_CTXT = uint64_t;

inline constexpr uint32_t media_ctxt_word1_mask = 0x00FF'FFFF;

constexpr uint32_t media_ctxt_word0(sZUVO_ZARKO_DATA_MEDIA_CTXT ctxt) {
  return static_cast<uint32_t>(ctxt);
}

constexpr uint32_t media_ctxt_word1(sZUVO_ZARKO_DATA_MEDIA_CTXT ctxt) {
  return static_cast<uint32_t>(ctxt >> 32) & media_ctxt_word1_mask;
}

constexpr sZUVO_ZARKO_DATA_MEDIA_CTXT make_media_ctxt(uint32_t word0, uint32_t word1) {
  return uint64_t{word1 & media_ctxt_word1_mask} << 32 | word0;
}

}  // namespace zarko
