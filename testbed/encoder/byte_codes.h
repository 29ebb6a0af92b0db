// The byte codes that a slice's colour bytes take, before they are compressed, when the session
// negotiated the colour prefilter. The decoder expands each byte through a table that the stream
// itself fills, so that a colour the slice uses again costs one byte:
//
//   escape                                 the first byte: the escape byte
//   escape 5 1 index red green blue        entry `index` becomes the three bytes of a colour
//   index                                  the entry's bytes
//   escape 0                               the escape byte itself, in the identity table
//
// A slice of many colours that each come seldom is smaller in the identity table, every byte
// standing for itself and the rarest byte chosen as the escape; so both are made and the smaller
// kept. Each slice starts the table afresh.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zarko::testbed {

// `colours` are red, green and blue bytes in turn.
std::vector<uint8_t> prefilter_codes(std::span<const uint8_t> colours);

}  // namespace zarko::testbed
