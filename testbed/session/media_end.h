// One end of a media session, brought up without signalling or the session manager: the media
// transport and the control channels on a real socket. The other end is a PEER, or a script on a
// plain socket.
//
//   PEER(host) {
//     test::media_end end{test::role::host, args};
//     // ... initialise the managers under test ...
//     end.start();
//     end.accept();
//   }
//
//   TEST(example, connects) {
//     const test::media_settings settings{"zarko.mtu_size=1500"};
//     test::process host = test::start_peer("host", settings);
//     test::media_end end{test::role::client, settings};
//     end.start();
//     end.connect(host);
//   }
//
// Nothing is negotiated: each end takes its own local capability record as the negotiated one. So
// give both the same settings and the same edit.
#pragma once

#include <functional>
#include <optional>

#include "pri/interop_ctxt.h"
#include "runtime/rtos.h"
#include "testbed/relay/udp_relay.h"
#include "testbed/session/process.h"
#include "transport/media/zarko_data.h"

namespace zarko::test {

// Numeric keys as "zarko.name=value", and "ipv6" for a session on ::1.
using media_settings = std::vector<std::string>;

// Without this the bandwidth starts low and climbs slowly.
inline const std::string full_bandwidth = "zarko.device_bandwidth_floor=900000";

using record_edit = std::function<void(interop_ctxt& negotiated)>;

// For a test of what runs on a media transport without a connection: the runtime, the
// configuration, the PRI table, SCP and the transport, in the client role. The RTOS layer stays
// closed, so nothing drains a queue unless the test does.
void start_transport_without_connection();

// For tests without managers: switches on every channel but USB request blocks, which would
// exclude OHCI.
void enable_every_channel(interop_ctxt& record);

// What signalling would tell the other end.
struct media_offer {
  uint16_t port = 0;
  encryption_cap ciphers;
};

struct media_event {
  eZUVO_ZARKO_DATA_EVENT event{};  // 0: none came in time
  std::optional<eZUVO_DISCONNECT_CAUSE> cause;
};

// One to a process.
class media_end {
 public:
  // Initialises everything up to the control channels. The log keeps no detail lines.
  explicit media_end(role as, const media_settings& settings = {});

  // Lets the threads run.
  void start();

  // A whole connection up to OPEN, as often as wanted: the test's side and the PEER's. They take
  // a line from each other. With a relay all traffic goes through it.
  void connect(process& peer, const record_edit& edit = enable_every_channel,
               testbed::udp_relay* relay = nullptr);
  void accept(const record_edit& edit = enable_every_channel);

  // After OPEN, on both ends: up to ACTIVE.
  void activate();

  // The single steps.
  media_offer prepare();
  eZUVO_ERR open(const media_offer& peer, const record_edit& edit = enable_every_channel);
  media_event next_event(std::chrono::milliseconds limit = patience);

 private:
  std::string address_ = "127.0.0.1";
};

// ---- Packets on a channel, for tests that stand in for its manager

void send_on(eZUVO_ZARKO_DATA_MEDIA_CHAN id, byte_view payload, uint64_t context = 0);

struct received_packet {
  bytes payload;
  uint64_t context = 0;

  bool operator==(const received_packet&) const = default;
};

// Takes the channel's receive callback for as long as it lives.
class channel_reader {
 public:
  explicit channel_reader(eZUVO_ZARKO_DATA_MEDIA_CHAN id);
  ~channel_reader();

  std::optional<received_packet> next(std::chrono::milliseconds limit = patience);

 private:
  int32_t handle_;
  sZUVO_RTOS_EVENT arrived_ = zuvo_rtos_event_create("channel_reader");
};

}  // namespace zarko::test
