// Documents for the ZSDP tests, written as text by code that shares nothing with the stack:
//
//   "mtyp=3"         a 32-bit number
//   "cmac:0a0b0c"    bytes in hexadecimal
//   "1key*16"        that many bytes 0x11
#pragma once

#include <sstream>

#include "signalling/zsdp/exchange.h"
#include "testbed/session/support.h"

namespace zarko::test {

inline bytes document(const std::string& items) {
  const auto word = [](size_t n) {
    return bytes{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  };
  bytes out;
  std::istringstream in{items};
  for (std::string item; in >> item;) {
    const std::string rest = item.substr(5);
    const bytes value = item[4] == ':'   ? hex(rest)
                        : item[4] == '*' ? bytes(std::stoul(rest), 0x11)
                                         : word(std::stoul(rest, nullptr, 0));
    for (const bytes& part : {bytes(item.begin(), item.begin() + 4), word(value.size()), value}) {
      out.insert(out.end(), part.begin(), part.end());
    }
    out.resize((out.size() + 3) / 4 * 4);
  }
  return out;
}

// The other way, for comparisons that can be read when they fail.
inline std::string items_of(const bytes& whole) {
  std::string text;
  for (byte_reader in{whole}; in.left() > 0 && !in.overran();) {
    text += text_of(in.bytes(4));
    const uint32_t length = in.u32_be();
    text += ':' + to_hex(in.bytes(length)) + ' ';
    in.skip(-length % 4);
  }
  return text;
}

#define EXPECT_DOCUMENT(actual, items) EXPECT_EQ(items_of(actual), items_of(document(items)))

// What every document of a context without addresses, advertisement or tag begins with.
inline const std::string bare_start = "eadv: cipa: cmac:000000000000 cpri=0 ctag: ";

// An end whose local record holds these items, and whose documents are extended.
inline sZUVO_PRI_CTXT end_with(const std::string& items) {
  sZUVO_PRI_CTXT reader;
  EXPECT_TRUE(zsdp::take_offer(reader, document(items))) << items;
  sZUVO_PRI_CTXT end;
  end.session_tag = "pri0";
  end.local_interop_ctxt = reader.peer_interop_ctxt;
  return end;
}

inline const std::string aes_128 = " psec=1 1key*16 1slt=1 1spi=256 ";
inline const std::string aes_256 = " psec=2 2key*32 2slt=2 2spi=257 ";
inline const std::string salsa = " psec=3 s12k*32 s12s=3 s12t=258 ";

}  // namespace zarko::test
