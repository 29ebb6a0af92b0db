// The packet queue of a media channel.
#include "transport/media/queue.h"

#include "runtime/event_log.h"

namespace zarko {
namespace {

constexpr uint32_t nearly_full = 5;

}  // namespace

eZUVO_ERR zuvo_mgmt_zarko_data_queue_put(sZUVO_ZARKO_DATA_QUEUE& queue, desc_ptr packet) {
  const auto size = static_cast<uint32_t>(queue.ring.size());
  std::unique_lock lock{queue.mutex};
  queue.has_room.wait(lock, [&] { return !queue.accepting || queue.used < size; });
  if (!queue.accepting) return ZUVO_ERR_NOT_READY;
  queue.ring[(queue.read_index + queue.used) % size] = std::move(packet);
  const uint32_t used = ++queue.used;
  lock.unlock();

  if (size - used < nearly_full) {
    ZUVO_LOG_DETAIL(MGMT_ZARKO_DATA,
                    "zuvo_mgmt_zarko_data_queue_put: queue free = %d queue size = %d", size - used,
                    size);
  }
  if (used > 1) return ZUVO_SUCCESS;
  if (queue.event) zuvo_rtos_event_set(*queue.event, queue.event_bits);
  return ZUVO_ERR_NO_BUFFER;
}

desc_ptr zuvo_mgmt_zarko_data_queue_get(sZUVO_ZARKO_DATA_QUEUE& queue) {
  std::unique_lock lock{queue.mutex};
  if (queue.used == 0) return nullptr;
  desc_ptr packet = std::move(queue.ring[queue.read_index]);
  queue.read_index = (queue.read_index + 1) % queue.ring.size();
  --queue.used;
  lock.unlock();
  queue.has_room.notify_one();
  return packet;
}

std::optional<size_t> zuvo_mgmt_zarko_data_queue_peek(sZUVO_ZARKO_DATA_QUEUE& queue) {
  const std::scoped_lock lock{queue.mutex};
  if (queue.used == 0) return std::nullopt;
  return zuvo_desc_get_chain_length(*queue.ring[queue.read_index]);
}

void set_queue_accepting(sZUVO_ZARKO_DATA_QUEUE& queue, bool accepting) {
  const std::scoped_lock lock{queue.mutex};
  queue.accepting = accepting;
  queue.has_room.notify_all();
}

bool is_queue_accepting(sZUVO_ZARKO_DATA_QUEUE& queue) {
  const std::scoped_lock lock{queue.mutex};
  return queue.accepting;
}

uint32_t purge_closed_queue(sZUVO_ZARKO_DATA_QUEUE& queue) {
  if (queue.used == 0) return 0;
  const std::scoped_lock lock{queue.mutex};
  if (queue.accepting) return 0;
  for (desc_ptr& packet : queue.ring) packet.reset();
  return queue.used.exchange(0);
}

}  // namespace zarko
