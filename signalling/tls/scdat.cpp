// The secure channel's connection layer.
//
// Requests and the TLS channel's events all become messages for "scdat_fsm_thread", which alone
// changes a connection's state, calls into the TLS channel and calls the owners. One mutex guards
// the tables and the receive lists against the callers of the API; it is held across neither kind
// of call, but releasing a block under it may take the readiness mutex. The queue cannot fill: data
// messages are as many as there are blocks, and the others follow from a few requests.
#include "signalling/tls/scdat.h"

#include <algorithm>
#include <deque>
#include <list>

#include "runtime/event_log.h"
#include "runtime/immortal.h"
#include "runtime/msg_queue.h"
#include "signalling/tls/framing.h"
#include "signalling/tls/scnet.h"

namespace zarko {
namespace {

// Runs a small state machine for each connection on one thread, fed by a queue. API calls check
// the tables, post a request and return; the TLS channel's events are translated and posted to the
// same queue. The thread sends openings and rebuilds to the group they belong to, and the rest to
// the function for the connection's current state. Incoming blocks wait in their connection's list
// until scdat_receive copies them out. scdat_init has to come first, since it starts the thread
// and lets connections be opened.
constexpr size_t block_count = 25;
constexpr size_t control_message_count = 25;
constexpr size_t max_groups = 5;  // client connections and listening ports together

enum scdat_msg_code : uint32_t {
  SCDAT_MSG_SERVER_OPEN = 1,
  SCDAT_MSG_CLIENT_OPEN,
  SCDAT_MSG_OPEN_COMPLETE,
  SCDAT_MSG_TX_DATA,
  SCDAT_MSG_RX_DATA,
  SCDAT_MSG_CLOSE_COMPLETE,
  SCDAT_MSG_LOST,
  SCDAT_MSG_NEED_TO_RESTART,
  SCDAT_MSG_SSL_REBUILD,
  SCDAT_MSG_RESET,
};

// A request names its connection by `handle`, an event of the TLS channel by `net`.
struct scdat_msg {
  scdat_msg_code code;
  scdat_handle handle = 0;
  scnet_handle net = 0;
  schan_endpoints endpoints;
  block_ptr block;
};

// One for each client open and each listening port: whom its connections report to.
struct sZUVO_SCDAT_GROUP_CBLK {
  scdat_handle handle;
  scdat_cback callback;
  void* argument;
  std::optional<uint16_t> listening_port;
  schan_target target;  // of a client
  scnet_handle net = 0;
};

// The values index the table of state functions in scdat_connection_fsm, so both must keep the
// same order.
enum class conn_state { pending, active, close_pending };

struct sZUVO_SCDAT_CONN_CBLK {
  scdat_handle handle;
  // Stays valid as long as the connection: a client's group is erased together with its
  // connection, and the group of a listening port is not erased at all.
  sZUVO_SCDAT_GROUP_CBLK* group;
  conn_state state = conn_state::pending;
  schan_endpoints endpoints;
  std::deque<block_ptr> received;
  // The peer is gone, but its last messages (a BYE, say) are still to be read.
  bool lost = false;
};

using group_cblk = sZUVO_SCDAT_GROUP_CBLK;
using conn_cblk = sZUVO_SCDAT_CONN_CBLK;

struct master_cblk {
  std::atomic<bool> ready = false;
  // Shared by scdat_send and the TLS channel. A received message holds its block until the owner
  // has read it to the end, so unread messages leave fewer blocks for sending.
  block_pool blocks{block_count};
  sZUVO_MSG_QUEUE<scdat_msg> queue =
      zuvo_msg_queue_create<scdat_msg>("scdat_msg_queue", block_count + control_message_count);

  sZUVO_RTOS_MUTEX mutex = zuvo_rtos_mutex_create("conn_cblk_array_mutex");
  // Only the thread erases, so it may keep a reference while it does not hold the mutex.
  std::list<group_cblk> groups;
  // Lists, because connections point at their groups and the thread keeps references across calls;
  // an insertion by an API caller must not move the elements.
  std::list<conn_cblk> connections;
  // Groups and connections draw from this one counter, incremented before use, so the first handle
  // is 1 and 0 can stand for "no handle".
  scdat_handle last_handle = 0;
};

immortal<master_cblk> master;

void post(scdat_msg message) { msg_queue_post(master->queue, std::move(message)); }

template <typename List, typename Predicate>
auto* find_in(List& list, Predicate matches) {
  // Works on the static tables as well as on the lists. The result points into the container
  // itself, so it lives no longer than the element.
  const auto found = std::ranges::find_if(list, matches);
  return found == std::end(list) ? nullptr : &*found;
}

// For the API, under the mutex.
conn_cblk* find_connection(scdat_handle handle, const char* caller) {
  // The pointer holds only while the caller keeps the mutex, since the thread may erase the
  // connection as soon as it is released.
  auto* conn = find_in(master->connections, [&](auto& c) { return c.handle == handle; });
  if (!conn) {
    ZUVO_LOG_DETAIL_RC(MGMT_SCHAN, ZUVO_ERR_NOT_READY,
                       "%s(): Could not find the connection handle 0x%08X", caller, handle);
  }
  return conn;
}

// For the thread.
template <typename Cblk>
Cblk* find_addressee(std::list<Cblk>& list, const scdat_msg& message) {
  const std::scoped_lock lock{master->mutex};
  return find_in(list, [&message](const Cblk& cblk) {
    // A handle of 0 marks an event of the TLS channel, which is matched by its own handle instead.
    // Connections have no such handle themselves and are matched through their group.
    if (message.handle) return cblk.handle == message.handle;
    if constexpr (std::is_same_v<Cblk, group_cblk>) {
      return cblk.net == message.net;
    } else {
      return cblk.group->net == message.net;
    }
  });
}

void scdat_scnet_conn_callback(sZUVO_SCNET_EVENT record) {
  static constexpr struct {
    eZUVO_SCNET_EVENT event;
    const char* name;
    scdat_msg_code code;
  } rows[] = {
      {SCNET_EVENT_OPEN, "SCNET_EVENT_OPEN", SCDAT_MSG_OPEN_COMPLETE},
      {SCNET_EVENT_RESET, "SCNET_EVENT_RESET", SCDAT_MSG_CLOSE_COMPLETE},
      {SCNET_EVENT_LOST, "SCNET_EVENT_LOST", SCDAT_MSG_LOST},
      {SCNET_EVENT_NEED_TO_RETRY, "SCNET_EVENT_NEED_TO_RETRY", SCDAT_MSG_NEED_TO_RESTART},
      {SCNET_EVENT_READY_TO_RESTART, "SCNET_EVENT_READY_TO_RESTART", SCDAT_MSG_SSL_REBUILD},
      {SCNET_EVENT_RX_DATA, "SCNET_EVENT_RX_DATA", SCDAT_MSG_RX_DATA},
  };
  // A new event of the TLS channel needs a row above, since the result of the search is used as it
  // is.
  const auto* row = find_in(rows, [&record](auto& r) { return r.event == record.event; });
  ZUVO_LOG_DETAIL(MGMT_SCHAN, "SCDAT: scdat_scnet_conn_callback(): %s", row->name);
  // The 0 in place of a handle makes find_addressee go by record.handle.
  post({row->code, 0, record.handle, std::move(record.endpoints), std::move(record.block)});
}

// ---- The thread

void log_failure(eZUVO_ERR status, const char* what) {
  if (status == ZUVO_SUCCESS) return;
  ZUVO_LOG_DETAIL_RC(MGMT_SCHAN, status, "SCDAT: master_ready(): Failed %s", what);
}

void tell_owner(const conn_cblk& conn, eZUVO_SCDAT_EVENT event,
                cert_status cert_type = cert_status::unknown) {
  // Called without the mutex, so the owner may call scdat_receive or scdat_send from its callback;
  // both take the mutex themselves.
  conn.group->callback(conn.group->argument, event, {conn.handle, conn.endpoints, cert_type});
}

void set_state(conn_cblk& conn, conn_state state) {
  const std::scoped_lock lock{master->mutex};
  conn.state = state;
}

// Frees the connection with its unread blocks, and a client's group; then tells the owner.
void clear_conn_cblk(conn_cblk& conn, eZUVO_SCDAT_EVENT event) {
  // Both are copies, because the erasure below destroys the connection and perhaps its group,
  // while the callback still needs them. After this function the caller's reference to the
  // connection is dead.
  const sZUVO_SCDAT_EVENT record{conn.handle, conn.endpoints};
  const group_cblk group = *conn.group;
  {
    const std::scoped_lock lock{master->mutex};
    master->connections.remove_if([&](auto& c) { return c.handle == record.handle; });
    // The group of a listening port stays, so that the port can go on accepting connections after
    // this one.
    master->groups.remove_if(
        [&](auto& g) { return g.handle == group.handle && !g.listening_port; });
    ZUVO_LOG_DETAIL(MGMT_SCHAN, "SCDAT: clear_conn_cblk(%u): conn_cblk in use %zu", record.handle,
                    master->connections.size());
  }
  group.callback(group.argument, event, record);
}

void open_group(const scdat_msg& message) {
  // The group is there: the request was posted under the same mutex hold that added it, and a
  // reset of the new handle can only be posted after that.
  group_cblk& group = *find_addressee(master->groups, message);
  if (group.listening_port) {
    // A failure is only logged, since the opening call has already returned success. A client's
    // connection then stays pending until it is reset.
    log_failure(scnet_server_listen(scdat_scnet_conn_callback, group.net), "scnet_server_open");
  } else {
    log_failure(scnet_client_open(group.target, scdat_scnet_conn_callback, group.net),
                "scnet_client_open");
  }
}

conn_cblk& add_accepted_connection(group_cblk& group, const schan_endpoints& endpoints) {
  const std::scoped_lock lock{master->mutex};
  // The connection starts out pending, like a client's, so that complete_open can treat both alike
  // from here on.
  conn_cblk& conn = master->connections.emplace_back(conn_cblk{++master->last_handle, &group});
  ZUVO_LOG_DETAIL(MGMT_SCHAN, "SCDAT: master_ready(%u): %s:%u conn_cblk in use %zu", conn.handle,
                  endpoints.peer_address.c_str(), endpoints.port, master->connections.size());
  return conn;
}

void complete_open(group_cblk& group, const scdat_msg& message) {
  // A port gets a new connection for each opening, while a client's has existed since
  // scdat_client_open. It is found without a null test because a client's group and connection are
  // added and erased under one hold of the mutex.
  conn_cblk* conn = group.listening_port ? &add_accepted_connection(group, message.endpoints)
                                         : find_addressee(master->connections, message);
  if (conn->state != conn_state::pending) return;  // a reset has overtaken the opening
  // Needs no lock, as only the thread uses the endpoints of a connection. The state does need one,
  // because scdat_send and scdat_receive read it.
  conn->endpoints = message.endpoints;
  // The state changes before the owner is told, so that a send from within the OPEN callback is
  // accepted.
  set_state(*conn, conn_state::active);
  cert_status cert_type = cert_status::unknown;
  scnet_get_cert_type(group.net, cert_type);
  tell_owner(*conn, SCDAT_EVENT_OPEN, cert_type);
}

// The TLS channel is open, or ready to be opened again.
void master_ready(const scdat_msg& message) {
  group_cblk* group = find_addressee(master->groups, message);
  // An event can arrive after its client's group has been erased, for example by a reset that was
  // carried out at once; it is logged and dropped.
  if (!group) {
    ZUVO_LOG_DETAIL(MGMT_SCHAN,
                    "SCDAT: master_ready:scdat_check_group_cblk_ptr: Invalid group control block.");
  } else if (message.code == SCDAT_MSG_OPEN_COMPLETE) {
    // An opening is reported upwards; a rebuild opens the same group again, by listening or by
    // connecting, and ends in another OPEN_COMPLETE.
    complete_open(*group, message);
  } else if (group->listening_port) {
    log_failure(scnet_server_relisten(group->net), "scnet_server_relisten");
  } else {
    log_failure(scnet_client_reopen(group->net), "scnet_client_reopen");
  }
}

void restart(conn_cblk& conn, const scdat_msg& message) {
  ZUVO_LOG_DETAIL(MGMT_SCHAN, "SCDAT: master_ready(): SCDAT_MSG_NEED_TO_RESTART");
  ZUVO_LOG_DETAIL(
      MGMT_SCHAN,
      "SCDAT: master_ready(): msg_id = %d, scdat_handle = 0x%08X, scnet_handle = 0x%08X",
      message.code, message.handle, message.net);
  // Read before clear_conn_cblk, after which conn may no longer be used.
  const scnet_handle net = conn.group->net;
  if (conn.group->listening_port) {
    // The client's next connection is a new one, with a new handle.
    clear_conn_cblk(conn, SCDAT_EVENT_RESTARTING);
    log_failure(scnet_socket_cleanup(net), "scnet_socket_cleanup");
  } else if (const eZUVO_ERR status = scnet_socket_close(net); status != ZUVO_SUCCESS) {
    log_failure(status, "scnet_socket_close");  // it has just been lost, and will say so
  } else {
    // Back to pending, the state complete_open insists on when the client is up again. The handle
    // and any unread blocks are kept, but scdat_receive refuses them until then.
    set_state(conn, conn_state::pending);
    tell_owner(conn, SCDAT_EVENT_RESTARTING);
  }
}

void reset(conn_cblk& conn) {
  // From here on sends and receives are refused, and queued data for the connection is dropped. If
  // the TLS channel accepts the reset, its closing event frees the connection later.
  set_state(conn, conn_state::close_pending);
  // The TLS channel refuses when it never served this connection, or serves another by now.
  if (scnet_reset(conn.group->net) != ZUVO_SUCCESS) clear_conn_cblk(conn, SCDAT_EVENT_CLOSED);
}

void keep_received(conn_cblk& conn, block_ptr block) {
  {
    const std::scoped_lock lock{master->mutex};
    conn.received.push_back(std::move(block));
  }
  // Sent after the mutex is released and once for each block, so the owner can fetch the message
  // from within the callback.
  tell_owner(conn, SCDAT_EVENT_RX_DATA);
}

void lose_once_read(conn_cblk& conn) {
  {
    const std::scoped_lock lock{master->mutex};
    // The flag is set and the list tested under one hold of the mutex. Otherwise the owner could
    // read the last block in between, see no loss, and nobody would post it again.
    conn.lost = true;
    if (!conn.received.empty()) return;  // scdat_receive posts the loss again
  }
  clear_conn_cblk(conn, SCDAT_EVENT_LOST);
}

// Each state's function tells whether it knows the message.

bool conn_pending(conn_cblk& conn, scdat_msg& message) {
  // Before the opening completes only a reset is acted on; a request to restart, for instance, is
  // logged and dropped.
  if (message.code != SCDAT_MSG_RESET) return false;
  reset(conn);
  return true;
}

bool conn_active(conn_cblk& conn, scdat_msg& message) {
  switch (message.code) {
    case SCDAT_MSG_TX_DATA:
      // The sender does not hear of a failure here, since scdat_send returned success when it
      // queued the block.
      if (const eZUVO_ERR status = scnet_send_pkt(conn.group->net, *message.block)) {
        ZUVO_LOG_DETAIL_RC(MGMT_SCHAN, status, "SCDAT: conn_active(%u): Failed scnet_send",
                           conn.handle);
      }
      return true;
    case SCDAT_MSG_RX_DATA: keep_received(conn, std::move(message.block)); return true;
    case SCDAT_MSG_NEED_TO_RESTART: restart(conn, message); return true;
    case SCDAT_MSG_RESET: reset(conn); return true;
    case SCDAT_MSG_LOST: lose_once_read(conn); return true;
    case SCDAT_MSG_CLOSE_COMPLETE: clear_conn_cblk(conn, SCDAT_EVENT_CLOSED); return true;
    default: return false;
  }
}

bool conn_close_pending(conn_cblk& conn, scdat_msg& message) {
  switch (message.code) {
    // Unlike in the active state, the loss does not wait for unread blocks: scdat_receive refuses
    // a closing connection, so nobody could read them.
    case SCDAT_MSG_LOST: clear_conn_cblk(conn, SCDAT_EVENT_LOST); return true;
    case SCDAT_MSG_CLOSE_COMPLETE: clear_conn_cblk(conn, SCDAT_EVENT_CLOSED); return true;
    default: return false;
  }
}

// Called just for messages a state function has handled, which leaves SCDAT_MSG_NEED_TO_RESTART
// alone for the default. Another handled code needs a case of its own.
const char* name_of(scdat_msg_code code) {
  switch (code) {
    case SCDAT_MSG_TX_DATA: return "SCDAT_MSG_TX_DATA";
    case SCDAT_MSG_RX_DATA: return "SCDAT_MSG_RX_DATA";
    case SCDAT_MSG_CLOSE_COMPLETE: return "MSG_CLOSE_COMPLETE";
    case SCDAT_MSG_LOST: return "SCDAT_MSG_LOST";
    case SCDAT_MSG_RESET: return "SCDAT_MSG_RESET";
    default: return "SCDAT_MSG_NEED_TO_RESTART";
  }
}

void scdat_connection_fsm(scdat_msg& message) {
  // Indexed by conn_state, so the rows follow the order of its values.
  static constexpr struct {
    const char* name;
    bool (*run)(conn_cblk&, scdat_msg&);
  } states[] = {
      {"conn_pending", conn_pending},
      {"conn_active", conn_active},
      {"conn_close_pending", conn_close_pending},
  };

  conn_cblk* conn = find_addressee(master->connections, message);
  if (!conn) {
    // One of the two handles is 0, so the OR gives the other: 0 | 7 logs 7.
    ZUVO_LOG_DETAIL_RC(MGMT_SCHAN, ZUVO_ERR_NOT_FOUND,
                       "SCDAT: scdat_connection_fsm(): Could not find the %s handle 0x%08X",
                       message.handle ? "SCDAT" : "SCNET", message.handle | message.net);
    return;
  }
  // Handle and state are copied because the state function may free the connection, and the log
  // lines after it still need them.
  const scdat_handle handle = conn->handle;
  const int state = static_cast<int>(conn->state);
  ZUVO_LOG_DETAIL(MGMT_SCHAN, "SCDAT: scdat_connection_fsm(%u): %s:%d", handle,
                  conn->endpoints.peer_address.c_str(), conn->endpoints.port);
  if (states[state].run(*conn, message)) {
    ZUVO_LOG_DETAIL(MGMT_SCHAN, "SCDAT: %s(%u): %s", states[state].name, handle,
                    name_of(message.code));
  } else {
    ZUVO_LOG_DETAIL(
        MGMT_SCHAN,
        "SCDAT: scdat_connection_fsm(%u): Could not process Msg=%d in Connection State=%d", handle,
        message.code, state);
  }
}

void scdat_thread_entry() {
  size_t most_waiting = 0;
  for (;;) {
    scdat_msg message = zuvo_msg_queue_get(master->queue);
    // Counted after the message has been taken out, so the one in hand is not included.
    const size_t waiting = zuvo_msg_queue_num_msgs(master->queue);
    most_waiting = std::max(most_waiting, waiting);
    ZUVO_LOG_DETAIL(MGMT_SCHAN, "SCDAT: scdat_thread_entry(): %zu Msgs to process, %zu Msgs Max",
                    waiting, most_waiting);

    switch (message.code) {
      case SCDAT_MSG_SERVER_OPEN:
      case SCDAT_MSG_CLIENT_OPEN: open_group(message); break;
      // These two go by group, since a listening port has no connection yet when a client arrives
      // or when it is about to listen again.
      case SCDAT_MSG_OPEN_COMPLETE:
      case SCDAT_MSG_SSL_REBUILD: master_ready(message); break;
      default: scdat_connection_fsm(message);
    }
  }
}

// ---- Helpers of the API

// Under the mutex. Null when the table is full.
group_cblk* add_group(scdat_cback callback, void* argument, const char* caller) {
  // Listening ports keep their places for good, while a client gives its place back when its
  // connection is cleared. Two ports thus leave room for three clients at a time.
  if (master->groups.size() == max_groups) {
    ZUVO_LOG_DETAIL_RC(MGMT_SCHAN, ZUVO_ERR_NO_ROOM, "%s(): No empty group control block left.",
                       caller);
    return nullptr;
  }
  return &master->groups.emplace_back(group_cblk{++master->last_handle, callback, argument});
}

eZUVO_ERR post_request(scdat_msg_code code, scdat_handle handle, const char* caller) {
  // Success means that the connection existed and the request was queued. The thread looks it up
  // again and drops the request if the connection has gone or its state does not take it.
  const std::scoped_lock lock{master->mutex};
  if (!find_connection(handle, caller)) return ZUVO_ERR_NOT_READY;
  post({code, handle});
  return ZUVO_SUCCESS;
}

scdat_received hand_out_apdu(sZUVO_SCDAT_DATA_BUF& block, byte_span buffer) {
  // The offset counts the APDU bytes already handed out. With an APDU of 1,000 bytes and a buffer
  // of 400, three calls give 400, 400 and 200 bytes, with 600, 200 and 0 left.
  const byte_view unread = block.message().subspan(scnet_frame_header_size + block.offset);
  const size_t count = std::min(unread.size(), buffer.size());
  std::ranges::copy(unread.first(count), buffer.begin());
  block.offset += count;
  return {.length = count, .left = unread.size() - count};
}

eZUVO_ERR hand_out_text(byte_view text, byte_span buffer, scdat_received& received) {
  // Equal sizes are refused too, as the NUL needs a byte: 500 bytes of text take a buffer of 501.
  // Nothing is recorded as left, so the caller drops the message.
  if (text.size() >= buffer.size()) {
    ZUVO_LOG_ERROR(MGMT_SCHAN, ZUVO_ERR_FAILURE,
                   "SCDAT: scdat_receive(): Too much XML data. %zu expected, %zu arrived",
                   buffer.size(), text.size());
    return ZUVO_ERR_FAILURE;
  }
  *std::ranges::copy(text, buffer.begin()).out = 0;
  received.length = text.size();
  return ZUVO_SUCCESS;
}

}  // namespace

eZUVO_ERR scdat_init() {
  if (const eZUVO_ERR status = scnet_init(master->blocks)) {
    ZUVO_LOG_DETAIL_RC(MGMT_SCHAN, status, "scdat_init(): Failed scnet_init");
    return status;
  }
  zuvo_rtos_thread_create({.name = "scdat_fsm_thread", .entry = scdat_thread_entry});
  // Set last, so that no connection can be opened before the TLS channel and the thread are set
  // up.
  master->ready = true;
  return ZUVO_SUCCESS;
}

eZUVO_ERR scdat_register_session_terminate_cback(session_terminate_cback callback, void* argument) {
  if (!master->ready) return ZUVO_ERR_NOT_READY;
  return scnet_register_session_terminate_cback(callback, argument);
}

eZUVO_ERR scdat_client_open(const schan_target& target, scdat_cback callback, void* argument,
                            scdat_handle& handle) {
  if (!master->ready) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{master->mutex};
  group_cblk* group = add_group(callback, argument, __func__);
  if (!group) return ZUVO_ERR_NO_ROOM;
  group->target = target;

  // Written before the mutex is released. The thread needs that mutex to find the group, so no
  // callback can come before the caller's handle is set.
  handle = group->handle;
  // Group and connection share the handle: the open request finds the group by it, later requests
  // the connection.
  master->connections.push_back({handle, group});
  ZUVO_LOG_DETAIL(MGMT_SCHAN, "scdat_client_open(): conn_cblk in use %zu",
                  master->connections.size());
  post({SCDAT_MSG_CLIENT_OPEN, handle});
  return ZUVO_SUCCESS;
}

eZUVO_ERR scdat_server_open(uint16_t port, scdat_cback callback, void* argument) {
  if (!master->ready) return ZUVO_ERR_NOT_READY;
  const std::scoped_lock lock{master->mutex};
  // A client's group has no port, and an empty optional equals no number, so clients cannot match.
  if (find_in(master->groups, [port](auto& g) { return g.listening_port == port; })) {
    ZUVO_LOG_ERROR(MGMT_SCHAN, ZUVO_ERR_INVALID_PARAM,
                   "scdat_server_open(): Duplicate listening port %u", port);
    return ZUVO_ERR_INVALID_PARAM;
  }
  group_cblk* group = add_group(callback, argument, __func__);
  if (!group) return ZUVO_ERR_NO_ROOM;
  group->listening_port = port;
  post({SCDAT_MSG_SERVER_OPEN, group->handle});
  return ZUVO_SUCCESS;
}

eZUVO_ERR scdat_send(scdat_handle handle, byte_view message) {
  const std::scoped_lock lock{master->mutex};
  const conn_cblk* conn = find_connection(handle, __func__);
  // A lost connection stays active so that its last messages can be read, hence the separate test
  // that stops sending on it.
  if (!conn || conn->state != conn_state::active || conn->lost) return ZUVO_ERR_NOT_READY;
  if (message.size() > scnet_max_apdu_size) return ZUVO_ERR_NOT_SUPPORTED;

  block_ptr block = master->blocks.get();
  if (!block) {
    ZUVO_LOG_DETAIL_RC(MGMT_SCHAN, ZUVO_ERR_NO_ROOM,
                       "scdat_send(): Failed zuvo_rtos_block_pool_get");
    return ZUVO_ERR_NO_ROOM;
  }
  frame_message(message, *block);
  post({.code = SCDAT_MSG_TX_DATA, .handle = handle, .block = std::move(block)});
  return ZUVO_SUCCESS;
}

eZUVO_ERR scdat_receive(scdat_handle handle, byte_span buffer, scdat_received& received) {
  received = {};
  const std::scoped_lock lock{master->mutex};
  conn_cblk* conn = find_connection(handle, __func__);
  if (!conn || conn->state != conn_state::active) return ZUVO_ERR_NOT_READY;
  if (conn->received.empty()) {
    ZUVO_LOG_DETAIL_RC(MGMT_SCHAN, ZUVO_ERR_NO_BUFFER, "scdat_receive(): rx buffer list is empty");
    return ZUVO_ERR_NO_BUFFER;
  }

  sZUVO_SCDAT_DATA_BUF& block = *conn->received.front();
  eZUVO_ERR status = ZUVO_SUCCESS;
  if (is_ssig_frame(block.message())) {
    received = hand_out_apdu(block, buffer);
    // Worked out before the block is popped, so the list still includes the message being read,
    // and more than one entry means another waits behind it.
    received.more = conn->received.size() > 1;
  } else {
    status = hand_out_text(block.message(), buffer, received);
  }
  // A partly read APDU stays at the front for the next call. Text is popped whether or not it
  // fitted.
  if (received.left == 0) conn->received.pop_front();
  // Reading the last block of a lost connection releases the loss that lose_once_read held back.
  // It is posted once, as later calls find the list empty and return earlier.
  if (conn->lost && conn->received.empty()) post({SCDAT_MSG_LOST, handle});
  return status;
}

// Posts the same message as the TLS channel's own wish to retry, so it takes effect on an active
// connection; in another state the thread drops it, although the caller got success.
eZUVO_ERR scdat_initiate_restart(scdat_handle handle) {
  return post_request(SCDAT_MSG_NEED_TO_RESTART, handle, "scdat_restart");
}

// Works on a pending or an active connection. A second reset while the first is under way is
// dropped by the thread, so the owner is told of the end once.
eZUVO_ERR scdat_reset(scdat_handle handle) {
  return post_request(SCDAT_MSG_RESET, handle, __func__);
}

}  // namespace zarko
