// The HD-audio control APDUs on "mgmt_hda": sending one, and acting on a received one. The
// microphone commands act on the soft client in the client role; standby requests act in the host
// role and their replies in the client role. The other role only logs.
#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "audio/client/soft_client.h"
#include "audio/device/device_ops.h"
#include "audio/manager/manager.h"
#include "runtime/device.h"
#include "runtime/event_log.h"

namespace zarko::hda {
namespace {

constexpr size_t receive_buffer_size = 16;

void log_soft_failure(eZUVO_ERR status, const char* text) {
  if (status) ZUVO_LOG_DETAIL_RC(MGMT_HDA, status, "%s", text);
}

// ---- The microphone commands

eZUVO_ERR start_input(int32_t) { return soft_hda_client_set_audio_input_started_flag(1); }
eZUVO_ERR stop_input(int32_t) { return soft_hda_client_set_audio_input_started_flag(0); }
eZUVO_ERR mute_input(int32_t) { return soft_hda_client_set_audio_input_mute_flag(1); }
eZUVO_ERR unmute_input(int32_t) { return soft_hda_client_set_audio_input_mute_flag(0); }
eZUVO_ERR boost_input(int32_t) { return soft_hda_client_set_audio_input_boost_flag(1); }
eZUVO_ERR unboost_input(int32_t) { return soft_hda_client_set_audio_input_boost_flag(0); }
eZUVO_ERR set_mic_volume(int32_t value) {
  return soft_hda_client_set_audio_input_mic_volume(value);
}
void report_mic_volume(int32_t value) {
  ZUVO_LOG_DETAIL(MGMT_HDA, "change_mic_volume_process: New volume (%d)", value);
}

// What a command does. The host only logs; the client logs, sets the soft client, and then, to
// start or stop, the capture device, and for the volume reports the value.
struct input_command {
  eZUVO_MGMT_HDA_AUDIO_INPUT_CTRL command;
  const char* encoding_line;  // as it is sent
  const char* host_line;      // as it is received; each names the PRI, its only conversion
  const char* client_line;
  eZUVO_ERR (*apply)(int32_t value);
  const char* apply_failed;
  eZUVO_ERR (*device)() = nullptr;
  const char* device_failed = nullptr;
  void (*report)(int32_t value) = nullptr;
};

// Each log text stands on one line, whatever its length, so that a line seen in a log is found by
// searching for it.
// clang-format off
constexpr auto input_commands = std::to_array<input_command>({
    {.command = MGMT_HDA_AUDIO_INPUT_CTRL_START,
     .encoding_line = "mgmt_hda_apdu_fcc_encode_and_send: Encoding MGMT_HDA_AUDIO_INPUT_CTRL_START message...",
     .host_line = "start_client_audio_input_process: Server received AUDIO_INPUT_CTRL_START APDU for PRI(%d). Doing nothing...",
     .client_line = "start_client_audio_input_process: Client received AUDIO_INPUT_CTRL_START APDU for PRI(%d). Starting Mic input...",
     .apply = start_input,
     .apply_failed = "audio_input_ctrl_start_process: soft_hda_client_set_audio_input_started_flag() failed",
     .device = zuvo_audio_dev_input_start,
     .device_failed = "start_client_audio_input_process: windows_audio_input_start() failed"},
    {.command = MGMT_HDA_AUDIO_INPUT_CTRL_STOP,
     .encoding_line = "mgmt_hda_apdu_fcc_encode_and_send: Encoding MGMT_HDA_AUDIO_INPUT_CTRL_STOP message...",
     .host_line = "stop_client_audio_input_process: Server received AUDIO_INPUT_CTRL_STOP APDU for PRI(%d). Doing nothing...",
     .client_line = "stop_client_audio_input_process: Client received AUDIO_INPUT_CTRL_STOP APDU for PRI(%d). Stopping Mic input...",
     .apply = stop_input,
     .apply_failed = "audio_input_ctrl_stop_process: zuvo_soft_hda_stop_audio_input() failed",
     .device = zuvo_audio_dev_input_close,
     .device_failed = "stop_client_audio_input_process: windows_audio_input_close() failed"},
    {.command = MGMT_HDA_AUDIO_INPUT_CTRL_MUTE_ON,
     .encoding_line = "mgmt_hda_apdu_fcc_encode_and_send: Encoding MGMT_HDA_AUDIO_INPUT_CTRL_MUTE_ON message...",
     .host_line = "mute_client_audio_input_process: Server received AUDIO_INPUT_CTRL_MUTE_ON APDU for PRI(%d). Doing nothing...",
     .client_line = "mute_client_audio_input_process: Client received AUDIO_INPUT_CTRL_MUTE_ON APDU for PRI(%d). Muting Mic input...",
     .apply = mute_input,
     .apply_failed = "mute_client_audio_input_process: soft_hda_client_set_audio_input_mute_flag() failed"},
    {.command = MGMT_HDA_AUDIO_INPUT_CTRL_MUTE_OFF,
     .encoding_line = "mgmt_hda_apdu_fcc_encode_and_send: Encoding MGMT_HDA_AUDIO_INPUT_CTRL_MUTE_OFF message...",
     .host_line = "unmute_client_audio_input_process: Server received AUDIO_INPUT_CTRL_MUTE_OFF APDU for PRI(%d). Doing nothing...",
     .client_line = "unmute_client_audio_input_process: Client received AUDIO_INPUT_CTRL_MUTE_OFF APDU for PRI(%d). Unmuting Mic input...",
     .apply = unmute_input,
     .apply_failed = "unmute_client_audio_input_process: zuvo_soft_hda_unmute_audio_input() failed"},
    {.command = MGMT_HDA_AUDIO_INPUT_CTRL_BOOST_ON,
     .encoding_line = "mgmt_hda_apdu_fcc_encode_and_send: Encoding MGMT_HDA_AUDIO_INPUT_CTRL_BOOST_ON message...",
     .host_line = "boost_on_client_audio_input_process: Server received AUDIO_INPUT_CTRL_BOOST_ON APDU for PRI(%d). Doing nothing...",
     .client_line = "boost_on_client_audio_input_process: Client received AUDIO_INPUT_CTRL_BOOST_ON APDU for PRI(%d)",
     .apply = boost_input,
     .apply_failed = "boost_on_client_audio_input_process: soft_hda_client_set_audio_input_boost_flag() failed"},
    {.command = MGMT_HDA_AUDIO_INPUT_CTRL_BOOST_OFF,
     .encoding_line = "mgmt_hda_apdu_fcc_encode_and_send: Encoding MGMT_HDA_AUDIO_INPUT_CTRL_BOOST_OFF message...",
     .host_line = "boost_off_client_audio_input_process: Server received AUDIO_INPUT_CTRL_BOOST_OFF for PRI(%d). Doing nothing...",
     .client_line = "boost_off_client_audio_input_process: Client received AUDIO_INPUT_CTRL_BOOST_OFF APDU for PRI(%d)",
     .apply = unboost_input,
     .apply_failed = "boost_off_client_audio_input_process: zuvo_soft_hda_boost_off_audio_input() failed"},
    {.command = MGMT_HDA_AUDIO_INPUT_CTRL_CHANGE_MIC_VOLUME,
     .encoding_line = "mgmt_hda_apdu_fcc_encode_and_send: Encoding MGMT_HDA_AUDIO_INPUT_CTRL_CHANGE_MIC_VOLUME message...",
     .host_line = "change_mic_volume_process: Server received AUDIO_INPUT_CTRL_CHANGE_MIC_VOLUME APDU for PRI(%d). Doing nothing...",
     .client_line = "change_mic_volume_process: Client received AUDIO_INPUT_CTRL_CHANGE_MIC_VOLUME for PRI(%d)",
     .apply = set_mic_volume,
     .apply_failed = "change_mic_volume_process: soft_hda_client_set_audio_input_mic_volume() failed",
     .report = report_mic_volume},
});
// clang-format on

// Each command's row is found at its value, and every value up to the last has one.
constexpr bool rows_follow_the_values() {
  for (size_t i = 0; i < input_commands.size(); ++i) {
    if (input_commands[i].command != i) return false;
  }
  return input_commands.back().command == MGMT_HDA_AUDIO_INPUT_CTRL_CHANGE_MIC_VOLUME;
}
static_assert(rows_follow_the_values());

// None for a subtype that is no command.
const input_command* input_command_of(uint32_t subtype) {
  return subtype < input_commands.size() ? &input_commands[subtype] : nullptr;
}

void audio_input_ctrl_process(const input_command& command, int32_t value, uint32_t pri) {
  if (!zuvo_device_is_client) {
    ZUVO_LOG_INFO_RC(MGMT_HDA, ZUVO_ERR_INVALID_PARAM, command.host_line, pri);
    return;
  }
  ZUVO_LOG_INFO(MGMT_HDA, command.client_line, pri);
  log_soft_failure(command.apply(value), command.apply_failed);
  if (command.device) log_soft_failure(command.device(), command.device_failed);
  if (command.report) command.report(value);
}

// ---- Standby

// What a standby request does in the host role, and what each role logs on receiving it. The rows
// are at the subtypes, start then stop.
struct standby_request {
  const char* encoding_line;
  const char* host_line;  // each names the PRI, its only conversion
  const char* client_line;
  playback_status status;
  eZUVO_MGMT_HDA_STANDBY success;  // the reply when the status was set
  eZUVO_MGMT_HDA_STANDBY failure;
  const char* set_failed;
  const char* send_failed;
};

// What a standby reply does in the client role, and what each role logs on receiving it. The rows
// are at the subtypes, standby on then off.
struct standby_reply {
  const char* encoding_line;
  const char* host_line;  // each names the PRI, its only conversion
  const char* client_line;
  eZUVO_MGMT_HDA_EVENT event;
  const char* queue_failed;
};

// clang-format off
constexpr auto standby_requests = std::to_array<standby_request>({
    {.encoding_line = "mgmt_hda_apdu_fcc_encode_and_send: Encoding MGMT_HDA_STANDBY_MODE_REQ_START message...",
     .host_line = "mgmt_hda_standby_mode_req_start_process: Server received STANDBY_MODE_REQ_START APDU for PRI(%d). Putting the host playback audio into standby mode...",
     .client_line = "mgmt_hda_standby_mode_req_start_process: Client received STANDBY_MODE_REQ_START APDU for PRI(%d). Doing nothing...",
     .status = STATUS_STANDBY,
     .success = MGMT_HDA_STANDBY_MODE_REPLY_STANDBY_ON,
     .failure = MGMT_HDA_STANDBY_MODE_REPLY_STANDBY_OFF,
     .set_failed = "mgmt_hda_standby_mode_req_start_process: soft_hda_host_set_playback_status(STATUS_STANDBY) failed",
     .send_failed = "mgmt_hda_standby_mode_req_start_process: mgmt_hda_apdu_fcc_encode_and_send() failed"},
    {.encoding_line = "mgmt_hda_apdu_fcc_encode_and_send: Encoding MGMT_HDA_STANDBY_MODE_REQ_STOP message...",
     .host_line = "mgmt_hda_standby_mode_req_stop_process: Server received STANDBY_MODE_REQ_STOP APDU for PRI(%d). Putting the host playback audio back into playback mode...",
     .client_line = "mgmt_hda_standby_mode_req_stop_process: Client received STANDBY_MODE_REQ_stop APDU for PRI(%d). Doing nothing...",
     .status = STATUS_PLAY,
     .success = MGMT_HDA_STANDBY_MODE_REPLY_STANDBY_OFF,
     .failure = MGMT_HDA_STANDBY_MODE_REPLY_STANDBY_ON,
     .set_failed = "mgmt_hda_standby_mode_req_stop_process: soft_hda_host_set_playback_status(STATUS_PLAY) failed",
     .send_failed = "mgmt_hda_standby_mode_req_stop_process: mgmt_hda_apdu_fcc_encode_and_send() failed"},
});

constexpr auto standby_replies = std::to_array<standby_reply>({
    {.encoding_line = "mgmt_hda_apdu_fcc_encode_and_send: Encoding MGMT_HDA_STANDBY_MODE_REPLY_STANDBY_ON message...",
     .host_line = "mgmt_hda_standby_mode_reply_standby_on_process: Server received STANDBY_MODE_REPLY_SUCCESS APDU for PRI(%d). Doing nothing...",
     .client_line = "mgmt_hda_standby_mode_reply_standby_on_process: Client received STANDBY_MODE_REPLY_STANDBY_ON APDU for PRI(%d). Notifying Session manager...",
     .event = EVENT_HDA_STANDBY_ON,
     .queue_failed = "mgmt_hda_standby_mode_reply_standby_on_process: failed to queue the standby event"},
    {.encoding_line = "mgmt_hda_apdu_fcc_encode_and_send: Encoding MGMT_HDA_STANDBY_MODE_REPLY_STANDBY_OFF message...",
     .host_line = "mgmt_hda_standby_mode_reply_standby_on_process: Server received STANDBY_MODE_REPLY_STANDBY_OFF APDU for PRI(%d). Doing nothing...",
     .client_line = "mgmt_hda_standby_mode_reply_standby_off_process: Client received STANDBY_MODE_REPLY_STANDBY_OFF APDU for PRI(%d). Notifying Session manager...",
     .event = EVENT_HDA_STANDBY_OFF,
     .queue_failed = "mgmt_hda_standby_mode_reply_standby_off_process: failed to queue the standby event"},
});
// clang-format on

static_assert(standby_requests[MGMT_HDA_STANDBY_MODE_REQ_START].status == STATUS_STANDBY);
static_assert(standby_replies[MGMT_HDA_STANDBY_MODE_REPLY_STANDBY_ON].event ==
              EVENT_HDA_STANDBY_ON);

// The received lines are formats from the tables, so the compiler cannot check them: each must
// convert the PRI and nothing else.
constexpr bool converts_the_pri_alone(std::string_view line) {
  const size_t at = line.find("PRI(%d)");
  return at != std::string_view::npos && line.find('%') == at + 4 &&
         line.find('%', at + 5) == std::string_view::npos;
}
template <typename Row, size_t N>
constexpr bool lines_convert_the_pri_alone(const std::array<Row, N>& rows) {
  return std::ranges::all_of(rows, [](const Row& row) {
    return converts_the_pri_alone(row.host_line) && converts_the_pri_alone(row.client_line);
  });
}
static_assert(lines_convert_the_pri_alone(input_commands));
static_assert(lines_convert_the_pri_alone(standby_requests));
static_assert(lines_convert_the_pri_alone(standby_replies));

// None for a subtype that is no request or reply.
template <typename Row, size_t N>
const Row* row_of(const std::array<Row, N>& rows, uint32_t subtype) {
  return subtype < N ? &rows[subtype] : nullptr;
}

// clang-format off
void log_encoding(uint8_t type, uint8_t subtype) {
  if (type == MGMT_HDA_APDU_TYPE_AUDIO_INPUT_CTRL) {
    if (const input_command* command = input_command_of(subtype)) {
      ZUVO_LOG_INFO(MGMT_HDA, "%s", command->encoding_line);
    }
  } else if (type == MGMT_HDA_APDU_TYPE_STANDBY_MODE_REQ) {
    if (const standby_request* request = row_of(standby_requests, subtype)) {
      ZUVO_LOG_INFO(MGMT_HDA, "%s", request->encoding_line);
    } else {
      ZUVO_LOG_ERROR(MGMT_HDA, ZUVO_ERR_INVALID_PARAM,
                     "mgmt_hda_apdu_fcc_encode_and_send: Unknown MGMT_HDA_APDU_TYPE_STANDBY_MODE_REQ message (%d)",
                     subtype);
    }
  } else if (type == MGMT_HDA_APDU_TYPE_STANDBY_MODE_REPLY) {
    if (const standby_reply* reply = row_of(standby_replies, subtype)) {
      ZUVO_LOG_INFO(MGMT_HDA, "%s", reply->encoding_line);
    } else {
      ZUVO_LOG_ERROR(MGMT_HDA, ZUVO_ERR_INVALID_PARAM,
                     "mgmt_hda_apdu_fcc_encode_and_send: Unknown MGMT_HDA_APDU_TYPE_STANDBY_MODE_REPLY message (%d)",
                     subtype);
    }
  }
}
// clang-format on

// The reply tells the peer whether the playback status was set.
void standby_request_process(const standby_request& request, uint32_t pri) {
  if (zuvo_device_is_client) {
    ZUVO_LOG_INFO_RC(MGMT_HDA, ZUVO_ERR_INVALID_PARAM, request.client_line, pri);
    return;
  }
  ZUVO_LOG_INFO(MGMT_HDA, request.host_line, pri);
  const eZUVO_ERR set = soft_hda_host_set_playback_status(request.status);
  if (set) ZUVO_LOG_DETAIL_RC(MGMT_HDA, set, "%s", request.set_failed);
  if (const eZUVO_ERR sent = mgmt_hda_apdu_fcc_encode_and_send(
          MGMT_HDA_APDU_TYPE_STANDBY_MODE_REPLY,
          static_cast<uint8_t>(set ? request.failure : request.success), 0, pri)) {
    ZUVO_LOG_DETAIL_RC(MGMT_HDA, sent, "%s", request.send_failed);
  }
}

void standby_reply_process(const standby_reply& reply, uint32_t pri, sZUVO_MGMT_HDA_CBLK& cblk) {
  if (!zuvo_device_is_client) {
    ZUVO_LOG_INFO(MGMT_HDA, reply.host_line, pri);
    return;
  }
  ZUVO_LOG_INFO(MGMT_HDA, reply.client_line, pri);
  if (const eZUVO_ERR status =
          zuvo_msg_queue_put(cblk.queue, message{reply.event, pri}, ZUVO_RTOS_NO_WAIT)) {
    ZUVO_LOG_ERROR(MGMT_HDA, status, "%s", reply.queue_failed);
  }
}

}  // namespace

eZUVO_ERR soft_hda_host_set_playback_status(playback_status) { return ZUVO_SUCCESS; }

eZUVO_ERR mgmt_hda_apdu_fcc_encode_and_send(uint8_t type, uint8_t subtype, uint32_t value,
                                            uint32_t pri, uint32_t* sent) {
  log_encoding(type, subtype);
  std::array<uint8_t, hda_apdu_max_size> bytes{};
  const byte_view apdu = build_hda_apdu(
      {.type = type, .subtype = subtype, .value = static_cast<int32_t>(value)}, bytes);
  if (apdu.empty()) return ZUVO_ERR_INVALID_PARAM;
  if (const eZUVO_ERR status = mgmt_hda_get_cblk().fcc.send(pri, apdu)) return status;
  if (sent) *sent = static_cast<uint32_t>(apdu.size());
  return ZUVO_SUCCESS;
}

eZUVO_ERR mgmt_hda_apdu_fcc_receive_and_decode(uint32_t pri, sZUVO_MGMT_HDA_CBLK& cblk) {
  std::array<uint8_t, receive_buffer_size> buffer{};
  const auto received = cblk.fcc.receive(pri, buffer);
  if (!received) return ZUVO_ERR_NO_BUFFER;
  if (received->empty()) return ZUVO_SUCCESS;  // too long for any type: logged and flushed
  const auto apdu = parse_hda_apdu(*received);
  if (!apdu) {
    ZUVO_LOG_ERROR(
        MGMT_HDA, ZUVO_ERR_INVALID_PARAM,
        "mgmt_hda_apdu_fcc_receive_and_decode: APDU too short (%d bytes) for its type! [pri = %d]",
        static_cast<int>(received->size()), pri);
    return ZUVO_SUCCESS;
  }
  switch (apdu->type) {
    case MGMT_HDA_APDU_TYPE_P:
    case MGMT_HDA_APDU_TYPE_Q: return ZUVO_SUCCESS;
    case MGMT_HDA_APDU_TYPE_AUDIO_INPUT_CTRL:
      if (const input_command* command = input_command_of(apdu->subtype)) {
        audio_input_ctrl_process(*command, apdu->value, pri);
      } else {
        ZUVO_LOG_CRITICAL(
            MGMT_HDA, ZUVO_ERR_INVALID_PARAM,
            "mgmt_hda_apdu_fcc_receive_and_decode: Invalid CTRL TYPE[%d] received! [pri = %d]",
            apdu->subtype, pri);
      }
      return ZUVO_SUCCESS;
    case MGMT_HDA_APDU_TYPE_STANDBY_MODE_REQ:
      if (const standby_request* request = row_of(standby_requests, apdu->subtype)) {
        standby_request_process(*request, pri);
      } else {
        ZUVO_LOG_CRITICAL(
            MGMT_HDA, ZUVO_ERR_INVALID_PARAM,
            "mgmt_hda_apdu_fcc_receive_and_decode: Invalid MGMT_HDA_APDU_TYPE_STANDBY_MODE_REQ ctrl type[%d] received! [pri = %d]",
            apdu->subtype, pri);
      }
      return ZUVO_SUCCESS;
    case MGMT_HDA_APDU_TYPE_STANDBY_MODE_REPLY:
      if (const standby_reply* reply = row_of(standby_replies, apdu->subtype)) {
        standby_reply_process(*reply, pri, cblk);
      } else {
        ZUVO_LOG_CRITICAL(
            MGMT_HDA, ZUVO_ERR_INVALID_PARAM,
            "mgmt_hda_apdu_fcc_receive_and_decode: Invalid MGMT_HDA_APDU_TYPE_STANDBY_MODE_REPLY ctrl type[%d] received! [pri = %d]",
            apdu->subtype, pri);
      }
      return ZUVO_SUCCESS;
    default:
      ZUVO_LOG_CRITICAL(
          MGMT_HDA, ZUVO_ERR_INVALID_PARAM,
          "mgmt_hda_apdu_fcc_receive_and_decode: Invalid APDU[%d] received! [pri = %d]", apdu->type,
          pri);
      return ZUVO_SUCCESS;
  }
}

}  // namespace zarko::hda
