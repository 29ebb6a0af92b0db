// The host's negotiation, the client's check of the answer, and the masking of keys.
#include "tests/signalling/zsdp/documents.h"

namespace zarko::test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr auto soft_host = ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST;
constexpr auto hard_host = ZUVO_DEVICE_FAMILY_HALVI_HOST;

const std::string all_ciphers = "psec=0" + salsa + aes_256 + aes_128;

bytes answer_of(sZUVO_PRI_CTXT& host, const bytes& offer, eZUVO_DEVICE_FAMILY family = soft_host) {
  EXPECT_TRUE(zsdp::take_offer(host, offer));
  zsdp::negotiate(host, family);
  return zsdp::make_answer(host, {});
}

struct negotiation_case {
  std::string host, offer, answer;
  eZUVO_DEVICE_FAMILY family = soft_host;
};

// `block` stands before the items of all three documents.
void expect_answers(const std::string& block, const std::vector<negotiation_case>& cases) {
  for (const auto& [local, offer, answer, family] : cases) {
    sZUVO_PRI_CTXT host = end_with(block + local);
    std::string expected = bare_start + block;
    expected += answer;
    EXPECT_DOCUMENT(answer_of(host, document(block + offer), family), expected)
        << local << " / " << offer;
  }
}

TEST(zsdp_negotiation, transport_options) {
  expect_answers(
      "", {
              {"penc:0001 plnk=1000000 pmtu=1200", "penc:00 plnk=50000", "penc:00 plnk=50000"},
              {"penc:0001 pmtu=1200", "penc:0001 pmtu=1500", "penc:0001 pmtu=1200"},
              {"pcap:0102 pclr:01 pspr:04 psak:01", "pcap:0102 pclr:01 pspr:04 psak:01",
               "pcap:01 pclr:01 pspr:02 psak:01"},
              {"pcap:000102 pclr:01 pspr:04 psak:01", "pcap:0001 pclr:01 pspr:01 psak:01",
               "pcap:00 pclr:00 pspr:01 psak:00"},
              {"pcap:0102 pclr:01 pspr:03", "pcap:02 pclr:01 pspr:01", "pcap:02 pclr:00 pspr:03"},
              {"pcap:01 pclr:01 pspr:04", "pcap:02 pclr:01", "pclr:00 pspr:02"},
          });
}

TEST(zsdp_negotiation, packet_preferences_go_by_summed_rank_and_ties_by_family) {
  const std::string local = "pprf:010101020103030001";
  expect_answers("", {
                         {local, "pprf:010103020101", "pprf:010101020103", hard_host},
                         {local, "pprf:010103020101", "pprf:010103020101"},
                         {local, "pprf:010102020001030101040103", "pprf:010101020001030103"},
                         {local, "pprf:010102", ""},
                         {"pca1*32 pprf:010101", "pprf:010101", "pca1*32 pprf:010101"},
                         {"pca1*32 pprf:010101", "", ""},
                     });
}

TEST(zsdp_negotiation, exactly_one_cipher_is_chosen) {
  expect_answers("", {
                         {all_ciphers, all_ciphers, salsa},
                         {all_ciphers, all_ciphers, aes_128, hard_host},
                         {all_ciphers, all_ciphers + "mtyp=2 menb=1 menc=2", salsa, hard_host},
                         {all_ciphers, "psec=0" + aes_256, aes_256},
                         {all_ciphers, "psec=0", "psec=0"},
                         {aes_128, "psec=0" + salsa, ""},
                     });
}

TEST(zsdp_negotiation, media_and_their_encodings) {
  expect_answers("", {
                         {"mtyp=3 menb=1 menc=0 mtyp=4 menb=1",
                          "mtyp=3 menb=0 menc=0 mtyp=5 menb=1", "mtyp=3 menb=0"},
                     });
  expect_answers("mtyp=0 menb=1 ",
                 {
                     {"menc=0 menc=3 usbc=2 usbp=1 menc=1", "menc=1 menc=0 menc=3 usbc=4",
                      "menc=0 menc=3 usbc=2 menc=1"},
                     {"menc=0 menc=1", "menc=1", "menc=1"},
                 });
  expect_answers("mtyp=1 menb=1 ", {
                                       {"menc=0 audy=1 menc=2 audf:00 audi=1 menc=3 audf:00",
                                        "menc=0 audy=0 menc=2 audf:00 audi=1 menc=3 menc=4",
                                        "menc=0 audy=0 menc=2 audf:00 audi=1 menc=3"},
                                   });
  expect_answers("mtyp=4 menb=1 menc=0 ",
                 {
                     {"kmpa:00 kmpb:0001 kmps=0x00800040", "kmpa:07 kmpb:0102 kmps=0x00400080",
                      "kmpb:01 kmps=0x00400040"},
                     {"kmpb:00", "kmpb:01", ""},
                 });
  expect_answers("mtyp=5 menb=1 menc=0 ",
                 {{"vchs=65536 vchc=16", "vchs=8192 vchc=32", "vchs=8192 vchc=16"}});
}

TEST(zsdp_negotiation, video_keeps_the_newest_encoding) {
  expect_answers("mtyp=2 menb=1 ", {
                                       {"menc=0 vidt=1 menc=1 menc=2 vidn=4",
                                        "menc=0 vidt=1 menc=1 menc=2 vidn=2", "menc=2 vidn=2"},
                                       {"menc=0 menc=1", "menc=0 menc=2", "menc=0"},
                                       {"menc=2 vidC:01 viCA:0000100001",
                                        "menc=2 vidC:02 viCA:00002000", "menc=2 vidC: viCA=4096"},
                                   });
  expect_answers("mtyp=2 menb=1 menc=1 ", {
                                              {"vidC:010403", "vidC:01040528", "vidC:01040528"},
                                              {"vidC:01040510", "vidC:01040528", "vidC:01040510"},
                                              {"vidC:0104", "vidC:01", ""},
                                              {"vidC:0104", "vidC:01", "vidC:01", hard_host},
                                              {"vidC:0103", "vidC:0103", "", hard_host},
                                          });
}

TEST(zsdp_negotiation, names_each_step_in_the_log) {
  start_log();
  const std::string items =
      aes_128 +
      "mtyp=0 menb=1 menc=3 mtyp=1 menb=1 menc=1 audf:0005 "
      "mtyp=2 menb=1 menc=1 vidC:0528 mtyp=3 menb=1 mtyp=5 menb=1 menc=0 vchc=8";
  sZUVO_PRI_CTXT host = end_with("pcap:09" + items);
  answer_of(host, document(items));
  ASSERT_TRUE(log_contains("zarko_vchan_1 number channels - negotiated: 8"));
  for (const char* line : {
           "[1]ZSDP parse(offer): END",
           "[3]Unknown Zarko encapsulation: 0x9",
           "[6]ZSDP parse(media.vchan.encodings.zarko_vchan_1.caps.tlv_cap): START",
           "[6]Found FEC mode: FEC mode 1",
           "[6]Unknown FEC mode: 0x5",
           "[6]Found color encoder option: bandwidth threshold 40",
           "Zarko link rate - negotiation bypassed",
           "Zarko security AES-128-GCM supported (0=unsupported)           - negotiated: 1",
           "USB enable (0=disabled) - local: 1",
           "zarko_usb_urb_1 number channels - negotiation bypassed",
           "zarko_audio_adpcm_48k_stereo FEC mode 1 enabled (0=disabled) - negotiated: 1",
           "DDC encodings - negotiation bypassed",
       }) {
    EXPECT_THAT(log_text(), HasSubstr(line));
  }
}

TEST(zsdp_answer, is_held_to_the_offer) {
  const std::string video = "mtyp=2 menb=1 ";
  struct {
    std::string offer, answer, kept;
    const char* tag = "pri0";
  } const cases[] = {
      {aes_128, "psec=0", ""},
      {aes_128, all_ciphers, "psec=1 1key:00000000000000000000000000000000 1slt=0 1spi=0"},
      {aes_128, "psec=1", ""},
      {aes_128, "psec=1 1key*16 1slt=1", ""},
      {"psec=0" + aes_128, "psec=0", "psec=0"},
      {aes_128, "pprf:010100", ""},
      {"pprf:010101020103", "pca1*32 pprf:010103020102030101", "pprf:010101"},
      {"pprf:010101", "pca1*32 pprf:010101", "", "desk"},
      {"penc:0001", "penc:0001", "penc:00", "desk"},
      {"plnk=900 pmtu=1200", "plnk=100 pmtu=9000", "plnk=100 pmtu=1200"},
      {"pmtu=1200 pclr:00 pspr:01", "plnk=7 pclr:01 pspr:03", "plnk=7 pclr:01 pspr:03"},
      {"", "mtyp=0 menb=1 menc=0", ""},
      {"mtyp=1 menb=0 menc=0", "mtyp=1 menb=1 menc=0", "mtyp=1 menb=0"},
      {video + "menc=0", video + "menc=2 vidn=4", video},
      {video + "menc=2 viCA=4096", video + "menc=2 vidn=9 viCA:ffffffff01",
       video + "menc=2 vidn=9 viCA:0000100001"},
      {"mtyp=4 menb=1 menc=0 kmpc=16 kmpx=8192 kmps=0x00800080",
       "mtyp=4 menb=1 menc=0 kmpc=999 kmps=0xffff0020",
       "mtyp=4 menb=1 menc=0 kmpc=16 kmps=0x00800020"},
  };
  for (const auto& [offer, answer, kept, tag] : cases) {
    sZUVO_PRI_CTXT client = end_with(offer);
    client.session_tag = tag;
    zsdp::make_offer(client, {});
    ASSERT_TRUE(zsdp::take_answer(client, document(answer))) << answer;

    sZUVO_PRI_CTXT result = end_with("");
    result.local_interop_ctxt = client.negotiated_interop_ctxt;
    EXPECT_DOCUMENT(zsdp::make_offer(result, {}), bare_start + kept) << offer << " / " << answer;
  }
}

TEST(zsdp_answer, cannot_leave_the_encodings_of_a_media_that_was_not_offered) {
  sZUVO_PRI_CTXT client = end_with("mtyp=1 menb=0 menc=0");
  ASSERT_TRUE(zsdp::take_answer(client, document("mtyp=1 menb=1 menc=0 audi=1")));
  const auto& audio = client.negotiated_interop_ctxt.audio_interop_ctxt.encodings;
  EXPECT_FALSE(audio.supported || audio.zarko_audio_1.supported);
  EXPECT_FALSE(is_enabled(audio.zarko_audio_1.caps.cap_audio_input_enable));
}

TEST(zsdp_answer, replaces_the_last_sessions_keys_and_port_but_not_our_addresses) {
  sZUVO_PRI_CTXT client = end_with(aes_128 + salsa);
  client.peer_address = "server";
  const zarko_data_capabilities& peer = client.peer_interop_ctxt.zarko_data_interop_ctxt;

  ASSERT_TRUE(
      zsdp::take_answer(client, document("eadv:0802 cipa:31 ctag:31 cprt:104c pca1*32" + aes_128)));
  EXPECT_EQ(peer.udp_port.port_num, 4172);
  EXPECT_EQ(peer.caps.cap_encryption.aes_128_gcm.data.spi, 256u);
  EXPECT_EQ(client.peer_advertisement, hex("0802"));
  EXPECT_EQ(client.peer_address, "server");
  EXPECT_EQ(client.connection_tag, "");

  ASSERT_TRUE(zsdp::take_answer(client, document(salsa)));
  EXPECT_FALSE(peer.udp_port.supported || peer.crypto_aes_128_gcm.supported);
  EXPECT_EQ(peer.caps.cap_encryption.aes_128_gcm.data.key[0], 0);
  EXPECT_TRUE(client.peer_advertisement.empty());

  ASSERT_FALSE(zsdp::take_answer(client, document(salsa + "mtyp:")));
  EXPECT_FALSE(
      client.negotiated_interop_ctxt.zarko_data_interop_ctxt.caps.cap_encryption.supported);
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  while (times-- > 0) all += text;
  return all;
}

TEST(zsdp_keys, are_masked_by_the_documents_role_and_only_while_both_flags_are_set) {
  const std::string items = "pca2*48 pprf:010102" + aes_128;
  sZUVO_PRI_CTXT client = end_with(items);
  sZUVO_PRI_CTXT host = end_with(items);
  key_scramble masks{true, true};
  masks.offer_key_mask.fill(0x0F);
  masks.answer_key_mask.fill(0xF0);
  client.local_interop_ctxt.udp_key_scramble = host.local_interop_ctxt.udp_key_scramble = masks;
  const auto masked = [](const std::string& byte) {
    return bare_start + "pca2:" + repeated(byte, 32) + repeated("11", 16) +
           " pprf:010102 psec=1 1key:" + repeated(byte, 16) + " 1slt=1 1spi=256";
  };

  const bytes offer = zsdp::make_offer(client, {});
  EXPECT_DOCUMENT(offer, masked("1e"));
  const bytes answer = answer_of(host, offer);
  EXPECT_DOCUMENT(answer, masked("e1"));
  ASSERT_TRUE(zsdp::take_answer(client, answer));
  for (const sZUVO_PRI_CTXT& end : {client, host}) {
    const zarko_data_capabilities& peer = end.peer_interop_ctxt.zarko_data_interop_ctxt;
    EXPECT_EQ(to_hex(peer.caps.cap_encryption.aes_128_gcm.data.key), repeated("11", 16));
    EXPECT_EQ(to_hex(peer.crypto_aes_256_gcm.crypto_data), repeated("11", 48));
  }

  for (bool key_scramble::*flag :
       {&key_scramble::scramble_values_valid, &key_scramble::scrambling_enabled}) {
    (client.local_interop_ctxt.udp_key_scramble = masks).*flag = false;
    EXPECT_DOCUMENT(zsdp::make_offer(client, {}), masked("11"));
  }
}

TEST(zsdp_keys, middle_boxes_rule_out_salsa_and_the_blobs) {
  sZUVO_PRI_CTXT client = end_with("pca1*32 pprf:010101" + salsa + aes_128);
  client.mitm_present = true;
  EXPECT_DOCUMENT(zsdp::make_offer(client, {}), bare_start + "pprf:010101" + aes_128);
  client.mitm_present = false;
  EXPECT_THAT(items_of(zsdp::make_offer(client, {})), Not(HasSubstr("s12k")));

  sZUVO_PRI_CTXT host = end_with(all_ciphers);
  host.mitm_present = true;
  EXPECT_DOCUMENT(answer_of(host, document(all_ciphers)), bare_start + aes_128);
}

TEST(zsdp_exchange, the_answer_names_the_hosts_own_port_or_the_external_one) {
  sZUVO_PRI_CTXT host = end_with("cprt:104c");
  EXPECT_DOCUMENT(answer_of(host, document("cprt:c352")), bare_start + "cprt:104c");

  zarko_data_capabilities& local = host.local_interop_ctxt.zarko_data_interop_ctxt;
  local.external_udp_address = "9.9.9.9";
  local.external_udp_port = {true, 0x1234};
  EXPECT_DOCUMENT(zsdp::make_answer(host, {{}, "1.2.3.4"}),
                  "eadv: cipa:392e392e392e39 cmac:000000000000 cpri=0 ctag: cprt:1234");
}

}  // namespace
}  // namespace zarko::test
