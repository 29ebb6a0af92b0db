// A bad network on loopback: a UDP relay that loses, delays, reorders and duplicates datagrams.
//
//     client  <->  [client_port()  relay  server_port()]  <->  server
//
// Each direction draws from its own generator, the same number of values for every datagram, so
// one seed gives the n-th datagram of a direction the same fate in every run.
//
// Each end of a media session answers the last source it heard. Both must therefore be told the
// relay's port on their side as their peer's, or they find each other directly; counts() shows
// whether traffic really came through.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "transport/socket/socket.h"

namespace zarko::testbed {

// What the network does to one direction. Shares are between 0 and 1.
struct impairment {
  double loss = 0;
  double duplicates = 0;
  double reordering = 0;  // the share held back by reorder_delay, for later ones to overtake
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds reorder_delay{5};
};

struct relay_counts {
  uint64_t received = 0;
  uint64_t lost = 0;  // by chance, by a cut, or for want of a destination
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t forwarded = 0;  // duplicates included
  uint64_t forwarded_bytes = 0;
};

// Runs on a thread of its own; any thread may call it.
class udp_relay {
 public:
  enum direction { to_server, to_client };

  // Binds both ports on `address`. Throws std::runtime_error when it cannot.
  explicit udp_relay(uint32_t seed, std::string_view address = "127.0.0.1");
  ~udp_relay();

  uint16_t client_port() const { return lanes_[to_server].port; }  // the client sends here
  uint16_t server_port() const { return lanes_[to_client].port; }  // the server sends here

  // Where the ends listen, on the relay's address. Like the ends, the relay also follows the last
  // source it heard on each side, so the end that speaks first need not be named.
  void set_server(uint16_t port) { set_destination(to_server, port); }
  void set_client(uint16_t port) { set_destination(to_client, port); }

  void impair(direction way, const impairment& conditions);
  void impair(const impairment& both_ways);

  // While cut, the network loses everything that enters it.
  void cut(bool is_cut);

  relay_counts counts(direction way) const;

 private:
  using clock = std::chrono::steady_clock;

  // One direction. Its datagrams enter by `socket` and leave by the other lane's.
  struct lane {
    ~lane();

    socket_handle socket = invalid_socket;
    uint16_t port = 0;
    std::optional<socket_address> destination;
    impairment conditions;
    std::mt19937 random;
    relay_counts counts;
    std::multimap<clock::time_point, std::vector<uint8_t>> in_flight;
  };

  void open(lane& entry);
  void set_destination(direction way, uint16_t port);
  void run();
  void admit(direction way, std::span<uint8_t> buffer);
  void forward_due(direction way);
  uint32_t time_to_next_due_ms() const;

  ip_address address_;
  mutable std::mutex mutex_;  // guards the lanes, but for their sockets and ports, and cut_
  std::array<lane, 2> lanes_;
  bool cut_ = false;
  socket_waker stop_;
  std::thread thread_;
};

}  // namespace zarko::testbed
