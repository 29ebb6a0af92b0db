#include "audio/manager/apdu.h"

namespace zarko::hda {
namespace {

constexpr size_t word_size = 4;

bool subtype_known(uint32_t type, uint32_t subtype) {
  switch (type) {
    case MGMT_HDA_APDU_TYPE_P:
    case MGMT_HDA_APDU_TYPE_Q: return true;
    case MGMT_HDA_APDU_TYPE_AUDIO_INPUT_CTRL:
      return subtype <= MGMT_HDA_AUDIO_INPUT_CTRL_CHANGE_MIC_VOLUME;
    case MGMT_HDA_APDU_TYPE_STANDBY_MODE_REQ:
    case MGMT_HDA_APDU_TYPE_STANDBY_MODE_REPLY: return subtype <= 1;
    default: return false;
  }
}

}  // namespace

size_t hda_apdu_length(uint32_t type) {
  switch (type) {
    case MGMT_HDA_APDU_TYPE_P:
    case MGMT_HDA_APDU_TYPE_Q: return word_size;
    case MGMT_HDA_APDU_TYPE_AUDIO_INPUT_CTRL: return 3 * word_size;
    case MGMT_HDA_APDU_TYPE_STANDBY_MODE_REQ:
    case MGMT_HDA_APDU_TYPE_STANDBY_MODE_REPLY: return 2 * word_size;
    default: return 0;
  }
}

byte_view build_hda_apdu(const sZUVO_MGMT_HDA_APDU& apdu,
                         std::array<uint8_t, hda_apdu_max_size>& out) {
  const size_t length = hda_apdu_length(apdu.type);
  if (length == 0 || !subtype_known(apdu.type, apdu.subtype)) return {};
  out = {};
  store_be<uint32_t>(&out[0], apdu.type);
  if (length > word_size) store_be<uint32_t>(&out[4], apdu.subtype);
  if (apdu.type == MGMT_HDA_APDU_TYPE_AUDIO_INPUT_CTRL &&
      apdu.subtype == MGMT_HDA_AUDIO_INPUT_CTRL_CHANGE_MIC_VOLUME) {
    store_be<uint32_t>(&out[8], static_cast<uint32_t>(apdu.value));
  }
  return byte_view{out}.first(length);
}

std::optional<sZUVO_MGMT_HDA_APDU> parse_hda_apdu(byte_view bytes) {
  if (bytes.size() < word_size) return std::nullopt;
  sZUVO_MGMT_HDA_APDU apdu{.type = load_be<uint32_t>(bytes.data())};
  const size_t length = hda_apdu_length(apdu.type);
  if (length == 0) return apdu;
  if (bytes.size() < length) return std::nullopt;
  if (length > word_size) apdu.subtype = load_be<uint32_t>(&bytes[4]);
  if (length > 2 * word_size) apdu.value = static_cast<int32_t>(load_be<uint32_t>(&bytes[8]));
  return apdu;
}

}  // namespace zarko::hda
