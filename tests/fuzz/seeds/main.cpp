// Writes the seed inputs of the fuzz targets into corpus/NAME of the folder given: each is what one
// end of this system writes on the wire, so that fuzzing starts from well-formed traffic.
//
//   fuzz_seeds tests/fuzz/corpus

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "audio/codec/cmprs.h"
#include "audio/codec/rtp.h"
#include "audio/manager/apdu.h"
#include "crypto/interface/crypto_interface.h"
#include "imaging/control/apdu.h"
#include "imaging/control/tlv_sets.h"
#include "imaging/service/packet_context.h"
#include "input/ddc/apdu.h"
#include "input/kmp/apdu.h"
#include "pri/advertisement.h"
#include "pri/pri.h"
#include "runtime/device.h"
#include "signalling/ssig/apdu.h"
#include "signalling/tls/framing.h"
#include "signalling/xml/stanza.h"
#include "signalling/zsdp/exchange.h"
#include "testbed/server/audio_source.h"
#include "tests/fuzz/slice_input.h"
#include "tests/fuzz/support.h"
#include "transport/control/control_channels.h"
#include "transport/control/scp.h"
#include "transport/media/frame.h"
#include "usb/auth_table.h"
#include "vchan/apdu.h"

namespace zarko {
namespace {

// Builds well-formed wire messages with the program's own encoders and saves each as a file under
// the folder kept in corpus. main sets corpus and starts the client runtime, PRI, crypto and XML
// before the first generator runs; each generator then hands finished byte strings to write_seed.
// Some results are used again: the signalling APDUs and stanzas also become TLS streams, and the
// recorded slices also become image packets. The generators share process-wide state such as the
// device role, so one that changes it has to put it back for those that follow.
std::filesystem::path corpus;

// The target picks the folder and the name the file, so ("tls", "ssig-bye") goes to
// tls/seed-ssig-bye under corpus. Opening the stream truncates, so a second run replaces its
// earlier files, and two seeds of one target must not share a name or the later one replaces the
// other.
void write_seed(const char* target, const std::string& name, byte_view bytes) {
  const auto folder = corpus / target;
  std::filesystem::create_directories(folder);
  std::ofstream{folder / ("seed-" + name), std::ios::binary}.write(
      reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The view borrows the characters, so the string behind it must outlive every use of the result.
byte_view bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The stanzas of a negotiation, each in its HTTP message, as both roles write them; those with
// signatures are signed with the tag that the target checks them against.
std::vector<std::pair<std::string, std::string>> stanza_messages() {
  constexpr size_t buffer_size = 4024;
  const std::vector<mitm_info> mitms{{"1.0", "relay-a", 0}, {"1.0", "relay-b", 0x1000}};
  std::vector<std::pair<std::string, std::string>> messages;
  // A stanza is kept only when its writer reports ok. The message comes in by reference, so it is
  // read here, after the writer passed in the same call has filled it, whichever argument is
  // evaluated first. The pair holds a copy, which lets the next stanza reuse the one string.
  const auto add = [&](const char* name, xml_status written, const std::string& message) {
    if (written == xml_status::ok) messages.emplace_back(name, message);
  };
  std::string message;

  hello_info hello{.session_id = {1, 2, 3, 4, 5, 6, 7, 8}, .server_name = "server.example"};
  hello.thumbprint_hash.fill(0xA5);
  add("hello", zuvo_xml_create_hello(hello, fuzz::xml_session_tag, buffer_size, message), message);
  // This goes on from the first hello, so the thumbprint and the names stay as they were. The hash
  // is taken from the same eight-byte session id, which keeps the two forms of the id in
  // agreement.
  hello.use_session_id_hash = true;
  hello.session_id_hash = xml_session_id_hash(hello.session_id);
  hello.spi_preference = 0x4000;
  hello.mitms = mitms;
  add("hello-hashed-with-mitms",
      zuvo_xml_create_hello(hello, fuzz::xml_session_tag, buffer_size, message), message);

  version_info version{.requested_version = xml_protocol_version};
  add("version", zuvo_xml_create_version(version, fuzz::xml_session_tag, buffer_size, message),
      message);
  version.mitms = mitms;
  version.spi_preference = 0x4000;
  add("version-with-mitms",
      zuvo_xml_create_version(version, fuzz::xml_session_tag, buffer_size, message), message);

  const fail_info fail{1032, "Server received invalid ZARKO_HELLO from client.", mitms};
  add("fail-reply", zuvo_xml_create_fail(fail, true, buffer_size, message), message);
  add("fail-request",
      zuvo_xml_create_fail({7, "Too many rejectable MITMs.", {}}, false, buffer_size, message),
      message);
  add("reject", zuvo_xml_create_reject(buffer_size, message), message);
  return messages;
}

// The TLS stream's messages as the secure channel frames them, alone and one after another, read
// in the largest steps and in small ones.
void tls_seeds(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& apdus,
               const std::vector<std::pair<std::string, std::string>>& stanzas) {
  // Gathers every framed message in the order of the add calls, signalling APDUs first and HTTP
  // stanzas after them, for the seeds that hold the whole conversation.
  std::vector<uint8_t> stream;
  const auto add = [&](const std::string& name, byte_view message) {
    sZUVO_SCDAT_DATA_BUF block;
    frame_message(message, block);
    // The first byte of a seed sets the read step and is not part of the TLS stream; the framed
    // message follows it.
    std::vector<uint8_t> seed{UINT8_MAX};
    seed.insert(seed.end(), block.message().begin(), block.message().end());
    write_seed("tls", name, seed);
    // Leaves out the step byte. Were it copied too, a stray 255 would stand before each message
    // and the joined stream would no longer be well framed.
    stream.insert(stream.end(), seed.begin() + 1, seed.end());
  };
  for (const auto& [name, apdu] : apdus) add("ssig-" + name, apdu);
  for (const auto& [name, text] : stanzas) add("http-" + name, bytes_of(text));
  // The file names give the byte plus one: 255 makes all-in-steps-of-256 and 6 makes
  // all-in-steps-of-7. Both seeds hold the same stream and differ only in that first byte.
  for (const uint8_t step : {uint8_t{UINT8_MAX}, uint8_t{6}}) {
    std::vector<uint8_t> seed{step};
    seed.insert(seed.end(), stream.begin(), stream.end());
    write_seed("tls", "all-in-steps-of-" + std::to_string(step + 1), seed);
  }
}

void signalling_seeds() {
  // The blob is a seed of its own and also the local advertisement that the offer below is made
  // from.
  const std::vector<uint8_t> advertisement = zuvo_mgmt_zarko_ea_generate_protobuf_blob();
  write_seed("advertisement", "local", advertisement);

  sZUVO_PRI_CTXT end;
  end.session_tag = "pri0";
  end.local_advertisement = advertisement;
  const std::vector<uint8_t> offer = zsdp::make_offer(end, {});
  std::vector<std::pair<std::string, std::vector<uint8_t>>> apdus{
      {"invite", mgmt_ssig_zuvo_apdu_set(ZUVO_SSIG_APDU_INVITE, offer)},
      {"bye", mgmt_ssig_zuvo_apdu_set_bye(ZUVO_DISCONNECT_CAUSE_DEVICE_OSD_MANUAL_USER_DISCONNECT)},
  };
  // The host's answer to that offer.
  sZUVO_PRI_CTXT host;
  // The host uses the same session tag as the end that made the offer. The order matters: the host
  // takes the offer, negotiates as the host family, and only then makes its answer from the
  // context that those two steps filled. This happens in a process whose PRI was set up as a
  // client, so the family is passed explicitly.
  host.session_tag = "pri0";
  zsdp::take_offer(host, offer);
  zsdp::negotiate(host, ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST);
  apdus.emplace_back(
      "invite_ok", mgmt_ssig_zuvo_apdu_set(ZUVO_SSIG_APDU_INVITE_OK, zsdp::make_answer(host, {})));
  // These types go out without a body, and each seed takes its name from the type's own suffix.
  for (const auto type : {ZUVO_SSIG_APDU_ACK, ZUVO_SSIG_APDU_PING, ZUVO_SSIG_APDU_BYE_OK}) {
    apdus.emplace_back(names_of(type).suffix, mgmt_ssig_zuvo_apdu_set(type));
  }
  for (const auto& [name, apdu] : apdus) write_seed("ssig", name, apdu);

  const auto stanzas = stanza_messages();
  for (const auto& [name, text] : stanzas) write_seed("xml", name, bytes_of(text));
  // The same APDUs and stanzas go in again, now inside the secure channel's framing, so the tls
  // seeds carry exactly the messages of the ssig and xml seeds.
  tls_seeds(apdus, stanzas);
}

// Every imaging control APDU that either role sends, with the TLV items of its set.
void imaging_seeds(const coding_parameters& parameters) {
  using namespace img;
  const ext_img_settings settings{.preference_frame_rate_vs_quality = 50,
                                  .build_to_lossless_enable = 1,
                                  .maximum_frame_rate = 30,
                                  .peer_advanced_image_config_enable = 1};
  const display_entries displays{display_entry{0, 0, 1920, 1080, 0},
                                 display_entry{1920, 0, 1280, 1024, 90}};
  display_layout layout{.subsession_word = 3, .displays = displays};
  // The layout holds its timings as encoded bytes, so each one is looked up from the display's
  // width and height and then written in place. The bound of 2 must follow the number of entries
  // in displays: a display added there without it would go out with no timing written for it.
  for (size_t i = 0; i < 2; ++i) {
    sZUVO_DMT_TIMING timing;
    zuvo_dmt_get_dmt_for_resolution(displays[i].width, displays[i].height, timing);
    byte_writer out{layout.timings[i].bytes};
    write_dmt_timing(out, timing);
  }
  slice_ack_apdu ack{.rate_capability = 12'000'000, .subsession = 3};
  // Fills every pair that the APDU has room for, numbering them from 0, so the loop follows the
  // array if its size changes.
  for (size_t i = 0; i < ack.pairs.size(); ++i)
    ack.pairs[i] = {static_cast<uint8_t>(i), slice_state::decoded};
  ack.naks = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  const decoder_load load{100, 250'000'000, 20, 90, 50};

  // Each entry converts to any_apdu, which lets one encode_apdu call below serve all of the types.
  // A new APDU needs only a row here with a name of its own.
  const std::pair<const char*, any_apdu> apdus[] = {
      {"cfg",
       cfg_apdu{pack_parameter_block(parameters), mgmt_img_apdu_tlv_bstream_encode(settings)}},
      {"quad-cfg-ack",
       quad_cfg_ack_apdu{{30, 90}, displays, mgmt_img_apdu_tlv_bstream_encode(settings)}},
      {"quad-dmt", quad_dmt_apdu{layout}},
      {"quad-dmt-ack",
       quad_dmt_ack_apdu{layout, mgmt_img_apdu_tlv_bstream_encode(ext_dmt_info{7})}},
      {"img-reset-req", img_reset_req_apdu{}},
      {"topology", topology_apdu{displays}},
      {"cfg-update", cfg_update_apdu{{40, 80}, mgmt_img_apdu_tlv_bstream_encode(settings)}},
      {"standby-req", standby_req_apdu{STANDBY_REQ_START}},
      {"standby-reply", standby_reply_apdu{STANDBY_REPLY_STANDBY_OFF}},
      {"slice-ack", ack},
      {"decoder-capability",
       decoder_capability_apdu{9'000'000, mgmt_img_apdu_tlv_bstream_encode(load)}},
      {"retransmit-req", pkt_retransmit_req_apdu{.entries = {{100, 0}, {101, 1}, {65535, 2}}}},
      {"retransmit-enable", pkt_retransmit_req_apdu{MGMT_IMG_APDU_PKT_RETRANS_REQUEST_ENABLE}},
  };
  for (const auto& [name, apdu] : apdus) write_seed("imaging", name, encode_apdu(apdu));
}

void ddc_seeds() {
  using namespace ddc;
  write_seed("ddc", "hotplug-attached", encode(hotplug_apdu{hotplug_state::attached, 1}));
  write_seed("ddc", "hotplug-detached", encode(hotplug_apdu{hotplug_state::detached, 0}));
  write_seed("ddc", "edid", encode(edid_apdu{default_edid(0), 0}));
  // The two DDC/CI messages are only passed through: a display and its opaque bytes.
  for (const auto& [name, type, size] :
       {std::tuple{"ddcci-request", MGMT_DDC_APDU_TYPE_DDCCI_REQUEST, 40},
        std::tuple{"ddcci-reply", MGMT_DDC_APDU_TYPE_DDCCI_REPLY, 36}}) {
    // The first eight bytes are overwritten below by the type and the display, and the rest keep
    // the filler, so the request is 48 bytes and the reply 44. The two header words differ in byte
    // order: the type is big-endian, the display little-endian.
    std::vector<uint8_t> apdu(8 + size, 0x6E);
    byte_writer out{apdu};
    out.u32_be(type);
    out.u32_le(2);
    write_seed("ddc", name, apdu);
  }
}

// What either end of the KMP manager sends: input runs from the client, the rest from the server.
void kmp_seeds() {
  using namespace kmp;
  // Puts several messages, or a header and its body, into one input. The parts are only views,
  // often of temporaries made in the argument list; those live until the whole call expression
  // ends, and by then join has copied them.
  const auto join = [](std::initializer_list<byte_view> parts) {
    std::vector<uint8_t> joined;
    for (const byte_view part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
  };
  constexpr uint32_t tick = 123'456;
  write_seed("kmp", "comm-control", comm_control_apdu(1));
  write_seed("kmp", "feature-activation", feature_activation_apdu(1));
  write_seed("kmp", "feature-status", feature_status_apdu(0));
  write_seed("kmp", "feature-status-query", feature_status_query_apdu());
  write_seed("kmp", "kbd-repeat-query", kbd_repeat_query_apdu());
  // Three records in one input, so that the parser has to step from one to the next: code 0x1E
  // with flag value 1, the same code with 0, and 0x20AC, the euro sign's Unicode code point, with
  // the Unicode flag added.
  write_seed("kmp", "kbd-update",
             join({kbd_update_apdu(tick, {0x1E, 1}), kbd_update_apdu(tick, {0x1E, 0}),
                   kbd_update_apdu(tick, {0x20AC, 1 | kmp_key_flag_unicode})}));
  // Two records again, one for each way of giving a position: the first has x and y, the second
  // has signed movements and a wheel value and is marked as relative.
  write_seed(
      "kmp", "mouse-update",
      join({mouse_update_apdu(tick, {.x = 30'000, .y = 20'000, .buttons = 1}),
            mouse_update_apdu(
                tick, {.dx = -5, .dy = 7, .wheel = 120, .position_mode = kmp_position_relative})}));
  write_seed("kmp", "set-kbd-locale", set_kbd_locale_apdu(tick, {0x0409, 0x0409}));
  write_seed("kmp", "set-kbd-rate", set_kbd_rate_apdu(tick, 33, 500));
  write_seed("kmp", "set-kbd-lock", set_kbd_lock_apdu(tick, kmp_lock_num | kmp_lock_caps));
  write_seed("kmp", "set-ptr-visibility", set_ptr_visibility_apdu(tick, true));
  write_seed("kmp", "set-ptr-location", set_ptr_location_apdu(tick, {32'768, 16'384}));
  write_seed("kmp", "ptr-shape-change", ptr_shape_change_apdu(tick, 3));
  // The count must agree with the entries filled in below, two layouts and two languages.
  sZUVO_KMP_LOCALE_LIST locales{.count = 2};
  locales.layouts = {0x0409, 0x0407};
  locales.languages = {0x0409, 0x0407};
  write_seed("kmp", "set-multiple-locale", set_multiple_locale_apdu(tick, locales));

  // A 32 by 32 alpha arrow, kept in slot 2, and a colour one of a bit a pixel.
  const std::vector<uint8_t> pixels(32 * 32 * 4, 0x7F);
  const sZUVO_KMP_PTR_SHAPE alpha{kmp_shape_alpha, 1, 1, 32, 32, 0, 32, pixels};
  write_seed("kmp", "ptr-shape-update-alpha",
             join({ptr_shape_header(tick, alpha, ptr_cache_store | 2), pixels}));
  // Two masks of 32 rows each: at a bit a pixel a row of 32 pixels takes 4 bytes, so a mask is 128
  // bytes and the pair 256. The alpha shape above takes 4 bytes a pixel instead, 4,096 in all.
  const std::vector<uint8_t> masks(2 * 32 * 4, 0xF0);
  const sZUVO_KMP_PTR_SHAPE colour{kmp_shape_color, 0, 0, 32, 32, 1, 1, masks};
  write_seed("kmp", "ptr-shape-update-colour", join({ptr_shape_header(tick, colour, 0), masks}));

  sZUVO_KMP_TOUCH_FRAME touch{.time_ms = tick, .point_count = 2};
  // The whole point is assigned first and its option after it, since assigning the point replaces
  // its options as well. The option count has to match what is then filled in: one here, none for
  // the second point.
  touch.points[0] = {.id = 1, .x = 100, .y = 200, .flags = 1, .option_count = 1};
  touch.points[0].options[0] = {1, 50};
  touch.points[1] = {.id = 2, .x = 300, .y = 400, .flags = 2};
  std::vector<uint8_t> tlv(largest_touch_tlv);
  // The buffer starts at the largest size, and the writer's return value, worked out before the
  // resize, cuts it to what was written. The header below takes its length from tlv.size(), so the
  // cut must come first.
  tlv.resize(write_touch_tlv(touch, tlv));
  std::vector<uint8_t> unified(unified_input_header_size);
  byte_writer out{unified};
  out.u32_be(KMP_APDU_UNIFIED_INPUT);
  out.u32_be(static_cast<uint32_t>(tlv.size()));
  write_seed("kmp", "unified-input", join({unified, tlv}));
}

// The test server's sound: every payload type on channel 13, with parity, a packet withheld and
// one of silence, and HD-audio stream packets on channel 12, as they are and compressed. The
// server compresses in its own role.
void audio_seeds() {
  using testbed::audio_packet;
  using testbed::audio_program;
  struct seed {
    const char* name;
    audio_program program;
  };
  // Packets are counted from zero, so 2 is the third packet and 4 the fifth.
  const std::set<uint32_t> third{2};
  const std::set<uint32_t> fifth{4};
  const seed seeds[] = {
      {"mono-16k-adpcm", {.type = RTP_MONO16KADPCM_PAYLOAD_TYPE, .packets = 8}},
      {"mono-8k-adpcm", {.type = RTP_MONO8KADPCM_PAYLOAD_TYPE, .packets = 8}},
      {"mono-48k", {.type = RTP_MONO48K_PAYLOAD_TYPE, .packets = 8}},
      {"stereo-48k-with-parity",
       {.type = RTP_STEREO48K_PAYLOAD_TYPE,
        .left_db = -6,
        .packets = 8,
        .parity_group = 4,
        .withheld = third,
        .silent = fifth}},
      {"stereo-48k-adpcm-with-parity",
       {.type = RTP_STEREO48KADPCM_PAYLOAD_TYPE,
        .packets = 8,
        .parity_group = 4,
        .withheld = third}},
      {"stream", {.stream = true, .frames = 160, .packets = 6}},
      {"stream-level-1", {.stream = true, .level = 1, .frames = 160, .packets = 6}},
      {"stream-level-8", {.stream = true, .level = 8, .frames = 160, .packets = 6}},
  };
  zuvo_audio_cmprs_init();
  for (const auto& [name, program] : seeds) {
    // Every program starts anew: the server's role first, then a reset of the compressor, so that
    // nothing carries over from the program before, and the level last, so that the reset does not
    // come after it. A level of 0 means that the program names none, and the call is left out.
    set_device_role(false);
    zuvo_audio_cmprs_reset();
    if (program.level != 0) zuvo_audio_cmprs_set_level(program.level);
    std::vector<uint8_t> input{1};  // with parity
    testbed::audio_packetiser packets{program, 0, 0};
    std::vector<audio_packet> step;
    while (packets.next(step)) {
      for (const audio_packet& packet : step) {
        // A withheld packet leaves nothing in the input, not even its head, so the receiver sees a
        // gap as it would after a loss on the network.
        if (packet.withheld) continue;
        // The head is 11 bytes: 1 for the kind of packet, 8 for the context and 2 for the length
        // of what follows. The context goes low word first, each word big-endian, so
        // 0x0000000100000002 is written as 00 00 00 02 00 00 00 01.
        std::array<uint8_t, 11> head{};
        byte_writer out{head};
        out.u8(program.stream ? 1 : 0);
        out.u32_be(static_cast<uint32_t>(packet.context));
        out.u32_be(static_cast<uint32_t>(packet.context >> 32));
        out.u16_be(static_cast<uint16_t>(packet.bytes.size()));
        input.insert(input.end(), head.begin(), head.end());
        input.insert(input.end(), packet.bytes.begin(), packet.bytes.end());
      }
    }
    write_seed("audio", name, input);
  }
  // Puts the client's role back and clears the compressor, since the generators that run after
  // this one share both.
  set_device_role(true);
  zuvo_audio_cmprs_reset();
}

void hda_seeds() {
  using namespace hda;
  const std::pair<const char*, sZUVO_MGMT_HDA_APDU> apdus[] = {
      {"p", {MGMT_HDA_APDU_TYPE_P}},
      {"q", {MGMT_HDA_APDU_TYPE_Q}},
      {"input-start", {MGMT_HDA_APDU_TYPE_AUDIO_INPUT_CTRL, MGMT_HDA_AUDIO_INPUT_CTRL_START}},
      {"mic-volume",
       {MGMT_HDA_APDU_TYPE_AUDIO_INPUT_CTRL, MGMT_HDA_AUDIO_INPUT_CTRL_CHANGE_MIC_VOLUME,
        -6 * 65'536}},
      {"standby-req", {MGMT_HDA_APDU_TYPE_STANDBY_MODE_REQ, MGMT_HDA_STANDBY_MODE_REQ_START}},
      {"standby-reply",
       {MGMT_HDA_APDU_TYPE_STANDBY_MODE_REPLY, MGMT_HDA_STANDBY_MODE_REPLY_STANDBY_OFF}},
  };
  for (const auto& [name, apdu] : apdus) {
    // The buffer has room for the largest APDU, but only the part that build_hda_apdu returns is
    // written, so a short APDU makes a short seed.
    std::array<uint8_t, hda_apdu_max_size> out;
    write_seed("hda", name, build_hda_apdu(apdu, out));
  }
}

// A channel's life as both ends write it: the opens and closes, and datagrams both ways.
void vchan_seeds() {
  constexpr std::string_view name = "clipboard";
  const std::pair<const char*, eZUVO_VCHAN_APDU_TYPE> controls[] = {
      {"open-req", ZUVO_VCHAN_APDU_OPEN_REQ},
      {"open-ack", ZUVO_VCHAN_APDU_OPEN_ACK},
      {"open-rej", ZUVO_VCHAN_APDU_OPEN_REJ},
      {"close-req", ZUVO_VCHAN_APDU_CLOSE_REQ},
      {"close-ack", ZUVO_VCHAN_APDU_CLOSE_ACK},
      {"close-now", ZUVO_VCHAN_APDU_CLOSE_NOW},
      {"open-pair-req", ZUVO_VCHAN_APDU_OPEN_PAIR_REQ},
      {"open-pair-ack", ZUVO_VCHAN_APDU_OPEN_PAIR_ACK},
  };
  // Every type is encoded with the same name and numbers, so what is asked of the encoder differs
  // from seed to seed only in the type.
  for (const auto& [seed, type] : controls) {
    write_seed("vchan", seed, encode_cntl_apdu(type, name, 0x3, 2));
  }
  const std::vector<uint8_t> payload(300, 0x5A);
  std::vector<uint8_t> dgram(vchan_dgram_header_size);
  write_dgram_header(dgram, 2);
  dgram.insert(dgram.end(), payload.begin(), payload.end());
  write_seed("vchan", "dgram", dgram);

  // Makes room for two headers, the frame's and then the datagram's. The datagram's is written
  // past the first, the payload is appended, and the frame's is filled in last because its length
  // counts everything after itself: the datagram header and the 300 bytes of payload.
  std::vector<uint8_t> frame(vchan_u_frame_header_size + vchan_udgram_header_size);
  write_udgram_header(byte_span{frame}.subspan(vchan_u_frame_header_size), 2, 17);
  frame.insert(frame.end(), payload.begin(), payload.end());
  write_u_frame_header(frame, {0, static_cast<uint16_t>(frame.size() - vchan_u_frame_header_size)});
  write_seed("vchan", "udgram-frame", frame);
  // The same bytes without the frame header, so the datagram seed is exactly what the frame seed
  // carries.
  write_seed("vchan", "udgram", byte_view{frame}.subspan(vchan_u_frame_header_size));
}

void usb_seeds() {
  using namespace usb;
  // The bars divide the entries, so this list has three and the one below two. Both tables go into
  // the newer and the older form of the update, which leaves the form as the only difference
  // between those two seeds.
  const usb_auth_table authorized = parse_auth_list(auth_list::authorized, "1046D0A12|2008|2230");
  const usb_auth_table unauthorized = parse_auth_list(auth_list::unauthorized, "20010203|23");
  write_seed("usb", "client-control", encode(client_control_apdu{1}));
  write_seed("usb", "auth-table-update",
             encode(build_auth_table_update(authorized, unauthorized, 1)));
  // An older peer's update, with eleven forbidden entries.
  write_seed("usb", "auth-table-update-older",
             byte_view{encode(build_auth_table_update(authorized, unauthorized, 0))}.first(
                 auth_table_update_min_size));
  write_seed("usb", "auth-table-update-ack", encode(auth_table_update_ack_apdu{}));
  write_seed("usb", "ping", encode(ping_apdu{0x12345678, 5000}));
}

// A host's SCP instance answers a client's INVITE on one channel of a control channel and sends
// APDUs of several sizes; each segment goes into a frame as the transport would send it. The
// seeds are named for the control channel, but for the fcc's, which were first.
void media_seeds(const char* prefix, eZUVO_ZARKO_DATA_MEDIA_CHAN media_chan, uint32_t largest_apdu,
                 bool unreliable, std::initializer_list<size_t> sizes) {
  std::vector<std::vector<uint8_t>> to_host, to_client;
  // Makes an instance's output function, which appends each segment to the given list. The bytes
  // are copied because the descriptor belongs to the call and is given up when it returns.
  const auto capture = [](std::vector<std::vector<uint8_t>>& into) {
    return [&into](desc_ptr segment) { into.emplace_back(segment->data_start, segment->data_end); };
  };
  sZUVO_SCP_INSTANCE* client = nullptr;
  sZUVO_SCP_INSTANCE* host = nullptr;
  zuvo_scp_create(client, {.is_client = true,
                           .unreliable = unreliable,
                           .max_apdu = largest_apdu,
                           .segment_out = capture(to_host)});
  zuvo_scp_create(host, {.is_client = false,
                         .unreliable = unreliable,
                         .max_apdu = largest_apdu,
                         .segment_out = capture(to_client)});
  // Set before anything is sent, to the same 1,100 that the media target uses, so the larger APDUs
  // have to be split: one of 2,500 bytes needs at least three segments.
  zuvo_scp_mtu_set(*host, 1100);
  zuvo_scp_mtu_set(*client, 1100);

  const auto ignore = [](eZUVO_SCP_CBACK_EVENT, uint32_t) {};
  constexpr uint32_t channel = 3;
  // Both ends connect before anything is delivered, so the host's channel is ready when the INVITE
  // reaches it.
  zuvo_scp_sess_connect(*host, channel, 0, ignore);
  zuvo_scp_sess_connect(*client, channel, 0, ignore);
  // Only the client's segments are delivered. The host's go to to_client and never reach this
  // client, so they form what a client that has just connected would receive, which is the state
  // that the media target starts each input from. The host adds nothing to to_host, so the list
  // does not change while it is walked.
  for (const auto& invite : to_host) {
    desc_ptr packet = zuvo_desc_malloc(invite.size());
    zuvo_desc_copy_to_buffer(packet->data_start, invite);
    zuvo_scp_rx_pkt_process(*host, std::move(packet));
  }
  for (const size_t size : sizes) {
    std::vector<uint8_t> apdu(size);
    // The pattern runs through all 256 byte values before it repeats, so byte 37 is 259 modulo
    // 256, or 3. Pieces put together in the wrong order would mostly show.
    for (size_t i = 0; i < size; ++i) apdu[i] = static_cast<uint8_t>(i * 7);
    uint32_t count = 0;
    zuvo_scp_data_send(*host, channel, 0, apdu, count);
  }

  const sZUVO_ZARKO_DATA_FRAME_HDR header = zuvo_mgmt_zarko_data_protocol_init_hdr({}, {});
  std::vector<uint8_t> input;
  uint16_t seq_num = 0;
  for (const auto& segment : to_client) {
    std::vector<uint8_t> frame(media_frame_hdr_size + segment.size());
    // Sequence numbers start at 1 here, and the test for the first frame below relies on that.
    const sZUVO_ZARKO_DATA_PROTOCOL_HDR hdr{
        .media_chan = media_chan, .flags = packet_sequenced, .seq_num = ++seq_num};
    zuvo_mgmt_zarko_data_protocol_encode(frame_span{frame.data(), media_frame_hdr_size}, header,
                                         hdr, segment.size());
    std::copy(segment.begin(), segment.end(), frame.begin() + media_frame_hdr_size);
    // The length is big-endian and counts the frame's header with its segment, as the media target
    // reads it: a frame of 1,130 bytes is preceded by 04 6A. It has 16 bits, which the MTU keeps
    // it well within.
    input.push_back(static_cast<uint8_t>(frame.size() >> 8));
    input.push_back(static_cast<uint8_t>(frame.size()));
    input.insert(input.end(), frame.begin(), frame.end());
    // The input so far, with the host's first segment alone, is a seed too. The loop goes on
    // adding to it, so the second seed starts with the same bytes.
    if (seq_num == 1) write_seed("media", std::string{prefix} + "open", input);
  }
  write_seed("media", std::string{prefix} + "open-and-apdus", input);
}

void media_seeds() {
  // Must come before the first zuvo_scp_create in the calls below.
  zuvo_scp_init();
  media_seeds("", ZUVO_ZARKO_DATA_MEDIA_CHAN_FCC, fcc_largest_apdu, false, {2, 300, 2500, 4000});
  media_seeds("ufcc-", ZUVO_ZARKO_DATA_MEDIA_CHAN_UFCC, ufcc_largest_apdu, true, {2, 53, 140, 450});
  // A pointer shape's size among them.
  media_seeds("hdc-", ZUVO_ZARKO_DATA_MEDIA_CHAN_HDC, hdc_largest_apdu, false, {2, 1500, 16'400});
}

// The first slices of each recorded stream as the server's image service sends them: in order,
// each packet in a frame of its own on media channel 2, a millisecond after the one before. The
// recordings leave out each packet's index in its slice and the mark on the last, which only the
// image service reads.
void image_packet_seeds(const std::vector<std::filesystem::path>& files) {
  constexpr int slices_in_a_seed = 8;
  const sZUVO_ZARKO_DATA_FRAME_HDR header = zuvo_mgmt_zarko_data_protocol_init_hdr({}, {});
  for (const auto& file : files) {
    std::vector<uint8_t> seed{1};  // with repair, and every slice decoded
    uint16_t seq_num = 0;
    int slices = 0;
    // The loop binds directly to the data member, which keeps a stream returned by value alive
    // until the loop ends.
    for (const testbed::stream_step& step : testbed::read_stream(file).steps) {
      const auto* slice = std::get_if<testbed::slice_step>(&step.action);
      if (!slice || slice->packets.empty()) continue;
      // Only slices that have packets are counted, and the ninth ends the loop before any of it is
      // written.
      if (++slices > slices_in_a_seed) break;
      for (size_t index = 0; index < slice->packets.size(); ++index) {
        const testbed::image_packet& packet = slice->packets[index];
        const bool last = index + 1 == slice->packets.size();
        // The recorded low 16 bits are cleared and replaced by the packet's index, and the last
        // packet also gets the end mark. A slice of three packets gets 0, 1 and 2 with the mark on
        // 2; a slice of one gets 0 with the mark.
        const uint32_t word0 = (media_ctxt_word0(packet.tag) & ~uint32_t{0xFFFF}) |
                               static_cast<uint32_t>(index) |
                               (last ? img::packet_context::end_of_slice_bit : 0);
        std::vector<uint8_t> frame(media_frame_hdr_size + packet.payload.size());
        const sZUVO_ZARKO_DATA_PROTOCOL_HDR hdr{.media_chan = ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING,
                                                .flags = packet_sequenced,
                                                .seq_num = seq_num++,
                                                .word0 = word0,
                                                .word1 = media_ctxt_word1(packet.tag)};
        zuvo_mgmt_zarko_data_protocol_encode(frame_span{frame.data(), media_frame_hdr_size}, header,
                                             hdr, packet.payload.size());
        std::ranges::copy(packet.payload, frame.begin() + media_frame_hdr_size);
        // Each entry is the frame's length in two bytes, high byte first, then the step in time,
        // then the frame. The length leaves out the time byte.
        seed.push_back(static_cast<uint8_t>(frame.size() >> 8));
        seed.push_back(static_cast<uint8_t>(frame.size()));
        seed.push_back(1);
        seed.insert(seed.end(), frame.begin(), frame.end());
      }
    }
    write_seed("image_packets", file.stem().string(), seed);
  }
}

// Every slice of every recorded stream, with the setting of its stream. Those that a stream sends
// after its first enable are still seeds, though they may no longer decode.
void slice_seeds() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(ZARKO_SLICE_STREAMS)) {
    if (entry.path().extension() == ".stream") files.push_back(entry.path());
  }
  // A directory is listed in no fixed order, while a file's place in this list serves as its
  // setting number in the slice seeds. It has to match the order of fuzz::slice_settings for the
  // same folder. A new stream that sorts before others moves their numbers, so the seeds must then
  // be written again.
  std::sort(files.begin(), files.end());
  image_packet_seeds(files);
  const std::vector<fuzz::slice_setting> settings = fuzz::slice_settings(ZARKO_SLICE_STREAMS);
  for (size_t setting = 0; setting < files.size(); ++setting) {
    int count = 0;
    for (const testbed::stream_step& step : testbed::read_stream(files[setting]).steps) {
      const auto* slice = std::get_if<testbed::slice_step>(&step.action);
      if (!slice || slice->packets.empty()) continue;
      // Numbered from 1 within each stream, and slices without packets take no number.
      const std::string name = files[setting].stem().string() + "-" + std::to_string(++count);
      // The empty middle field means that this seed brings no parameter block of its own; the one
      // below does.
      write_seed("slice", name, fuzz::write_slice_input({setting, {}, slice->packets}));
      // The first slice again, with the parameters that the server's CFG carried for it.
      if (count == 1) {
        write_seed("slice", name + "-cfg",
                   fuzz::write_slice_input(
                       {setting, pack_parameter_block(settings[setting].enable.parameters),
                        slice->packets}));
      }
    }
  }
}

}  // namespace
}  // namespace zarko

int main(int argc, char** argv) {
  // Takes exactly one folder, and returns before anything is set up or written when the count is
  // wrong.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  zarko::corpus = argv[1];
  zarko::fuzz::start_client_runtime();
  zarko::zuvo_pri_init(zarko::ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT);
  zarko::zuvo_crypto_interface_init(false);
  // The XML code gets its SHA-256 through these callbacks, and the last one drops the text it is
  // given.
  zarko::zuvo_xml_init({zarko::SHA256_Init_fn, zarko::SHA256_Update_fn, zarko::SHA256_Final_fn,
                        [](int, const char*) {}});
  zarko::signalling_seeds();
  zarko::media_seeds();
  // The CFG seed uses the parameters of the first recorded stream, so the folder must hold at
  // least one: front() on an empty list is undefined.
  zarko::imaging_seeds(zarko::fuzz::slice_settings(ZARKO_SLICE_STREAMS).front().parameters);
  zarko::ddc_seeds();
  zarko::audio_seeds();
  zarko::hda_seeds();
  zarko::vchan_seeds();
  zarko::kmp_seeds();
  zarko::usb_seeds();
  zarko::slice_seeds();
  return 0;
}
