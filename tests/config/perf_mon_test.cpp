#include "config/perf_mon.h"

#include <sys/socket.h>
#include <sys/un.h>

#include "platform/linux/unique_fd.h"
#include "platform/pipe.h"
#include "testbed/session/config.h"

namespace zarko {
namespace {

std::string pipe_path() { return platform::pipe_path("zarko_perf_" + std::to_string(getpid())); }

void prepare(test::role role) {
  test::write_registry(R"([SYSTEM\CurrentControlSet\Services\ZentrivoPerf])");
  test::start_runtime(role);
  test::start_env();
}

platform::unique_fd connect_client() {
  platform::unique_fd client{socket(AF_UNIX, SOCK_SEQPACKET, 0)};
  sockaddr_un address{.sun_family = AF_UNIX};
  pipe_path().copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return client;
}

test::bytes ask(std::string_view request) {
  const auto client = connect_client();
  send(client.get(), test::hex(request).data(), 4, MSG_NOSIGNAL);
  test::bytes reply(1000);
  reply.resize(std::max<ssize_t>(recv(client.get(), reply.data(), reply.size(), 0), 0));
  return reply;
}

eZUVO_ERR set(uint32_t category, uint32_t counter, uint64_t value) {
  return zuvo_mgmt_perf_mon_value_set(eZUVO_PERF_MON_CATEGORY{category}, counter, value);
}

TEST(perf_mon, stays_off_in_the_client_role) {
  prepare(test::role::client);
  EXPECT_EQ(set(0, 0, 1), ZUVO_ERR_NOT_READY);
  ASSERT_OK(zuvo_mgmt_perf_mon_start());
  EXPECT_OK(set(1, 4, 1));
  EXPECT_FALSE(platform::path_exists(pipe_path()));
  EXPECT_OK(zuvo_mgmt_perf_mon_stop());
}

TEST(perf_mon, serves_the_counters_whatever_earlier_clients_did) {
  prepare(test::role::host);
  ASSERT_OK(zuvo_mgmt_perf_mon_start());
  test::bytes expected(268);
  store_le<uint32_t>(&expected[4], getpid());
  store_le<uint32_t>(&expected[264], getsid(0));
  // Category, counter, offset.
  constexpr uint32_t fields[][3] = {
      {0, 0, 8},   {0, 6, 56},  {1, 0, 64},  {1, 2, 72},   {1, 7, 88},  {2, 1, 104}, {2, 4, 128},
      {3, 1, 144}, {3, 4, 168}, {4, 1, 208}, {3, 10, 192}, {5, 1, 236}, {6, 5, 260}};
  for (const auto& [category, counter, offset] : fields) {
    EXPECT_OK(set(category, counter, offset));
    store_le<uint32_t>(&expected[offset], offset);
  }
  set(2, 0, 0xFFFFFFFF);
  set(2, 0, 5);
  store_le<uint64_t>(&expected[96], 0x100000004);
  EXPECT_OK(set(1, 8, 1));
  EXPECT_EQ(set(1, 4, 1), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(set(7, 0, 1), ZUVO_ERR_INVALID_PARAM);
  EXPECT_EQ(zuvo_mgmt_perf_mon_start(), ZUVO_ERR_NOT_READY);

  const auto silent = connect_client();
  send(connect_client().get(), "\5\0\0\0", 4, MSG_NOSIGNAL);  // and leaves unanswered
  EXPECT_THAT(ask("04000000"), testing::IsEmpty());
  EXPECT_EQ(ask("05000000"), expected);

  EXPECT_OK(zuvo_mgmt_perf_mon_stop());
  EXPECT_FALSE(platform::path_exists(pipe_path()));
}

TEST(perf_mon, reports_a_pipe_that_cannot_be_made) {
  prepare(test::role::host);
  test::write_file(pipe_path(), "in the way");
  EXPECT_EQ(zuvo_mgmt_perf_mon_start(), ZUVO_ERR_FAILURE);
  EXPECT_EQ(zuvo_mgmt_perf_mon_stop(), ZUVO_ERR_NOT_READY);
}

}  // namespace
}  // namespace zarko
