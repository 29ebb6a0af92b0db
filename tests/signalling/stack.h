// Signalling and what it stands on, without the managers: the test takes the session manager's
// place.
#pragma once

#include <optional>
#include <ostream>

#include "signalling/ssig/ssig.h"
#include "signalling/tls/types.h"
#include "testbed/session/config.h"

namespace zarko::test {

// The runtime, the keys, OpenSSL and the XML module. Keys may be set after this.
void start_foundation(role as);

// The rest, and the threads. A connection that cannot be set up resets the channel.
void start_signalling();

struct ssig_event {
  uint32_t events;
  uint32_t cause = 0;

  bool operator==(const ssig_event&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ssig_event& event) {
  return out << std::hex << "event 0x" << event.events << ", cause 0x" << event.cause << std::dec;
}

inline constexpr ssig_event opened{ZUVO_MGMT_SSIG_EVENT_OPEN};
inline constexpr ssig_event timed_out{ZUVO_MGMT_SSIG_EVENT_OPEN_TIMEOUT};
inline constexpr ssig_event invalid{ZUVO_MGMT_SSIG_EVENT_OPEN_INVALID};
inline constexpr ssig_event was_reset{ZUVO_MGMT_SSIG_EVENT_RESET};
inline constexpr ssig_event lost{ZUVO_MGMT_SSIG_EVENT_LOST};

// The callback to open a channel with, and what it and the termination callback were told, in
// order.
void record_event(uint32_t pri, void* argument, uint32_t events, eZUVO_DISCONNECT_CAUSE cause);
std::optional<ssig_event> next_event(std::chrono::milliseconds limit = patience);
std::optional<terminate_cause> next_termination(std::chrono::milliseconds limit = patience);

void pass_seconds(uint32_t seconds);

// Waits until the event log holds the text this often.
[[nodiscard]] bool logged_times(std::string_view text, size_t times);

// A session tag with the ID "sessn-id" that is bound to this certificate.
inline constexpr char session_id[] = "sessn-id";
std::string thumbprint_for(const std::string& certificate_der);
std::string tag_for(const std::string& certificate_der, uint16_t flags = 1);
// A version "1" tag whose flags lack the magic: one for a legacy server.
std::string tag_without_magic();

}  // namespace zarko::test
