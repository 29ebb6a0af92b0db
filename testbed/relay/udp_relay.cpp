// The relay's thread: admit what has arrived, forward what is due, sleep until either is true
// again.
#include "testbed/relay/udp_relay.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zarko::testbed {
namespace {

constexpr size_t largest_datagram = 65536;
constexpr int receive_buffer_bytes = 4 << 20;  // so that the only losses are the seeded ones
constexpr int admissions_per_turn = 32;        // a flood one way must not starve the other
constexpr uint32_t no_timeout = 0xFFFFFFFF;

void require(eZUVO_SOCK_ERR status) {
  if (status != ZUVO_SOCK_OK) {
    throw std::runtime_error{std::string{"udp_relay: "} + zuvo_sock_error_string(status)};
  }
}

udp_relay::direction opposite(udp_relay::direction way) {
  return way == udp_relay::to_server ? udp_relay::to_client : udp_relay::to_server;
}

// Not a standard distribution: their results differ between libraries.
bool happens(std::mt19937& random, double share) {
  return static_cast<double>(random()) < share * 4294967296.0;
}

}  // namespace

udp_relay::lane::~lane() {
  if (socket != invalid_socket) zuvo_sock_socket_close(socket);
}

udp_relay::udp_relay(uint32_t seed, std::string_view address) {
  require(zuvo_sock_inet_pton(zuvo_sock_get_addr_family(address), address, address_));
  for (const direction way : {to_server, to_client}) {
    std::seed_seq sequence{seed, static_cast<uint32_t>(way)};
    lanes_[way].random.seed(sequence);
    open(lanes_[way]);
  }
  thread_ = std::thread{&udp_relay::run, this};
}

udp_relay::~udp_relay() {
  stop_.wake();
  thread_.join();
}

void udp_relay::open(lane& entry) {
  std::string text;
  require(zuvo_sock_socket(address_.family, socket_type::udp, entry.socket));
  require(zuvo_sock_setsockopt(entry.socket, socket_option::receive_buffer, receive_buffer_bytes));
  require(zuvo_sock_bind(entry.socket, {address_}));
  require(zuvo_sock_get_sock_local_str(entry.socket, text, entry.port));
}

void udp_relay::set_destination(direction way, uint16_t port) {
  const std::scoped_lock lock{mutex_};
  lanes_[way].destination = socket_address{address_, port};
}

void udp_relay::impair(direction way, const impairment& conditions) {
  const std::scoped_lock lock{mutex_};
  lanes_[way].conditions = conditions;
}

void udp_relay::impair(const impairment& both_ways) {
  impair(to_server, both_ways);
  impair(to_client, both_ways);
}

void udp_relay::cut(bool is_cut) {
  const std::scoped_lock lock{mutex_};
  cut_ = is_cut;
}

relay_counts udp_relay::counts(direction way) const {
  const std::scoped_lock lock{mutex_};
  return lanes_[way].counts;
}

void udp_relay::run() {
  std::vector<uint8_t> buffer(largest_datagram);
  socket_watch watches[] = {{lanes_[to_server].socket, ZUVO_SOCK_EVENT_READ},
                            {lanes_[to_client].socket, ZUVO_SOCK_EVENT_READ}};
  while (zuvo_sock_select(watches, time_to_next_due_ms(), &stop_) != ZUVO_SOCK_EINTR) {
    const std::scoped_lock lock{mutex_};
    for (const direction way : {to_server, to_client}) {
      if (watches[way].ready) admit(way, buffer);
      forward_due(way);
    }
  }
}

void udp_relay::admit(direction way, std::span<uint8_t> buffer) {
  lane& entry = lanes_[way];
  for (int turn = 0; turn < admissions_per_turn; ++turn) {
    size_t size = 0;
    socket_address source;
    if (zuvo_sock_recvfrom(entry.socket, buffer, size, source, socket_flags::dont_wait)) return;
    lanes_[opposite(way)].destination = source;
    ++entry.counts.received;

    const impairment& conditions = entry.conditions;
    const bool lose = happens(entry.random, conditions.loss);
    const bool duplicate = happens(entry.random, conditions.duplicates);
    const bool reorder = happens(entry.random, conditions.reordering);
    if (lose || cut_ || !entry.destination) {
      ++entry.counts.lost;
      continue;
    }
    entry.counts.duplicated += duplicate;
    entry.counts.reordered += reorder;

    clock::time_point due = clock::now() + conditions.delay;
    if (reorder) due += conditions.reorder_delay;
    const std::span datagram = buffer.first(size);
    for (int copies = duplicate ? 2 : 1; copies > 0; --copies) {
      entry.in_flight.emplace(due, std::vector<uint8_t>{datagram.begin(), datagram.end()});
    }
  }
}

void udp_relay::forward_due(direction way) {
  lane& entry = lanes_[way];
  const socket_handle exit = lanes_[opposite(way)].socket;
  const clock::time_point now = clock::now();
  while (!entry.in_flight.empty() && entry.in_flight.begin()->first <= now) {
    const auto datagram = entry.in_flight.extract(entry.in_flight.begin());
    size_t sent = 0;
    if (zuvo_sock_sendto(exit, datagram.mapped(), sent, *entry.destination) == ZUVO_SOCK_OK) {
      ++entry.counts.forwarded;
      entry.counts.forwarded_bytes += sent;
    }
  }
}

uint32_t udp_relay::time_to_next_due_ms() const {
  const std::scoped_lock lock{mutex_};
  int64_t wait = no_timeout;
  for (const lane& entry : lanes_) {
    if (entry.in_flight.empty()) continue;
    const auto left = entry.in_flight.begin()->first - clock::now();
    wait = std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0, wait);
  }
  return static_cast<uint32_t>(wait);
}

}  // namespace zarko::testbed
