// The form of documents: what each field of the record becomes, and what a parser refuses.
#include <random>

#include "tests/signalling/zsdp/documents.h"

namespace zarko::test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Fills the transport part of the record. A field's first member says whether it is supported, and
// so whether it gets an item; the rest is its value.
void fill_transport(zarko_data_capabilities& data) {
  // This field and the next share the penc item: this one gives the byte 00 and the extended one
  // 01, so a plain offer says penc:00 and an extended one penc:0001.
  data.encodings = {true, {true}};
  data.ext_encodings = {true, {true}};
  data.caps.cap_encapsulation = {true, true, false, true};
  data.caps.cap_link_rate = {true, 90'000};
  data.caps.cap_mtu_size = {true, 1200};
  // An entry takes three bytes, the first of them its rank, counted from 1. The first entry gives
  // 010101 and the second, left at its defaults, 020000: together pprf:010101020000.
  data.ext_caps.cap_packet_prefs = {
      true, 2, {{{zsdp_encapsulation::udp, zsdp_cipher::aes_128_gcm}, {}}}};
  data.ext_caps.cap_transport_hdr = {true, true, false, 3};
  data.ext_caps.cap_selective_ack = {true, false};
  data.udp_port = {true, 0xC352};

  encryption_cap& ciphers = data.caps.cap_encryption;
  ciphers = {true, {true}, {true, {{}, 1, 256}}, {true, {{}, 2, 257}}, {true, {{}, 3, 258}}};
  data.crypto_aes_128_gcm.supported = true;
  data.crypto_aes_256_gcm.supported = true;
  data.crypto_salsa20_256_round12.supported = true;
  for (const byte_span secret : std::initializer_list<byte_span>{
           ciphers.aes_128_gcm.data.key, ciphers.aes_256_gcm.data.key,
           ciphers.salsa20_256_round12.data.key, data.crypto_aes_128_gcm.crypto_data,
           data.crypto_aes_256_gcm.crypto_data, data.crypto_salsa20_256_round12.crypto_data}) {
    std::ranges::fill(secret, 0x11);
  }
}

// Neighbouring items differ, so that a row that points at the wrong field shows.
template <typename Encoding>
void fill_video(Encoding& video, uint32_t displays) {
  video.supported = true;
  video.caps.cap_topology_caching_enable = {true, true};
  video.ext_caps.cap_max_displays = {true, displays};
  // The number of displays doubles as the number of the encoding, and one of these three flags is
  // true in each: vidv, vidh and vidp read 1 0 0 for the first, 0 1 0 for the second and 0 0 1 for
  // the third.
  video.ext_caps.cap_vertical_extended_motion_enable = {true, displays == 1};
  video.ext_caps.cap_horizontal_extended_motion_enable = {true, displays == 2};
  video.ext_caps.cap_sack_enable = {true, displays == 3};
  video.ext_caps.cap_display_lossless_detect_mode = {true, 7};
  video.ext_caps.cap_image_caching = {true, displays != 1};
  video.ext_caps.cap_user_config = {true, displays != 2};
  video.ext_caps.cap_standby_mode = {true, displays != 3};
}

// Builds the record whose extended offer is the text of everything below; each call returns a new
// one, which a test may alter.
sZUVO_PRI_CTXT end_with_everything() {
  sZUVO_PRI_CTXT end;
  end.session_tag = end.connection_tag = "pri0";
  end.local_advertisement = hex("0801 1001 18");
  // Bound by reference, so the assignments below reach the record itself. The media stand in the
  // order of their mtyp numbers, from usb as 0 to uvchan as 6.
  auto& [usb, audio, video, ddc, kmp, vchan, uvchan, data, masks] = end.local_interop_ctxt;
  fill_transport(data);

  constexpr media_state on{true, true};
  usb = {on, {true, {true}, {true, {{true, 2}}, {{true, 3}, {true, 4}}}}, {true, {true}}};
  // In each row the plain capabilities come before the extended ones. The third encoding supports
  // a FEC list with no mode set, which is written as an empty audf item.
  audio = {on,
           {true,
            {true, {{true, true}}, {{true, false}}},
            {true, {{true, true}}, {{true, false}, {true, true}}},
            {true, {{true, false}, {true, true}}, {{true, false}}},
            {true, {{true, true}, {true, false}}, {{true, true}}},
            {true, {{true, true}}, {{true, true}, {true, false}}},
            {true, {{true, true}, {true, true}}, {{true, true}}}}};

  video = {on, {true}};
  fill_video(video.encodings.zarko_video_1, 1);
  fill_video(video.encodings.zarko_video_2, 2);
  fill_video(video.encodings.zarko_video_3, 3);
  video.encodings.zarko_video_1.ext_caps.cap_monitor_pwr_saving_enable = {true, true};
  // Each flag adds its code, and the 40 follows the code 05 as a byte of its own, 0x28:
  // vidC:0104030528.
  video.encodings.zarko_video_2.ext_caps.cap_color_coding_options = {true, 40, true, true, true};
  video.encodings.zarko_video_3.ext_caps.cap_new_color_coding_options = {true, true, true, false,
                                                                         true};
  // Four bytes of size, 00001000 for 4096, and then one byte for the flag: viCA:0000100001.
  video.encodings.zarko_video_3.ext_caps.cap_tile_image_caching = {true, true, 4096};

  ddc = {on, {true, {true, {{true, true}}}}};
  kmp = {on, {true, {true}}};
  // The six flags after the first in the second group stand for the codes 0 to 5, so those set
  // give kmpb:00010305. The pair 128 and 64 is packed into one number, 0x80 in the upper half and
  // 0x40 in the lower: kmps=0x00800040.
  kmp.encodings.zarko_kmp_1.caps = {{true, true}, {true, true, true, false, true, false, true},
                                    {true, 16},   {true, 128, 64},
                                    {true, 8192}, {true, false},
                                    {true, true}};
  kmp.encodings.zarko_kmp_1.ext_caps = {{true, true},  {true, false}, {true, true},
                                        {true, false}, {true, false}, {true, true}};
  vchan = {on, {true, {true, {{{true, 24}}, {true, 3992}}}}};
  uvchan = {on, {true, {true, {{{true, 12}}}}}};
  return end;
}

const zsdp_connection connection{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "1.2.3.4", 5};
const std::string sender =
    "eadv:0801100118 cipa:312e322e332e34 cmac:001a2b3c4d5e cpri=5 ctag:70726930 cprt:c352 ";

// The order is part of what is tested. A colon is followed by raw bytes in hex, an equals sign by
// a number that takes four bytes, and a star by the length of an item of filler.
const std::string everything =
    sender +
    "pca1*32 pca2*48 pcs2*48 penc:0001 pcap:0002 plnk=90000 pmtu=1200 "
    "pclr:01 pspr:03 psak:00 pprf:010101020000 psec=0" +
    salsa + aes_256 + aes_128 +
    "mtyp=0 menb=1 menc=0 menc=3 usbc=2 usbp=3 usbb=4 menc=1 "
    "mtyp=1 menb=1 menc=0 audi=1 audy=0 menc=1 audf:00 audi=0 audy=1 menc=2 audf: audi=1 audy=0 "
    "menc=3 audf:00 audi=0 audy=1 menc=4 audf:00 audi=1 audy=0 menc=5 audf:00 audi=1 audy=1 "
    "mtyp=2 menb=1 "
    "menc=0 vidt=1 vidn=1 vidv=1 vidh=0 vidp=0 vidm=1 vidl=7 vicb=0 vidu=1 vidy=1 "
    "menc=1 vidt=1 vidn=2 vidv=0 vidh=1 vidp=0 vidl=7 vicb=1 vidu=0 vidy=1 vidC:0104030528 "
    "menc=2 vidt=1 vidn=3 vidv=0 vidh=0 vidp=1 vidC:010206 vidl=7 vicb=1 viCA:0000100001 "
    "vidu=1 vidy=0 "
    "mtyp=3 menb=1 menc=0 ddce=1 "
    "mtyp=4 menb=1 menc=0 kmpa:00 kmpb:00010305 kmpc=16 kmpx=8192 kmps=0x00800040 kmpf=0 kmpm=1 "
    "kmpl=1 kmpu=0 kmpr=1 kmpt=0 kmph=0 kmpd=1 "
    "mtyp=5 menb=1 menc=0 vchs=3992 vchc=24 mtyp=6 menb=1 menc=0 uvcc=12";

TEST(zsdp_wire, items_are_these_bytes) {
  sZUVO_PRI_CTXT end;
  end.session_tag = "pri0";
  end.local_interop_ctxt.zarko_data_interop_ctxt.ext_caps.cap_packet_prefs = {
      true, 2, {{{zsdp_encapsulation::udp, zsdp_cipher::aes_128_gcm}, {}}}};
  end.local_interop_ctxt.ddc_interop_ctxt = {{true, true}, {true, {true, {{true, true}}}}};
  // An item is a tag of four characters, a length of four bytes with the highest first, and the
  // value, filled up with zeros to a multiple of four. The length does not count the filling: the
  // address has length 7 and one zero after it, the MAC address 6 and two zeros. eadv and ctag are
  // sent even when empty, while an unsupported field, such as the port here, has no item.
  EXPECT_EQ(zsdp::make_offer(end, connection),
            hex("65616476 00000000 63697061 00000007 312e322e 332e3400"
                "636d6163 00000006 001a2b3c 4d5e0000 63707269 00000004 00000005 63746167 00000000"
                "70707266 00000006 01010102 00000000"
                "6d747970 00000004 00000003 6d656e62 00000004 00000001"
                "6d656e63 00000004 00000000 64646365 00000004 00000001"));
}

TEST(zsdp_wire, an_extended_offer_carries_every_item_in_order) {
  sZUVO_PRI_CTXT end = end_with_everything();
  EXPECT_DOCUMENT(zsdp::make_offer(end, connection), everything);
}

TEST(zsdp_wire, any_other_offer_leaves_the_extended_items_out) {
  sZUVO_PRI_CTXT end = end_with_everything();
  // Only the session tag changes. The connection tag stays pri0, so the sender's items still
  // match.
  end.session_tag = "desk";
  EXPECT_DOCUMENT(
      zsdp::make_offer(end, connection),
      sender + "penc:00 pcap:0002 plnk=90000 pmtu=1200 psec=0" + salsa + aes_256 + aes_128 +
          "mtyp=0 menb=1 menc=0 menc=3 usbc=2 "
          "mtyp=1 menb=1 menc=0 audi=1 menc=1 audf:00 menc=2 audf: audi=1 "
          "menc=3 audf:00 audi=0 menc=4 audf:00 menc=5 audf:00 audi=1 "
          "mtyp=2 menb=1 menc=0 vidt=1 menc=1 vidt=1 menc=2 vidt=1 mtyp=3 menb=1 menc=0 "
          "mtyp=4 menb=1 menc=0 kmpa:00 kmpb:00010305 kmpc=16 kmpx=8192 kmps=0x00800040 "
          "kmpf=0 kmpm=1 mtyp=5 menb=1 menc=0 vchs=3992 vchc=24 mtyp=6 menb=1 menc=0 uvcc=12");
}

TEST(zsdp_wire, the_tag_decides_whether_an_offer_is_extended) {
  // SCS with 101 more characters, 104 in all, is enough, and 103 are not; after ssig: the MAC
  // address must be whole. For pri0 the beginning decides, as pri0x shows.
  const std::pair<std::string, bool> cases[] = {
      {"SCS" + std::string(101, 'A'), true},
      {"SCS" + std::string(100, 'A'), false},
      {"ssig:00-1A-2B-3C-4D-5E", true},
      {"ssig:00-1A-2B-3C-4D-5", false},
      {"pri0x", true},
      {"", false},
  };
  for (const auto& [tag, extended] : cases) {
    sZUVO_PRI_CTXT end;
    end.session_tag = tag;
    zuvo_zsdp_set_extended_encodings_flag(end);
    EXPECT_EQ(end.extended_encodings, extended) << tag;
  }
}

TEST(zsdp_wire, the_largest_document_fits) {
  sZUVO_PRI_CTXT end = end_with_everything();
  end.local_advertisement.resize(1000);
  end.connection_tag.resize(127, 't');
  end.local_interop_ctxt.zarko_data_interop_ctxt.ext_caps.cap_packet_prefs.num_entries = 32;
  // A parser refuses an address of 256 bytes, so the 300 characters have to be cut to 255 when the
  // offer is made.
  const bytes offer = zsdp::make_offer(end, {{}, std::string(300, 'a')});
  sZUVO_PRI_CTXT host;
  ASSERT_TRUE(zsdp::take_offer(host, offer));
  EXPECT_EQ(host.peer_address, std::string(255, 'a'));
  EXPECT_EQ(host.connection_tag, end.connection_tag);
}

TEST(zsdp_wire, parsing_an_offer_recovers_all_of_it) {
  sZUVO_PRI_CTXT host;
  host.session_tag = "pri0";
  ASSERT_TRUE(zsdp::take_offer(host, document(everything)));
  EXPECT_EQ(host.session_tag, "pri0");

  // An empty list of FEC modes says nothing, so it alone does not come back.
  host.local_interop_ctxt = host.peer_interop_ctxt;
  // The connection tag needs no copy, as parsing an offer stores it where make_offer reads it.
  host.local_advertisement = host.peer_advertisement;
  std::string expected = everything;
  // The space after the colon makes the search find the one empty audf item and pass over each
  // audf:00.
  expected.erase(expected.find("audf: "), 6);
  EXPECT_DOCUMENT(zsdp::make_offer(host, {host.peer_mac, host.peer_address, host.peer_pri}),
                  expected);
}

// An unknown medium, encoding or security type takes the items that belong to it along, which is
// why plnk=5 is lost after psec=9.
TEST(zsdp_wire, what_is_unknown_or_odd_is_skipped_or_tamed) {
  // On the left is what comes in, on the right what an offer made from the result still says. In
  // the first pprf case the entries are sorted by rank; the second one of rank 2 is dropped, and
  // so is rank 5, as there are only four entries. vidC:0105280409 comes back as 01040528: 05 takes
  // 28 as its value, and the unknown 09 goes. kmpc=0x10002 comes back as 2, its low 16 bits.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"what=1 zero: eadv*1001 penc:0700 pcap:09 pprf*99 plnk=5", "penc:00 plnk=5"},
      {"pprf:020101020102010103050100", "pprf:010103020101"},
      {"pprf:010201020104030100", "pprf:010100"},
      {"psec=9 what=1 plnk=5", ""},
      {"1spi=256 psec=1 1key*16", ""},
      {"psec=2 1key*16 2spi=257 2slt=2 2key*32", aes_256},
      {"mtyp=9 menb=1 menc=0 what: mtyp=1 menb=2", "mtyp=1 menb=1"},
      {"mtyp=1 what=1 menb=1 menc=7 audf:00 menc=0 audf:00 menb=0", "mtyp=1 menb=1 menc=0"},
      {"mtyp=1 menb=1 menc=1 audf:0500 menc=2 audf:05", "mtyp=1 menb=1 menc=1 audf:00 menc=2"},
      {"mtyp=0 menb=1 menc=2 usbc=4 menc=0 usbc=4", "mtyp=0 menb=1 menc=0"},
      {"mtyp=3 menc=0 ctag:41", "mtyp=3 menb=0"},
      {"mtyp=2 menb=1 menc=1 vidC:03 vidC:0105280409", "mtyp=2 menb=1 menc=1 vidC:01040528"},
      {"mtyp=2 menb=1 menc=1 vidC:0105", "mtyp=2 menb=1 menc=1 vidC:01"},
      {"mtyp=2 menb=1 menc=2 vidm=1 viCA:00001000", "mtyp=2 menb=1 menc=2 viCA=4096"},
      {"mtyp=4 menb=1 menc=0 kmpa:07 kmpb:05 kmpc=0x10002 kmpf=0x100 kmpm=2",
       "mtyp=4 menb=1 menc=0 kmpb:05 kmpc=2 kmpf=0 kmpm=1"},
  };
  for (const auto& [received, understood] : cases) {
    sZUVO_PRI_CTXT end = end_with(received);
    EXPECT_DOCUMENT(zsdp::make_offer(end, {}), bare_start + understood) << received;
  }
}

TEST(zsdp_wire, a_malformed_item_fails_the_parse_with_its_reason) {
  start_log();
  // Where there is a limit, the value lies right at it: 256 is the first address length refused,
  // and 499 the last MTU size below 500. An equals sign makes four bytes, which is too long for
  // cprt and pspr.
  const std::pair<std::string, std::string> cases[] = {
      {"cipa*256", "Connection IP address length: 256 >= 256"},
      {"cmac*5", "Connection MAC address length: 5 != 6"},
      {"cpri:", "Unexpected connection PRI address Length: 0 != 4"},
      {"ctag*128", "Connection tag length: 128 >= 128"},
      {"cprt=1", "Unexpected connection port Length: 4 != 2"},
      {"pca2*32", "Unexpected crypto AES-256-GCM Length: 32 != 48"},
      {"penc*101", "Number of Zarko encodings: 101 >= 100"},
      {"pcap*101", "Number of Zarko encapsulations: 101 >= 100"},
      {"pspr=1", "Unexpected Zarko transport session priority length: 4 != 1"},
      {"pprf*10", "Number of Zarko packet preference bytes: 10 is not a multiple of 3!"},
      {"pmtu=499", "Unusable MTU size: 499 < 500"},
      {"psec:01", "Unexpected security type Length: 1 != 4"},
      {"psec=1 1key*32", "AES 128 key length: 32 != 16"},
      {"psec=3 s12t*8", "Unexpected Salsa20-256-round12 spi Length: 8 != 4"},
      {"mtyp:", "Unexpected media type Length: 0 != 4"},
      {"mtyp=0 menb:01", "Unexpected USB media enable Length: 1 != 4"},
      {"mtyp=1 menc:01", "Unexpected audio encoding type Length: 1 != 4"},
      {"mtyp=1 menc=0 audy*2", "Unexpected standby mode length: 2 != 4"},
      {"mtyp=2 menc=2 viCA*3", "Unexpected image cache length: 3 > 100"},
      {"mtyp=4 menc=0 kmpb*101", "Number of pointer shape bitmap types: 101 >= 100"},
      {"mtyp=5 menc=0 vchs=0", "Unusable buffer size: 0 < 1"},
  };
  for (const auto& [items, reason] : cases) {
    sZUVO_PRI_CTXT end;
    EXPECT_FALSE(zsdp::take_answer(end, document(items))) << items;
    EXPECT_TRUE(log_contains(reason)) << reason;
  }
}

TEST(zsdp_wire, a_cut_or_damaged_document_never_does_harm) {
  const bytes whole = document(everything);
  sZUVO_PRI_CTXT end = end_with_everything();
  // Items are filled up to multiples of four bytes, so a cut at such a size could fall between two
  // items and leave a valid document. Odd sizes cannot.
  for (size_t size = 1; size < whole.size(); size += 2) {
    EXPECT_FALSE(zsdp::take_answer(end, byte_view{whole}.first(size))) << size;
  }
  // Rounded up to a multiple of four in 32 bits, the length 0xfffffffd would wrap to 0, and the
  // item would seem to fit.
  EXPECT_FALSE(zsdp::take_answer(end, hex("77686174 fffffffd 00000000")));

  std::mt19937 random{1};
  for (int round = 0; round < 1000; ++round) {
    bytes damaged = whole;
    for (int i = 0; i < 4; ++i)
      damaged[random() % damaged.size()] = static_cast<uint8_t>(random() % 8);
    // Refusing is a good outcome. What is accepted must also survive negotiation, and the answer
    // made from it must parse. The record is kept between rounds, so leftovers of earlier ones
    // take part.
    if (!zsdp::take_offer(end, damaged)) continue;
    zsdp::negotiate(end, ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST);
    EXPECT_TRUE(zsdp::take_answer(end, zsdp::make_answer(end, connection)));
  }
}

TEST(zsdp_wire, the_connection_tag_is_found_anywhere) {
  std::string tag;
  EXPECT_OK(zuvo_zsdp_parse_connection_tag(document("cipa:31 mtyp=1 ctag:6465736b"), tag));
  EXPECT_EQ(tag, "desk");
  EXPECT_OK(zuvo_zsdp_parse_connection_tag(document("ctag*127"), tag));
  EXPECT_EQ(zuvo_zsdp_parse_connection_tag(document("ctag*128"), tag), ZUVO_ERR_FAILURE);
  EXPECT_EQ(zuvo_zsdp_parse_connection_tag(document("cipa:31"), tag), ZUVO_ERR_NOT_FOUND);
  // The length says 8 but one byte follows: that is a failure, not a tag that was not found.
  EXPECT_EQ(zuvo_zsdp_parse_connection_tag(hex("63746167 00000008 41"), tag), ZUVO_ERR_FAILURE);
}

TEST(zsdp_wire, the_dump_shows_no_key_and_no_tag) {
  start_log();
  bytes cut = document("cpri=0x090a41 ctag*12 pcs2*48 psec=1 1key*16 1slt*4 2key*32");
  // The items take 12, 20, 56, 12, 24, 12 and 40 bytes, 176 in all. Two less leaves 174 and cuts
  // the last key short; what remains of it must still show as stars, 0x2a.
  cut.resize(cut.size() - 2);
  zuvo_zsdp_dump(cut);
  ASSERT_TRUE(log_contains("ZSDP contains: 174 bytes"));
  EXPECT_THAT(log_text(), HasSubstr("[0008]: 0x00 0x09 0x0a 0x41  |  (NULL)(TAB)(NL)A"));
  EXPECT_THAT(log_text(), HasSubstr("[0172]: 0x2a 0x2a  |  **"));
  EXPECT_THAT(log_text(), Not(HasSubstr("0x11")));
}

}  // namespace
}  // namespace zarko::test
