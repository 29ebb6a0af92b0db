// The PRI table: its slots, their allocation, and the host role's reservations.
#include "pri/pri.h"

#include <array>
#include <mutex>

#include "pri/advertisement.h"
#include "pri/tag.h"
#include "runtime/bytes.h"
#include "runtime/device.h"
#include "runtime/event_log.h"
#include "runtime/fatal.h"
#include "runtime/immortal.h"
#include "runtime/rtos/sync.h"
#include "runtime/util/session_tag.h"

namespace zarko {
namespace {

enum eZUVO_PRI_RESERVATION_STATE : uint32_t { NONE = 0, PENDING = 1, RESERVED = 2 };

constexpr std::array reservation_names{"NONE", "PENDING", "RESERVED"};

struct family_row {
  const char* name;
  uint32_t pri_count;
};

// By the values of eZUVO_DEVICE_FAMILY.
constexpr std::array<family_row, 8> families{{
    {"HALVI_HOST", 1},
    {"HALVI_CLIENT", 1},
    {"ORSEN_HOST_A9XX", 32},
    {"ORSEN_HOST_A7XX", 4},
    {"ORSEN_HOST_A5XX", 1},
    {"ORSEN_CLIENT_A3XX", 1},
    {"SOFT_ZARKO_HOST", 1},
    {"SOFT_ZARKO_CLIENT", 1},
}};

struct sZUVO_PRI_CBLK {
  bool allocated = false;
  eZUVO_PRI_RESERVATION_STATE reservation = NONE;
  std::string reservation_tag;
  std::string reservation_session_id;  // the connection tag that the reserving client will send
  sZUVO_PRI_CTXT ctxt;
};

struct pri_table {
  rtos_recursive_mutex mutex;
  std::array<sZUVO_PRI_CBLK, max_pris> slots;

  // Written once, before any other thread runs.
  bool initialised = false;
  uint32_t count = 0;
  eZUVO_DEVICE_FAMILY family = ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT;
};

immortal<pri_table> table;

rtos_recursive_mutex& pri_mutex() {
  ZUVO_ASSERT(table->initialised);
  return table->mutex;
}

sZUVO_PRI_CBLK* find_slot(uint32_t pri, const char* caller,
                          eZUVO_ERR status = ZUVO_ERR_INVALID_PARAM) {
  if (pri < table->count) return &table->slots[pri];
  ZUVO_LOG_ERROR(PRI, status, "(%s): Invalid PRI (%d >= %d)!", caller, pri, table->count);
  return nullptr;
}

// Runs an operation on a slot under the lock; -501 when there is no such slot.
template <typename Operation>
eZUVO_ERR with_slot(uint32_t pri, const char* caller, Operation operation) {
  const std::scoped_lock lock{pri_mutex()};
  sZUVO_PRI_CBLK* slot = find_slot(pri, caller);
  return slot ? operation(*slot) : ZUVO_ERR_INVALID_PARAM;
}

void log_family() { ZUVO_LOG_INFO(PRI, "Zuvo device family: %s", families[table->family].name); }

eZUVO_PRI_RESERVATION_STATE default_pri_reservation_state() {
  const auto state = table->family == ZUVO_DEVICE_FAMILY_ORSEN_HOST_A9XX ? PENDING : NONE;
  ZUVO_LOG_DETAIL(PRI, "(default_pri_reservation_state): setting PRI reservation state to %s",
                  reservation_names[state]);
  return state;
}

// A tag that was cut to fit would be another tag.
bool tag_fits(std::string_view tag, const char* caller) {
  if (tag.size() <= max_session_tag_length) return true;
  ZUVO_LOG_ERROR(PRI, ZUVO_ERR_INVALID_PARAM, "(%s): tag has length %zu where %zu is the maximum",
                 caller, tag.size(), max_session_tag_length);
  return false;
}

std::string masked_session_id_value() {
  return std::string(2 * sizeof(sZUVO_PRI_CTXT::session_id), '*');
}

eZUVO_ERR store_client_tag(sZUVO_PRI_CTXT& ctxt, uint32_t pri, std::string_view tag,
                           bool brokered) {
  // Taken as a tag of the old form, it would go to the server as it stands, and bind no server.
  if (is_cut_version_1_tag(tag)) {
    ZUVO_LOG_ERROR(
        PRI, ZUVO_ERR_INVALID_PARAM,
        "zuvo_pri_client_set_tag: the session tag is of version 1 but cut short, at %zu of %zu characters; it cannot be read, and no connection is made",
        text_before_nul(bytes_of(tag)).size(), mirel_tag_length);
    return ZUVO_ERR_INVALID_PARAM;
  }
  if (!is_mirel_session_tag(tag)) {
    store_old_format_tag(ctxt, tag, brokered ? brokered_session_flags : 0);
    ZUVO_LOG_INFO(PRI, "zuvo_pri_client_set_tag: Old or MAC format. ssig_tag is set");
    if (!brokered)
      ZUVO_LOG_INFO(
          PRI,
          "zuvo_pri_client_set_tag: direct connection mode detected, forcing session_flags to 0");
    return ZUVO_SUCCESS;
  }

  const auto [status, failed] = store_version_1_tag(ctxt, tag, /*scrambling_enabled=*/true);
  if (!failed) {
    ZUVO_LOG_INFO(PRI, "pri_client_set_tag: Version %d format. ssig_tag is set",
                  ctxt.session_tag[3]);
  } else if (failed == tag_parser::version_1) {
    ZUVO_LOG_ERROR(PRI, status, "pri_client_set_tag: zuvo_util_parse_version_1_tag() failed");
  } else {
    ZUVO_LOG_ERROR(PRI, status, "pri_client_set_tag: pri: %d, pri_parse_mirel_session_tag() failed",
                   pri);
  }
  return status;
}

void log_client_tag(const sZUVO_PRI_CTXT& ctxt, uint32_t pri, bool brokered) {
  const std::string shown = masked_for_log(ctxt.connection_tag);
  if (decodes_as_session_id(ctxt.connection_tag)) {
    ZUVO_LOG_INFO(PRI, "zuvo_pri_client_set_tag: Client Session ID Tag: '%s' Value:%s",
                  shown.c_str(), masked_session_id_value().c_str());
  } else {
    ZUVO_LOG_INFO(PRI, "zuvo_pri_client_set_tag: Client Session ID: '%s'", shown.c_str());
  }
  const key_scramble& masks = ctxt.local_interop_ctxt.udp_key_scramble;
  ZUVO_LOG_DETAIL(
      PRI, "(zuvo_pri_client_set_tag): pri: %d connection type=%s client tag setting complete", pri,
      brokered ? "brokered" : "direct");
  ZUVO_LOG_DETAIL(PRI, "(zuvo_pri_client_set_tag): scramble values are %s, scrambling %s occur",
                  masks.scramble_values_valid ? "valid" : "not valid",
                  masks.scrambling_enabled ? "will" : "will not");
}

eZUVO_ERR store_reservation_tag(sZUVO_PRI_CTXT& ctxt, uint32_t pri, std::string_view tag) {
  if (!is_mirel_session_tag(tag)) {
    ZUVO_LOG_INFO(PRI, "zuvo_pri_server_reserve: pri: %d, Reserving with old format tag", pri);
    store_old_format_tag(ctxt, tag, 0);
    return ZUVO_SUCCESS;
  }

  // Whether keys are masked is known only when the client's offer names the session.
  const auto [status, failed] = store_version_1_tag(ctxt, tag, /*scrambling_enabled=*/false);
  if (failed == tag_parser::version_1) {
    ZUVO_LOG_ERROR(
        PRI, status,
        "pri_server_reserve: pri: %d, reservation_tag: %s: zuvo_util_parse_version_1_tag() failed",
        pri, masked_for_log(tag).c_str());
  } else if (failed) {
    ZUVO_LOG_ERROR(
        PRI, status,
        "zuvo_pri_server_reserve: pri: %d, reservation_tag: %s: pri_parse_mirel_session_tag() failed",
        pri, masked_for_log(tag).c_str());
  } else if (decodes_as_session_id(ctxt.connection_tag)) {
    ZUVO_LOG_INFO(PRI, "zuvo_pri_server_reserve: Reservation Session ID: '%s' Value:%s",
                  masked_for_log(ctxt.connection_tag).c_str(), masked_session_id_value().c_str());
  } else {
    ZUVO_LOG_INFO(PRI, "zuvo_pri_server_reserve: Reservation Session ID: '%s'",
                  masked_for_log(ctxt.connection_tag).c_str());
  }
  return status;
}

// Whether a reserved slot is for the client that sent this connection tag. If it is, that also
// settles the masking of keys: only a client that sent the session id has the masks.
bool claim_reservation(sZUVO_PRI_CBLK& slot, uint32_t pri, std::string_view tag) {
  const bool is_session_id = tag.size() == session_id_text_length;
  const bool matches = tag == (is_session_id ? slot.reservation_session_id : slot.reservation_tag);
  if (matches && is_session_id) {
    ZUVO_LOG_DETAIL(
        PRI,
        "(zuvo_pri_server_allocate): found pri: %d (reservation state: RESERVED with Version 1 session_id tag)",
        pri);
  } else if (matches) {
    ZUVO_LOG_DETAIL(
        PRI, "(zuvo_pri_server_allocate): found pri: %d (reservation state: RESERVED with tag)",
        pri);
  } else if (tag.starts_with("ssig:")) {
    ZUVO_LOG_DETAIL(
        PRI,
        "(zuvo_pri_server_allocate): hard portal or test client 1:1 detected: pri: %d (reservation state: RESERVED)",
        pri);
  } else {
    return false;
  }
  slot.ctxt.local_interop_ctxt.udp_key_scramble.scrambling_enabled = matches && is_session_id;
  return true;
}

bool admits(sZUVO_PRI_CBLK& slot, uint32_t pri, std::string_view tag) {
  if (slot.allocated || slot.reservation == PENDING) return false;
  if (slot.reservation == RESERVED) return claim_reservation(slot, pri, tag);
  ZUVO_LOG_DETAIL(PRI, "(zuvo_pri_server_allocate): found pri: %d (reservation state: NONE)", pri);
  return true;
}

}  // namespace

eZUVO_ERR zuvo_pri_init(eZUVO_DEVICE_FAMILY family) {
  ZUVO_ASSERT(!table->initialised && family < families.size());
  table->family = family;
  log_family();

  table->count = families[family].pri_count;
  ZUVO_ASSERT(table->count <= max_pris);
  for (sZUVO_PRI_CBLK& slot : table->slots) slot.reservation = default_pri_reservation_state();

  zuvo_mgmt_zarko_ea_init();
  table->initialised = true;
  return ZUVO_SUCCESS;
}

uint32_t zuvo_pri_get_max_supported() {
  ZUVO_ASSERT(table->initialised);
  return table->count;
}

eZUVO_DEVICE_FAMILY zuvo_pri_get_device_family() {
  ZUVO_ASSERT(table->initialised);
  log_family();
  return table->family;
}

pri_ctxt_guard::pri_ctxt_guard(sZUVO_PRI_CTXT* ctxt) : ctxt_(ctxt) { pri_mutex().lock(); }

pri_ctxt_guard::~pri_ctxt_guard() { pri_mutex().unlock(); }

sZUVO_PRI_CTXT& pri_ctxt_guard::operator*() const {
  ZUVO_ASSERT(ctxt_);
  return *ctxt_;
}

pri_ctxt_guard zuvo_pri_ctxt_get(uint32_t pri) {
  sZUVO_PRI_CBLK* slot = find_slot(pri, __func__, ZUVO_ERR_FAILURE);
  return pri_ctxt_guard{slot ? &slot->ctxt : nullptr};
}

interop_ctxt negotiated_capabilities(uint32_t pri) {
  return zuvo_pri_ctxt_get(pri)->negotiated_interop_ctxt;
}

eZUVO_ERR zuvo_pri_client_allocate(uint32_t pri) {
  ZUVO_LOG_DETAIL(PRI, "(zuvo_pri_client_allocate): pri: %d", pri);
  return with_slot(pri, __func__, [&](sZUVO_PRI_CBLK& slot) {
    if (slot.allocated) {
      ZUVO_LOG_ERROR(PRI, ZUVO_ERR_NOT_READY,
                     "(zuvo_pri_client_allocate): cannot allocate PRI %d (already allocated)!",
                     pri);
      return ZUVO_ERR_NOT_FOUND;
    }
    slot.allocated = true;
    ZUVO_LOG_DETAIL(PRI, "(zuvo_pri_client_allocate): pri: %d allocate complete", pri);
    return ZUVO_SUCCESS;
  });
}

eZUVO_ERR zuvo_pri_free(uint32_t pri) {
  ZUVO_LOG_DETAIL(PRI, "(zuvo_pri_free): pri: %d", pri);
  return with_slot(pri, __func__, [&](sZUVO_PRI_CBLK& slot) {
    if (!slot.allocated) {
      ZUVO_LOG_ERROR(PRI, ZUVO_ERR_NOT_READY, "(zuvo_pri_free): cannot free PRI %d (already free)!",
                     pri);
      return ZUVO_ERR_NOT_FOUND;
    }
    slot.allocated = false;
    return ZUVO_SUCCESS;
  });
}

eZUVO_ERR zuvo_pri_client_set_tag(uint32_t pri, std::string_view tag, bool brokered) {
  ZUVO_ASSERT(zuvo_device_is_client);
  ZUVO_LOG_DETAIL(PRI, "(zuvo_pri_client_set_tag): pri: %d", pri);
  if (!tag_fits(tag, __func__)) return ZUVO_ERR_INVALID_PARAM;

  return with_slot(pri, __func__, [&](sZUVO_PRI_CBLK& slot) {
    const eZUVO_ERR status = store_client_tag(slot.ctxt, pri, tag, brokered);
    if (status == ZUVO_SUCCESS) log_client_tag(slot.ctxt, pri, brokered);
    return status;
  });
}

eZUVO_ERR zuvo_pri_disable_udp_key_scrambling(uint32_t pri) {
  ZUVO_LOG_DETAIL(PRI, "(zuvo_pri_disable_udp_key_scrambling): pri: %d", pri);
  return with_slot(pri, __func__, [](sZUVO_PRI_CBLK& slot) {
    key_scramble& masks = slot.ctxt.local_interop_ctxt.udp_key_scramble;
    masks.scramble_values_valid = masks.scrambling_enabled = false;
    return ZUVO_SUCCESS;
  });
}

eZUVO_ERR zuvo_pri_server_reserve(uint32_t pri, std::string_view tag) {
  if (!tag_fits(tag, __func__)) return ZUVO_ERR_INVALID_PARAM;

  return with_slot(pri, __func__, [&](sZUVO_PRI_CBLK& slot) {
    if (slot.allocated || slot.reservation == RESERVED) {
      ZUVO_LOG_ERROR(PRI, ZUVO_ERR_NOT_READY,
                     "(zuvo_pri_server_reserve): cannot reserve PRI %d (%s)!", pri,
                     slot.allocated ? "allocated" : "current reservation state: RESERVED");
      return ZUVO_ERR_NOT_READY;
    }
    ZUVO_LOG_DETAIL(PRI, "(zuvo_pri_server_reserve): pri: %d, current reservation state: %s", pri,
                    reservation_names[slot.reservation]);
    if (const eZUVO_ERR status = store_reservation_tag(slot.ctxt, pri, tag); status != ZUVO_SUCCESS)
      return status;

    slot.reservation_tag = slot.ctxt.session_tag;
    slot.reservation_session_id = slot.ctxt.connection_tag;
    slot.reservation = RESERVED;
    ZUVO_LOG_DETAIL(PRI, "zuvo_pri_server_reserve: pri: %d, changed reservation state to: RESERVED",
                    pri);
    return ZUVO_SUCCESS;
  });
}

eZUVO_ERR zuvo_pri_server_unreserve(uint32_t pri) {
  return with_slot(pri, __func__, [&](sZUVO_PRI_CBLK& slot) {
    if (slot.allocated) {
      ZUVO_LOG_ERROR(PRI, ZUVO_ERR_NOT_READY,
                     "(zuvo_pri_server_unreserve): cannot unreserve PRI %d (allocated)!", pri);
      return ZUVO_ERR_NOT_READY;
    }
    if (slot.reservation != RESERVED) {
      ZUVO_LOG_ERROR(PRI, ZUVO_ERR_NOT_READY,
                     "(zuvo_pri_server_unreserve): cannot unreserve PRI %d (reservation state: %s)",
                     pri, reservation_names[slot.reservation]);
      return ZUVO_ERR_NOT_READY;
    }
    slot.ctxt.local_interop_ctxt.udp_key_scramble = {};
    slot.reservation = default_pri_reservation_state();
    ZUVO_LOG_DETAIL(PRI, "(zuvo_pri_server_unreserve): pri: %d unreserve complete", pri);
    return ZUVO_SUCCESS;
  });
}

eZUVO_ERR zuvo_pri_server_get_reservation_state(uint32_t pri, bool& reserved) {
  return with_slot(pri, __func__, [&](const sZUVO_PRI_CBLK& slot) {
    ZUVO_LOG_DETAIL(PRI, "(zuvo_pri_server_get_reservation_state): pri: %d, reservation state: %s",
                    pri, reservation_names[slot.reservation]);
    reserved = slot.reservation == RESERVED;
    return ZUVO_SUCCESS;
  });
}

eZUVO_ERR zuvo_pri_server_allocate(std::string_view tag, uint32_t& pri) {
  const std::scoped_lock lock{pri_mutex()};
  for (uint32_t index = 0; index < table->count; ++index) {
    if (!admits(table->slots[index], index, tag)) continue;
    table->slots[index].allocated = true;
    pri = index;
    return ZUVO_SUCCESS;
  }
  ZUVO_LOG_ERROR(PRI, ZUVO_ERR_FAILURE, "(zuvo_pri_server_allocate): failed to allocate a PRI!");
  return ZUVO_ERR_NOT_FOUND;
}

void dump_pri_state(uint32_t pri) {
  with_slot(pri, __func__, [&](const sZUVO_PRI_CBLK& slot) {
    ZUVO_LOG_DETAIL(PRI, "PRI %d: %s, reservation state: %s", pri,
                    slot.allocated ? "allocated" : "free", reservation_names[slot.reservation]);
    return ZUVO_SUCCESS;
  });
}

eZUVO_ERR zuvo_pri_generate_local_endpoint_advertisement(uint32_t pri) {
  return with_slot(pri, __func__, [](sZUVO_PRI_CBLK& slot) {
    slot.ctxt.local_advertisement = zuvo_mgmt_zarko_ea_generate_protobuf_blob();
    return ZUVO_SUCCESS;
  });
}

eZUVO_ERR zuvo_pri_dump_peer_endpoint_advertisement_info(uint32_t pri) {
  return with_slot(pri, __func__, [](const sZUVO_PRI_CBLK& slot) {
    ZUVO_LOG_INFO(
        PRI,
        "(peer_endpoint_advertisement_info): ------>>>  Start of peer endpoint advertisement received from peer: -----");
    const eZUVO_ERR status = zuvo_mgmt_zarko_ea_dump_protobuf_blob(
        slot.ctxt.peer_advertisement, "Peer Endpoint Type:", ZUVO_EVENT_CAT_PRI);
    ZUVO_LOG_INFO(
        PRI,
        "(peer_endpoint_advertisement_info): ------>>>  End of peer endpoint advertisement received from peer: -----");
    return status;
  });
}

}  // namespace zarko
