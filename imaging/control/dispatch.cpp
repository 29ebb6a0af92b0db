/*
 * Takes one APDU at a time off a control channel and hands it to the codec, the channel or the
 * host hooks, and sends the standby APDUs. An fcc APDU is parsed into a typed value, and a visitor
 * picks its handler by that type. A ufcc APDU goes to the codec as raw bytes, and only while the
 * codec is running. Most bad input on the fcc is logged and then answered with success, so a
 * failure status is kept for an APDU that could not be read or parsed, or that its handler failed
 * on.
 */
#include "imaging/control/dispatch.h"

#include "imaging/codec/codec.h"
#include "runtime/device.h"

namespace zarko::img {
namespace {

// Decides only whether the APDU is logged before it is handled. The first test leans on the
// numbering of the types: whatever is numbered up to QUAD_DMT_ACK is announced, a newly added type
// included.
bool is_announced(uint32_t type) {
  return type <= MGMT_IMG_APDU_TYPE_QUAD_DMT_ACK || type == MGMT_IMG_APDU_TYPE_IMG_RESET_REQ ||
         type == MGMT_IMG_APDU_TYPE_CFG_UPDATE || type == MGMT_IMG_APDU_TYPE_STANDBY_REQ ||
         type == MGMT_IMG_APDU_TYPE_STANDBY_REPLY;
}

// Returns success on purpose: the bad value is logged and dropped, and the thread's loop does not
// report a second error for it.
eZUVO_ERR refuse_value(const char* type, uint32_t value) {
  ZUVO_LOG_CRITICAL(
      MGMT_IMG, ZUVO_ERR_INVALID_PARAM,
      "mgmt_img_fcc_msg_process: Invalid MGMT_IMG_APDU_TYPE_%s value type[%d] received!", type,
      value);
  return ZUVO_SUCCESS;
}

// Unlike refuse_value, this reports failure, because the bad value came from our own caller and
// nothing has been sent.
eZUVO_ERR unknown_value(uint32_t value) {
  ZUVO_LOG_INFO_RC(MGMT_IMG, ZUVO_ERR_FAILURE,
                   "mgmt_img_send_standby_apdu: Unknown APDU value (%d)!", value);
  return ZUVO_ERR_FAILURE;
}

// One operator for each APDU that may come on the fcc.
struct fcc_handler {
  sZUVO_MGMT_IMG_CHAN& chan;
  byte_view bytes;

  eZUVO_ERR operator()(const cfg_apdu& apdu) const { return chan.codec->receive(apdu); }
  eZUVO_ERR operator()(const quad_cfg_ack_apdu& apdu) const { return chan.codec->receive(apdu); }
  eZUVO_ERR operator()(const quad_dmt_apdu& apdu) const { return chan.codec->receive(apdu); }
  eZUVO_ERR operator()(const quad_dmt_ack_apdu& apdu) const { return chan.codec->receive(apdu); }
  eZUVO_ERR operator()(const topology_apdu& apdu) const { return chan.codec->receive(apdu); }
  eZUVO_ERR operator()(const cfg_update_apdu& apdu) const { return chan.codec->receive(apdu); }

  eZUVO_ERR operator()(const img_reset_req_apdu&) const {
    // A reset request in any other codec state is dropped, and still counts as handled.
    if (chan.codec->state() == CODEC_RUNNING) {
      chan.codec->reset_or_log(reset_reason::restart, "ERROR: mgmt_img_codec_reset failed!");
    }
    return ZUVO_SUCCESS;
  }

  // An unknown subtype is logged and leaves retransmission as it was.
  eZUVO_ERR operator()(const pkt_retransmit_req_apdu& apdu) const {
    if (apdu.subtype == MGMT_IMG_APDU_PKT_RETRANS_REQUEST_ENABLE ||
        apdu.subtype == MGMT_IMG_APDU_PKT_RETRANS_REQUEST_DISABLE) {
      chan.codec->switch_retransmission(apdu.subtype == MGMT_IMG_APDU_PKT_RETRANS_REQUEST_ENABLE);
    } else {
      ZUVO_LOG_ERROR(
          MGMT_IMG, ZUVO_ERR_INVALID_PARAM,
          "mgmt_img_fcc_msg_process: Unknown sMGMT_IMG_APDU_PKT_RETRANS_REQ_TYPE (%d) for FCC MGMT_IMG_APDU_TYPE_PKT_RETRANS_REQ message",
          apdu.subtype);
    }
    return ZUVO_SUCCESS;
  }

  eZUVO_ERR operator()(const standby_req_apdu& apdu) const {
    if (apdu.value > STANDBY_REQ_STOP) return refuse_value("STANDBY_REQ", apdu.value);
    chan.codec->standby_requested(apdu.value);
    return ZUVO_SUCCESS;
  }

  eZUVO_ERR operator()(const standby_reply_apdu& apdu) const {
    if (apdu.value > STANDBY_REPLY_STANDBY_OFF) return refuse_value("STANDBY_REPLY", apdu.value);
    // After the range check, whatever is not STANDBY_ON is raised as off.
    chan.raise(apdu.value == STANDBY_REPLY_STANDBY_ON ? ZUVO_MGMT_IMG_EVENT_STANDBY_ON
                                                      : ZUVO_MGMT_IMG_EVENT_STANDBY_OFF);
    return ZUVO_SUCCESS;
  }

  // Catches the alternatives without an operator of their own, since an exact non-template match
  // is preferred to this template. An APDU type newly added to the variant therefore compiles
  // without a handler and lands here.
  eZUVO_ERR operator()(const auto&) const {
    ZUVO_LOG_DETAIL(MGMT_IMG, "mgmt_img_fcc_msg_process: Unknown FCC APDU (%d). [pri = %d]",
                    apdu_type(bytes), only_pri);
    if (!zuvo_device_is_client) chan.hooks.soft_img_host_apdu_unknown(bytes);
    return ZUVO_SUCCESS;
  }
};

}  // namespace

eZUVO_ERR mgmt_img_fcc_msg_process(sZUVO_MGMT_IMG_CHAN& chan, apdu_use use) {
  received_apdu received;
  // Comes before the look at `use`, so that an APDU to be discarded is still read from its
  // channel.
  const eZUVO_ERR status = chan.fcc.receive(received);
  const uint32_t type = apdu_type(received.bytes());
  if (use == apdu_use::discard) {
    ZUVO_LOG_INFO(MGMT_IMG, "CODEC (state %d): Discarding FCC apdu %d.", chan.codec->state(), type);
    return ZUVO_SUCCESS;
  }
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_CRITICAL(MGMT_IMG, status, "CODEC: zuvo_pkt_util_ctrl_get_hdr() failure. [pri = %d]",
                      only_pri);
    return status;
  }

  const std::optional apdu = parse_apdu(received.bytes());
  if (!apdu) {
    ZUVO_LOG_ERROR(MGMT_IMG, ZUVO_ERR_FAILURE,
                   "mgmt_img_fcc_msg_process: %s is too short (%u bytes)",
                   mgmt_img_apdu_type_name(type), received.size);
    return ZUVO_ERR_FAILURE;
  }
  if (is_announced(type)) {
    ZUVO_LOG_INFO(MGMT_IMG, "CODEC: Processing %s. [pri = %d]", mgmt_img_apdu_type_name(type),
                  only_pri);
  }
  // The handler's view points into `received`, which lives until this function returns.
  return std::visit(fcc_handler{chan, received.bytes()}, *apdu);
}

eZUVO_ERR mgmt_img_ufcc_msg_process(sZUVO_MGMT_IMG_CHAN& chan, apdu_use use) {
  received_apdu received;
  const eZUVO_ERR status = chan.ufcc.receive(received);
  // Tested before the status, so outside RUNNING a failed receive is not even logged.
  if (chan.codec->state() != CODEC_RUNNING) return ZUVO_SUCCESS;
  if (status != ZUVO_SUCCESS) {
    ZUVO_LOG_DETAIL_RC(
        MGMT_IMG, status,
        "(mgmt_img_ufcc_msg_process): zuvo_pkt_util_ctrl_get_hdr() failure. [pri = %d]", only_pri);
    return ZUVO_SUCCESS;
  }
  // An APDU that was cut short is dropped whole, as the codec would otherwise take its first part
  // for all of it.
  if (received.size == 0 || received.cut_short) return ZUVO_SUCCESS;
  if (use == apdu_use::discard) {
    ZUVO_LOG_INFO(MGMT_IMG, "CODEC (state %d): Discarding UFCC apdu %d.", CODEC_RUNNING,
                  apdu_type(received.bytes()));
    return ZUVO_SUCCESS;
  }
  return chan.codec->receive_unreliable(received.bytes());
}

eZUVO_ERR mgmt_img_send_standby_apdu(sZUVO_MGMT_IMG_CHAN& chan, standby_req_value value) {
  // The enum can hold any 32-bit number: zuvo_mgmt_img_request_standby casts its caller's request
  // without a check and relies on this one.
  if (value > STANDBY_REQ_STOP) return unknown_value(value);
  ZUVO_LOG_INFO(MGMT_IMG, "Sending STANDBY_REQ_%s APDU ...",
                value == STANDBY_REQ_START ? "START" : "STOP");
  return chan.fcc.send(standby_req_apdu{value});
}

eZUVO_ERR mgmt_img_send_standby_apdu(sZUVO_MGMT_IMG_CHAN& chan, standby_reply_value value) {
  ZUVO_LOG_INFO(MGMT_IMG, "Sending STANDBY_REPLY_STANDBY_%s APDU ...",
                value == STANDBY_REPLY_STANDBY_ON ? "ON" : "OFF");
  return chan.fcc.send(standby_reply_apdu{value});
}

}  // namespace zarko::img
