// The audio compressor of HD-audio stream packets (stream_packet.h has the formats): the local
// compression level of each role, the receiving side that turns a packet back into 16-bit stereo
// PCM, and the sending side that compresses a bit-serial stream at the local level.
//
// The receiving side runs on the transport's receive thread alone and the sending side on its
// sender's. Levels, compression and reset take the recursive mutex "audio_cmprs", and so does the
// part of decompression that uses the interpolators, which a reset clears.
#pragma once

#include <cstdint>
#include <span>

#include "audio/codec/stream_packet.h"
#include "runtime/bytes.h"
#include "runtime/status.h"

namespace zarko {

// Once, among the drivers at start-up; ZUVO_ERR_NOT_READY the second time.
eZUVO_ERR zuvo_audio_cmprs_init();

// At the end of every connection: levels 0, coders and filters as new.
eZUVO_ERR zuvo_audio_cmprs_reset();

// The local level of the present role; ZUVO_ERR_NOT_SUPPORTED above 15.
eZUVO_ERR zuvo_audio_cmprs_set_level(uint32_t level);

// Client role: downstream is the flags of the last packet decompressed, upstream the local level.
// Host role: downstream the local level, upstream the last flags seen from the client.
eZUVO_ERR zuvo_audio_cmprs_get_level(uint32_t* downstream, uint32_t* upstream);
eZUVO_ERR zuvo_audio_cmprs_get_max_level(uint32_t* level);

// Turns a compressed packet into PCM pairs. `length` holds the capacity of `out` and comes back as
// the bytes written; 0 with success means the payload is to be read as a bit-serial stream. The
// compression word loses its format and flag bits once it has been used.
eZUVO_ERR zuvo_audio_cmprs_decompress(byte_view payload, uint32_t* word, std::span<uint8_t> out,
                                      uint32_t* length);

// Compresses a bit-serial stream. `length` 0 with success: send the stream as it is, with the word
// unchanged. Otherwise the word says how the packet was compressed. A failure also leaves `length`
// 0 and the word unchanged, and the stream is sent as it is all the same.
eZUVO_ERR zuvo_audio_cmprs_compress(byte_view stream, uint32_t* word, std::span<uint8_t> out,
                                    uint32_t* length);

}  // namespace zarko
