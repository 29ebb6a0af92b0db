// The PRI table. A PRI is the index of a session slot, and this system has one slot, PRI 0.
//
// Any thread may call anything here. One recursive mutex, "pri", guards the whole table, so these
// operations may be called while holding a guard. Do not wait for another thread while holding one.
// Everything but zuvo_pri_init ends in the fatal assertion before the table is initialised.
//
//   zuvo_pri_ctxt_get(pri)->local_interop_ctxt.kmp_interop_ctxt = offer;   // one locked statement
//
//   const auto ctxt = zuvo_pri_ctxt_get(pri);                              // locked to scope's end
//   ctxt->peer_address = address;
//
//   const auto kmp = negotiated_capabilities(pri).kmp_interop_ctxt;        // a copy; no lock held
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pri/context.h"
#include "runtime/status.h"

namespace zarko {

enum eZUVO_DEVICE_FAMILY : uint32_t {
  ZUVO_DEVICE_FAMILY_HALVI_HOST = 0,
  ZUVO_DEVICE_FAMILY_HALVI_CLIENT = 1,
  ZUVO_DEVICE_FAMILY_ORSEN_HOST_A9XX = 2,
  ZUVO_DEVICE_FAMILY_ORSEN_HOST_A7XX = 3,
  ZUVO_DEVICE_FAMILY_ORSEN_HOST_A5XX = 4,
  ZUVO_DEVICE_FAMILY_ORSEN_CLIENT_A3XX = 5,
  ZUVO_DEVICE_FAMILY_SOFT_ZARKO_HOST = 6,
  ZUVO_DEVICE_FAMILY_SOFT_ZARKO_CLIENT = 7,
};

// The most slots that any family of this build has: the size for a manager's per-PRI arrays.
inline constexpr uint32_t max_pris = 1;

// Once, at start-up. A second call, or a family with more than `max_pris` slots, is fatal.
eZUVO_ERR zuvo_pri_init(eZUVO_DEVICE_FAMILY family);

uint32_t zuvo_pri_get_max_supported();
eZUVO_DEVICE_FAMILY zuvo_pri_get_device_family();

// ---- The session context -----------------------------------------------------------------------

// A session context together with the "pri" mutex, held for as long as the guard lives. Keep no
// pointer or reference into the context beyond that.
class [[nodiscard]] pri_ctxt_guard {
 public:
  pri_ctxt_guard(const pri_ctxt_guard&) = delete;
  pri_ctxt_guard& operator=(const pri_ctxt_guard&) = delete;
  ~pri_ctxt_guard();

  // False for a PRI that does not exist; reaching through such a guard is fatal.
  explicit operator bool() const { return ctxt_ != nullptr; }
  sZUVO_PRI_CTXT& operator*() const;
  sZUVO_PRI_CTXT* operator->() const { return &**this; }

 private:
  friend pri_ctxt_guard zuvo_pri_ctxt_get(uint32_t pri);
  explicit pri_ctxt_guard(sZUVO_PRI_CTXT* ctxt);

  sZUVO_PRI_CTXT* ctxt_;
};

pri_ctxt_guard zuvo_pri_ctxt_get(uint32_t pri);

// A copy of the negotiated record, for a manager to read at leisure.
interop_ctxt negotiated_capabilities(uint32_t pri);

// ---- Slots and tags ----------------------------------------------------------------------------
// A PRI that does not exist, or a tag longer than `max_session_tag_length`, gives -501.

// -510 when the slot is already allocated, or already free.
eZUVO_ERR zuvo_pri_client_allocate(uint32_t pri);
eZUVO_ERR zuvo_pri_free(uint32_t pri);

// Client role: stores the tag and all that derives from it. A version-1 tag that does not decode
// gives the decoder's status and leaves the context as it was.
eZUVO_ERR zuvo_pri_client_set_tag(uint32_t pri, std::string_view tag, bool brokered);

// From here on keys travel unmasked. The masks themselves stay.
eZUVO_ERR zuvo_pri_disable_udp_key_scrambling(uint32_t pri);

// Host role: the broker reserves a slot for a tag before its client connects. -503 when the slot
// is allocated or not in the state that the operation starts from.
eZUVO_ERR zuvo_pri_server_reserve(uint32_t pri, std::string_view tag);
eZUVO_ERR zuvo_pri_server_unreserve(uint32_t pri);
eZUVO_ERR zuvo_pri_server_get_reservation_state(uint32_t pri, bool& reserved);

// Host role: allocates the first slot open to the connection tag of an offer; -510 when none is.
eZUVO_ERR zuvo_pri_server_allocate(std::string_view tag, uint32_t& pri);

// What the event log may show of a tag or a session id: one "*" for each character.
std::string masked_for_log(std::string_view secret);

// Logs a slot's allocation and reservation state; pri/dump.h logs the rest.
void dump_pri_state(uint32_t pri);

// ---- Endpoint advertisements -------------------------------------------------------------------

// Builds this end's advertisement into the context; once, at start-up.
eZUVO_ERR zuvo_pri_generate_local_endpoint_advertisement(uint32_t pri);

// Logs the peer's advertisement. One that is empty or does not decode is logged as such.
eZUVO_ERR zuvo_pri_dump_peer_endpoint_advertisement_info(uint32_t pri);

}  // namespace zarko
