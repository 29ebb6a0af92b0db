// Building and checking the transport header word. transport_hdr.h has the layout.
#include "transport/media/transport_hdr.h"

#include <optional>

#include "runtime/event_log.h"

#define LOG_FINDING(...) ZUVO_LOG_ERROR(MGMT_ZARKO_DATA, ZUVO_ERR_FAILURE, __VA_ARGS__)

namespace zarko {
namespace {

struct bit_field {
  unsigned shift;
  uint32_t mask;

  constexpr uint32_t pack(uint32_t value) const { return (value & mask) << shift; }
  constexpr uint32_t unpack(uint32_t word) const { return word >> shift & mask; }
};

constexpr uint32_t presence_bit = 1u << 31;
constexpr bit_field ec_field{27, 0x3};
constexpr bit_field sp_field{25, 0x3};
constexpr bit_field pp_field{22, 0x7};
constexpr uint32_t control_bit = 1u << 21;
constexpr bit_field mci_field{16, 0x1F};
constexpr uint32_t reserved_bits = 0xFFFF;

constexpr uint32_t urgent_sp = 3;

struct traffic_class {
  uint32_t mci;
  uint32_t pp;
  bool urgent = false;  // goes with the highest SP, whatever the session's

  uint32_t sp(const transport_hdr_options& options) const {
    return urgent ? urgent_sp : options.session_priority & sp_field.mask;
  }
};

// PING and PONG measure the round trip, so they must wait in the queues that data waits in.
constexpr traffic_class ping_class{0, 4};
constexpr traffic_class control_class{0, 6, true};

std::optional<traffic_class> class_of(eZUVO_ZARKO_DATA_MEDIA_CHAN media_chan) {
  switch (media_chan) {
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING: return traffic_class{0, 4};
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_FCC: return traffic_class{1, 6, true};
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_UFCC: return traffic_class{2, 4};
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_HDC: return traffic_class{3, 5};
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO: return traffic_class{4, 5};
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_AUDIO_CMPRS: return traffic_class{5, 5};
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_OHCI:
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_EHCI:
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_USB_URB: return traffic_class{7, 3};
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_UVCHAN: return traffic_class{8, 4};
    case ZUVO_ZARKO_DATA_MEDIA_CHAN_VCHAN: return traffic_class{9, 3};
  }
  return std::nullopt;
}

bool is_ping_or_pong(const sZUVO_ZARKO_DATA_PROTOCOL_HDR& packet) {
  return packet.word0 == ZUVO_ZARKO_DATA_APP_PKT_PING ||
         packet.word0 == ZUVO_ZARKO_DATA_APP_PKT_PONG;
}

void verify_ping(uint32_t expected_sp, uint32_t word) {
  if (pp_field.unpack(word) != ping_class.pp) {
    LOG_FINDING("verify_transport_hdr: Detected a PING pkt with PP!=4 (0x%8.8X)!", word);
  }
  if (const uint32_t sp = sp_field.unpack(word); sp != expected_sp) {
    LOG_FINDING("verify_transport_hdr: Detected a PING pkt with unexpected SP (0x%8.8X)!", word);
    LOG_FINDING("verify_transport_hdr:    ...  expected_SP=%d  rxed_SP=%d ", expected_sp, sp);
  }
}

void verify_other_control(uint32_t word) {
  if (pp_field.unpack(word) != control_class.pp) {
    LOG_FINDING("verify_transport_hdr: Detected a control pkt with PP!=6 (0x%8.8X)!", word);
  }
  if (sp_field.unpack(word) != urgent_sp) {
    LOG_FINDING("verify_transport_hdr: Detected a control pkt with SP!=3 (0x%8.8X)!", word);
  }
}

void verify_data(const transport_hdr_options& options, eZUVO_ZARKO_DATA_MEDIA_CHAN chan,
                 uint32_t word) {
  const auto expected = class_of(chan);
  if (!expected) {
    LOG_FINDING("verify_transport_hdr: Detected an unexpected media channel number (0x%8.8X)!",
                word);
    return;
  }
  if (const uint32_t pp = pp_field.unpack(word); pp != expected->pp) {
    LOG_FINDING("verify_transport_hdr: Detected a non-control pkt with unexpected PP (0x%8.8X)!",
                word);
    LOG_FINDING("verify_transport_hdr:    ... media_chan=%d  expected_PP=%d  rxed_PP=%d ", chan,
                expected->pp, pp);
  }
  if (const uint32_t sp = sp_field.unpack(word); sp != expected->sp(options)) {
    LOG_FINDING("verify_transport_hdr: Detected a non-control pkt with unexpected SP (0x%8.8X)!",
                word);
    LOG_FINDING("verify_transport_hdr:    ... media_chan=%d  expected_SP=%d  rxed_SP=%d ", chan,
                expected->sp(options), sp);
  }
  if (const uint32_t mci = mci_field.unpack(word); mci != expected->mci) {
    LOG_FINDING("verify_transport_hdr: Detected a non-control pkt with unexpected MCI (0x%8.8X)!",
                word);
    LOG_FINDING("verify_transport_hdr:    ... media_chan=%d  expected_MCI=%d  rxed_MCI=%d ", chan,
                expected->mci, mci);
  }
}

}  // namespace

ecn_mark ecn_mark_of(sZUVO_ZARKO_DATA_TRANSPORT_HDR word) {
  return ecn_mark{ec_field.unpack(word)};
}

sZUVO_ZARKO_DATA_TRANSPORT_HDR make_transport_hdr(const transport_hdr_options& options,
                                                  const sZUVO_ZARKO_DATA_PROTOCOL_HDR& packet) {
  if (!options.enabled) return presence_bit;
  const ecn_mark mark = options.ecn_allowed ? ecn_mark::capable : ecn_mark::not_supported;
  uint32_t word = presence_bit | ec_field.pack(static_cast<uint32_t>(mark));

  std::optional<traffic_class> traffic = class_of(packet.media_chan);
  if (!packet.has(packet_sequenced)) {
    word |= control_bit;
    traffic = is_ping_or_pong(packet) ? ping_class : control_class;
  } else if (!traffic) {
    LOG_FINDING("make_transport_hdr: detected and unexpected media channel (%d)!",
                packet.media_chan);
    traffic = traffic_class{0, 0};
  }
  return word | sp_field.pack(traffic->sp(options)) | pp_field.pack(traffic->pp) |
         mci_field.pack(traffic->mci);
}

void verify_transport_hdr(const transport_hdr_options& options,
                          const sZUVO_ZARKO_DATA_PROTOCOL_HDR& packet,
                          sZUVO_ZARKO_DATA_TRANSPORT_HDR word) {
  if (!(word & presence_bit)) {
    LOG_FINDING("verify_transport_hdr: Failed to detect PRESENSE bit (0x%8.8X)!", word);
  }
  if (ecn_mark_of(word) != ecn_mark::not_supported) {
    LOG_FINDING("verify_transport_hdr: Detected a header with non-zero EC bits (0x%8.8X)!", word);
  }
  if (word & reserved_bits) {
    LOG_FINDING("verify_transport_hdr: Detected a header with non-zero reserved bits (0x%8.8X)!",
                word);
  }
  if (!(word & control_bit)) return verify_data(options, packet.media_chan, word);

  if (is_ping_or_pong(packet)) {
    verify_ping(ping_class.sp(options), word);
  } else {
    verify_other_control(word);
  }
  if (mci_field.unpack(word) != control_class.mci) {
    LOG_FINDING("verify_transport_hdr: Detected a control pkt with MCI!=0 (0x%8.8X)!", word);
  }
}

}  // namespace zarko
