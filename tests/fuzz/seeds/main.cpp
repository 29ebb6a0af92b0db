// Writes the seed inputs of the fuzz targets into corpus/NAME of the folder given: each is what one
// end of this system writes on the wire, so that fuzzing starts from well-formed traffic.
//
//   fuzz_seeds tests/fuzz/corpus

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pri/advertisement.h"
#include "pri/pri.h"
#include "signalling/ssig/apdu.h"
#include "signalling/zsdp/exchange.h"
#include "tests/fuzz/slice_input.h"
#include "tests/fuzz/support.h"
#include "transport/control/scp.h"
#include "transport/media/frame.h"

namespace zarko {
namespace {

std::filesystem::path corpus;

void write_seed(const char* target, const std::string& name, byte_view bytes) {
  const auto folder = corpus / target;
  std::filesystem::create_directories(folder);
  std::ofstream{folder / ("seed-" + name), std::ios::binary}.write(
      reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void signalling_seeds() {
  const std::vector<uint8_t> advertisement = zuvo_mgmt_zarko_ea_generate_protobuf_blob();
  write_seed("advertisement", "local", advertisement);

  sZUVO_PRI_CTXT end;
  end.session_tag = "pri0";
  end.local_advertisement = advertisement;
  const std::vector<uint8_t> offer = zsdp::make_offer(end, {});
  write_seed("ssig", "invite", mgmt_ssig_zuvo_apdu_set(ZUVO_SSIG_APDU_INVITE, offer));
  write_seed("ssig", "bye",
             mgmt_ssig_zuvo_apdu_set_bye(ZUVO_DISCONNECT_CAUSE_DEVICE_OSD_MANUAL_USER_DISCONNECT));
  for (const auto type : {ZUVO_SSIG_APDU_ACK, ZUVO_SSIG_APDU_PING, ZUVO_SSIG_APDU_BYE_OK}) {
    write_seed("ssig", names_of(type).suffix, mgmt_ssig_zuvo_apdu_set(type));
  }
}

// A host's SCP instance answers a client's INVITE on one channel and sends APDUs of several sizes;
// each segment goes into a frame as the transport would send it.
void media_seeds() {
  std::vector<std::vector<uint8_t>> to_host, to_client;
  const auto capture = [](std::vector<std::vector<uint8_t>>& into) {
    return [&into](desc_ptr segment) { into.emplace_back(segment->data_start, segment->data_end); };
  };
  sZUVO_SCP_INSTANCE* client = nullptr;
  sZUVO_SCP_INSTANCE* host = nullptr;
  zuvo_scp_init();
  zuvo_scp_create(client, {.is_client = true, .max_apdu = 4096, .segment_out = capture(to_host)});
  zuvo_scp_create(host, {.is_client = false, .max_apdu = 4096, .segment_out = capture(to_client)});
  zuvo_scp_mtu_set(*host, 1100);
  zuvo_scp_mtu_set(*client, 1100);

  const auto ignore = [](eZUVO_SCP_CBACK_EVENT, uint32_t) {};
  constexpr uint32_t channel = 3;
  zuvo_scp_sess_connect(*host, channel, 0, ignore);
  zuvo_scp_sess_connect(*client, channel, 0, ignore);
  for (const auto& invite : to_host) {
    desc_ptr packet = zuvo_desc_malloc(invite.size());
    zuvo_desc_copy_to_buffer(packet->data_start, invite);
    zuvo_scp_rx_pkt_process(*host, std::move(packet));
  }
  for (const size_t size : {2, 300, 2500, 4096}) {
    std::vector<uint8_t> apdu(size);
    for (size_t i = 0; i < size; ++i) apdu[i] = static_cast<uint8_t>(i * 7);
    uint32_t count = 0;
    zuvo_scp_data_send(*host, channel, 0, apdu, count);
  }

  const sZUVO_ZARKO_DATA_FRAME_HDR header = zuvo_mgmt_zarko_data_protocol_init_hdr({}, {});
  std::vector<uint8_t> input;
  uint16_t seq_num = 0;
  for (const auto& segment : to_client) {
    std::vector<uint8_t> frame(media_frame_hdr_size + segment.size());
    const sZUVO_ZARKO_DATA_PROTOCOL_HDR hdr{.media_chan = ZUVO_ZARKO_DATA_MEDIA_CHAN_FCC,
                                            .flags = packet_sequenced,
                                            .seq_num = ++seq_num};
    zuvo_mgmt_zarko_data_protocol_encode(frame_span{frame.data(), media_frame_hdr_size}, header,
                                         hdr, segment.size());
    std::copy(segment.begin(), segment.end(), frame.begin() + media_frame_hdr_size);
    input.push_back(static_cast<uint8_t>(frame.size() >> 8));
    input.push_back(static_cast<uint8_t>(frame.size()));
    input.insert(input.end(), frame.begin(), frame.end());
    if (seq_num == 1) write_seed("media", "open", input);
  }
  write_seed("media", "open-and-apdus", input);
}

// Every slice of every recorded stream, with the setting of its stream. Those that a stream sends
// after its first enable are still seeds, though they may no longer decode.
void slice_seeds() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(ZARKO_SLICE_STREAMS)) {
    if (entry.path().extension() == ".stream") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (size_t setting = 0; setting < files.size(); ++setting) {
    int count = 0;
    for (const testbed::stream_step& step : testbed::read_stream(files[setting]).steps) {
      const auto* slice = std::get_if<testbed::slice_step>(&step.action);
      if (!slice || slice->packets.empty()) continue;
      write_seed("slice", files[setting].stem().string() + "-" + std::to_string(++count),
                 fuzz::write_slice_input(setting, slice->packets));
    }
  }
}

}  // namespace
}  // namespace zarko

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  zarko::corpus = argv[1];
  zarko::fuzz::start_client_runtime();
  zarko::zuvo_pri_init(zarko::ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT);
  zarko::signalling_seeds();
  zarko::media_seeds();
  zarko::slice_seeds();
  return 0;
}
