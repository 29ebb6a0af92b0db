/*
 * Takes stream packets from their bit-serial form to a compressed one, and from the compressed
 * form to 16-bit stereo PCM. Sending parses the stream, then mixes to one channel, halves the rate
 * and codes to ADPCM as the local level asks; receiving undoes these steps in the opposite order,
 * guided by the packet's word. One module holds the state of both directions, and the device's
 * role picks the level and peer flags that apply. Reset, the calls that set or get a level, and
 * both conversions return ZUVO_ERR_NOT_READY until init has run.
 */
#include "audio/codec/cmprs.h"

#include <atomic>
#include <mutex>

#include "audio/codec/filters.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/rtos.h"

namespace zarko {
namespace {

// Each direction has its own packet record, so a packet being received does not overwrite one
// being sent. The filters are per channel and keep their state from packet to packet. Both
// directions use scratch, so it may be touched only under the mutex.
struct audio_cmprs_module {
  rtos_recursive_mutex mutex = zuvo_rtos_recursive_mutex_create();  // "audio_cmprs"
  std::atomic<bool> initialized = false;

  uint32_t host_level = 0;
  uint32_t client_level = 0;
  uint32_t host_peer_flags = 0;
  uint32_t client_peer_flags = 0;

  sZUVO_AUDIO_CMPRS_PKT_STATE compression;
  sZUVO_AUDIO_CMPRS_PKT_STATE decompression;
  std::array<decimator_state, 2> decimators{};
  std::array<interpolator_state, 2> interpolators{};
  std::array<int16_t, cmprs_max_frames> scratch{};
};

immortal<audio_cmprs_module> module;

// Downstream runs from host to client, so the two roles receive and send in opposite directions.
stream_direction receiving_direction() {
  return zuvo_device_is_client ? stream_direction::downstream : stream_direction::upstream;
}
stream_direction sending_direction() {
  return zuvo_device_is_client ? stream_direction::upstream : stream_direction::downstream;
}

// Returns a reference into the module, so callers hold the mutex while they read or write through
// it.
uint32_t& local_level() {
  return zuvo_device_is_client ? module->client_level : module->host_level;
}
uint32_t& peer_flags() {
  return zuvo_device_is_client ? module->client_peer_flags : module->host_peer_flags;
}

// Called with the mutex held. With the levels at 0, compression passes streams through unchanged
// until a level is set again.
void clear_state() {
  module->host_level = module->client_level = 0;
  module->host_peer_flags = module->client_peer_flags = 0;
  module->compression.coder = {adpcm_initial_state, adpcm_initial_state};
  module->compression.skipped = 0;
  module->decompression.skipped = 0;
  for (auto& filter : module->decimators) audio_cmprs_decimator_reset(&filter);
  for (auto& filter : module->interpolators) audio_cmprs_interpolator_reset(&filter);
}

eZUVO_ERR null_pointer() {
  ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_NULL_POINTER, "NULL pointer was passed!");
  return ZUVO_ERR_NULL_POINTER;
}

// Restates the word's bits as the flags that a level is made of, so that one set of tests serves
// both directions.
uint32_t flags_of_word(uint32_t word) {
  uint32_t flags = ZUVO_AUDIO_CMPRS_ON;
  if (word & cmprs_word_adpcm) flags |= ZUVO_AUDIO_CMPRS_ADPCM;
  if (word & cmprs_word_mono) flags |= ZUVO_AUDIO_CMPRS_MONO;
  if (word & cmprs_word_half_rate) flags |= ZUVO_AUDIO_CMPRS_HALF_RATE;
  return flags;
}

// Steps 5 to 7 of decompression, on the decoded record.
eZUVO_ERR expand_samples(sZUVO_AUDIO_CMPRS_PKT_STATE& record, uint32_t flags) {
  // The order matters: ADPCM gives the half-rate samples, interpolation needs those, and the copy
  // to the second channel comes last so that it takes the finished samples.
  const size_t channels = std::min<size_t>(record.channels, 2);
  if (flags & ZUVO_AUDIO_CMPRS_ADPCM) {
    for (size_t ch = 0; ch < channels; ++ch) {
      const auto samples = std::span{record.samples[ch]}.first(record.data_count);
      if (!audio_adpcm_decode(record.nibbles[ch], samples, record.coder[ch])) {
        ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE,
                       "zuvo_audio_cmprs_decompress: invalid coder state (step index %d)",
                       record.coder[ch].step_index);
        return ZUVO_ERR_FAILURE;
      }
    }
  }
  if (flags & ZUVO_AUDIO_CMPRS_HALF_RATE) {
    // The count comes with the decoded record, and scratch holds cmprs_max_frames samples, so a
    // larger one must be refused before the span is cut.
    if (record.interpolated_count > cmprs_max_frames) {
      ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE,
                     "zuvo_audio_cmprs_decompress: cannot interpolate to %d samples",
                     record.interpolated_count);
      return ZUVO_ERR_FAILURE;
    }
    // Keeps a reset from clearing the interpolators midway, and compression from using scratch at
    // the same time.
    const std::scoped_lock lock{module->mutex};
    for (size_t ch = 0; ch < channels; ++ch) {
      const auto output = std::span{module->scratch}.first(record.interpolated_count);
      audio_cmprs_interpolate_by_2(std::span{record.samples[ch]}.first(record.data_count), output,
                                   module->interpolators[ch]);
      // Clears the whole channel first, so that nothing but zeros lies beyond the interpolated
      // samples.
      record.samples[ch] = {};
      std::ranges::copy(output, record.samples[ch].begin());
    }
    record.data_count = record.interpolated_count;
  }
  // Whatever channel 1 the packet carries, a mono packet plays channel 0 on both sides.
  if (flags & ZUVO_AUDIO_CMPRS_MONO) {
    record.samples[1] = record.samples[0];
    record.channels = 2;
  }
  return ZUVO_SUCCESS;
}

}  // namespace

eZUVO_ERR zuvo_audio_cmprs_init() {
  // The exchange lets exactly one caller go on to clear the state, even if two arrive together.
  if (module->initialized.exchange(true)) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{module->mutex};
  clear_state();
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_audio_cmprs_reset() {
  if (!module->initialized) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{module->mutex};
  clear_state();
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_audio_cmprs_set_level(uint32_t level) {
  if (!module->initialized) return ZUVO_ERR_NOT_READY;
  if (level > audio_cmprs_max_level) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_NOT_SUPPORTED, "compression level 0x%2.2X not supported",
                   level);
    return ZUVO_ERR_NOT_SUPPORTED;
  }
  const std::scoped_lock lock{module->mutex};
  local_level() = level;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_audio_cmprs_get_level(uint32_t* downstream, uint32_t* upstream) {
  if (!module->initialized) return ZUVO_ERR_NOT_READY;
  if (!downstream || !upstream) return null_pointer();
  const std::scoped_lock lock{module->mutex};
  // The peer's value is 0 after a reset until a packet has been decompressed.
  if (zuvo_device_is_client) {
    *downstream = module->client_peer_flags;
    *upstream = module->client_level;
  } else {
    *downstream = module->host_level;
    *upstream = module->host_peer_flags;
  }
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_audio_cmprs_get_max_level(uint32_t* level) {
  if (!level) return null_pointer();
  *level = audio_cmprs_max_level;
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_audio_cmprs_decompress(byte_view payload, uint32_t* word, std::span<uint8_t> out,
                                      uint32_t* length) {
  if (!module->initialized) return ZUVO_ERR_NOT_READY;
  if (!word || !length) return null_pointer();
  // The capacity is saved before length is zeroed, so every return from here on reports no output
  // unless PCM was written.
  const uint32_t capacity = *length;
  *length = 0;
  const uint32_t format = *word >> cmprs_word_format_shift & cmprs_word_format_mask;
  if (format == 0) return ZUVO_SUCCESS;
  if (format == 1 && (*word & cmprs_word_variant)) return ZUVO_ERR_NOT_SUPPORTED;

  sZUVO_AUDIO_CMPRS_PKT_STATE& record = module->decompression;
  const uint32_t flags = flags_of_word(*word);
  record.flags = flags;
  if (const eZUVO_ERR status = audio_cmprs_pkt_decode(payload, *word & cmprs_word_frames_mask,
                                                      receiving_direction(), record)) {
    // A form that the decoder does not support is no failure here: length stays 0 and the word
    // keeps its bits, so the caller can still read the payload as a stream.
    if (status == ZUVO_ERR_NOT_SUPPORTED) return ZUVO_SUCCESS;
    ZUVO_LOG_ERROR(AUDIO_CMPRS, status,
                   "zuvo_audio_cmprs_decompress: failed parsing compressed pkt");
    return status;
  }
  if (const eZUVO_ERR status = expand_samples(record, flags)) return status;

  // Goes in as the capacity of the output and comes back as the bytes written.
  uint32_t written = capacity;
  if (const eZUVO_ERR status = audio_cmprs_pkt_build_stream_data(record, flags, out, written)) {
    if (status == ZUVO_ERR_NOT_SUPPORTED) {
      ZUVO_LOG_ERROR(AUDIO_CMPRS, status,
                     "zuvo_audio_cmprs_decompress: audio_cmprs_pkt_build_zarko not supported");
      return ZUVO_SUCCESS;
    }
    ZUVO_LOG_ERROR(AUDIO_CMPRS, status, "audio_cmprs_pkt_build_zarko: failed");
    return status;
  }
  *length = written;
  {
    // Reached only when PCM was built, so a packet that failed or fell back leaves the peer's
    // flags as they were.
    const std::scoped_lock lock{module->mutex};
    peer_flags() = flags;
  }
  *word &= ~(cmprs_word_compressed | cmprs_word_adpcm | cmprs_word_half_rate | cmprs_word_mono);
  return ZUVO_SUCCESS;
}

eZUVO_ERR zuvo_audio_cmprs_compress(byte_view stream, uint32_t* word, std::span<uint8_t> out,
                                    uint32_t* length) {
  if (!module->initialized) return ZUVO_ERR_NOT_READY;
  if (!word || !length) return null_pointer();
  *length = 0;
  // Held to the end, because the level, the record, the decimators and scratch must stay
  // consistent for the whole packet.
  const std::scoped_lock lock{module->mutex};
  const uint32_t level = local_level();
  if (level == 0) return ZUVO_SUCCESS;
  if (level > audio_cmprs_max_level) {
    ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_NOT_SUPPORTED,
                   "ERROR: compression level 0x%2.2X not supported", level);
    return ZUVO_ERR_NOT_SUPPORTED;
  }
  sZUVO_AUDIO_CMPRS_PKT_STATE& record = module->compression;
  if (const eZUVO_ERR status = audio_cmprs_pkt_parse_zarko(stream, *word & cmprs_word_frames_mask,
                                                           sending_direction(), record)) {
    return status == ZUVO_ERR_NOT_SUPPORTED ? ZUVO_SUCCESS : status;
  }
  if (level & ZUVO_AUDIO_CMPRS_MONO && record.channels == 2) {
    // The sum is formed as an int, so two full-scale samples do not overflow. The shift rounds
    // down: 3 and 4 give 3, -3 and -4 give -4.
    for (size_t k = 0; k < record.data_count; ++k) {
      record.samples[0][k] =
          static_cast<int16_t>((record.samples[0][k] + record.samples[1][k]) >> 1);
    }
    record.channels = 1;
  }
  // The record is reused from packet to packet, so a count left by a half-rate packet must not
  // reach a full-rate one.
  record.interpolated_count = 0;
  if (level & ZUVO_AUDIO_CMPRS_HALF_RATE) {
    std::array<uint8_t, 2> produced{};
    for (size_t ch = 0; ch < record.channels; ++ch) {
      audio_cmprs_decimate_by_2(std::span{record.samples[ch]}.first(record.data_count),
                                module->scratch, produced[ch], module->decimators[ch]);
      std::ranges::copy(std::span{module->scratch}.first(produced[ch]), record.samples[ch].begin());
    }
    // The phases carry over between packets, and a mono packet moves channel 0's alone: the
    // channels can then halve to different counts, which no packet can carry.
    if (record.channels == 2 && produced[0] != produced[1]) {
      ZUVO_LOG_ERROR(AUDIO_CMPRS, ZUVO_ERR_FAILURE, "decimation count mis-match!");
      return ZUVO_ERR_FAILURE;
    }
    // Saved before data_count is overwritten: the receiving side interpolates to this count, and
    // the halved one alone could not tell an odd count from an even one.
    record.interpolated_count = record.data_count;
    record.data_count = produced[0];
  }
  // The encoder advances a copy, so record.coder still holds the state from before the first
  // sample when the packet is built; a decoder has to start from that state.
  std::array<sZUVO_AUDIO_ADPCM_STATE, 2> advanced = record.coder;
  if (level & ZUVO_AUDIO_CMPRS_ADPCM) {
    for (size_t ch = 0; ch < record.channels; ++ch) {
      audio_adpcm_encode(std::span{record.samples[ch]}.first(record.data_count), record.nibbles[ch],
                         advanced[ch]);
    }
  }
  uint32_t written = 0;
  if (const eZUVO_ERR status = audio_cmprs_pkt_encode(record, level, out, written)) {
    // An unsupported form ends as success with length 0, so the stream goes out as it is and the
    // word has not been touched.
    return status == ZUVO_ERR_NOT_SUPPORTED ? ZUVO_SUCCESS : status;
  }
  // Committed only once the packet is built. After a failure the next packet starts from the old
  // coder state, as if this one had never been coded.
  record.coder = advanced;
  *length = written;
  *word |= cmprs_word_compressed;
  // These bits mirror the level, and flags_of_word turns them back into flags at the other end.
  if (level & ZUVO_AUDIO_CMPRS_ADPCM) *word |= cmprs_word_adpcm;
  if (level & ZUVO_AUDIO_CMPRS_HALF_RATE) *word |= cmprs_word_half_rate;
  if (level & ZUVO_AUDIO_CMPRS_MONO) *word |= cmprs_word_mono;
  return ZUVO_SUCCESS;
}

}  // namespace zarko
