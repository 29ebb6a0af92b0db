/*
 * Exercises the descriptor pools: running dry, chains that span several buffers, puts that are
 * refused, and poisoning of free buffers. Each test takes descriptors through desc_ptr, which
 * gives them back when it goes out of scope, so the fixture's destructor can demand full pools
 * after the test body has ended. A test that makes a put fail must therefore repair the flags
 * before it returns.
 */
#include "runtime/desc.h"

#include <sanitizer/asan_interface.h>

#include "runtime/event_log.h"
#include "testbed/session/support.h"

namespace zarko {
namespace {

using namespace test;

struct descriptors : testing::Test {
  descriptors() {
    start_runtime();
    zuvo_event_set_filter_mode(ZUVO_EVENT_LEVEL_INFO);
  }
  ~descriptors() override { EXPECT_TRUE(zuvo_desc_all_free()); }
};

TEST_F(descriptors, a_pool_runs_dry_and_refills) {
  std::vector<desc_ptr> taken;
  while (auto desc = zuvo_desc_get(ZUVO_DESC_TYPE_LARGE)) taken.push_back(std::move(desc));
  // The loop's last call, the one that finds the pool empty, is the single underflow counted
  // below.
  EXPECT_EQ(taken.size(), 2388u);
  EXPECT_EQ(zuvo_desc_free_count_get(ZUVO_DESC_TYPE_SMALL), 1134u);
  EXPECT_EQ(zuvo_desc_stats_get(ZUVO_DESC_TYPE_LARGE).underflows, 1u);
  EXPECT_TRUE(log_contains("zuvo_desc_get: Out of buffer!  Type = 1"));

  // Shrinking the vector gives back two large buffers of 1600 bytes. A request for 4000 needs
  // three and fails; 3200 needs exactly two, so it succeeds only if the failed request returned
  // the two it had taken.
  taken.resize(taken.size() - 2);
  EXPECT_EQ(zuvo_desc_malloc(4000), nullptr);
  EXPECT_NE(zuvo_desc_malloc(3200), nullptr);  // the partial chain came back
}

TEST_F(descriptors, copies_walk_the_chain) {
  desc_ptr chain = zuvo_desc_malloc(4000);
  sZUVO_DESC& second = *chain->next;
  // 4000 bytes fill two buffers of 1600 and leave 800 for the third.
  EXPECT_EQ(desc_last(*chain).size(), 800u);
  EXPECT_EQ(zuvo_desc_get_chain_length(*chain), 4000u);
  EXPECT_EQ(zuvo_desc_get_desc_by_addr(second.data_end - 1), &second);

  const bytes data = random_bytes(4000, 1);
  EXPECT_EQ(zuvo_desc_copy_to_buffer(chain->data_start, data), nullptr);
  EXPECT_EQ(zuvo_desc_get_offset_addr(chain->data_start, 1600), second.data_start);

  bytes out(100);
  // The copy crosses a boundary: 50 bytes end the first buffer and 50 begin the second, which are
  // bytes 1550 to 1649 of the data. The result is the place where the next read would go on.
  EXPECT_EQ(zuvo_desc_copy_buffer(out, chain->data_end - 50), second.data_start + 50);
  EXPECT_EQ(out, bytes(data.begin() + 1550, data.begin() + 1650));

  // Only 30 of the 100 bytes asked for are left, so 70 are missed.
  EXPECT_EQ(zuvo_desc_copy_buffer(out, desc_last(*chain).data_end - 30), nullptr);
  EXPECT_TRUE(log_contains("No more data to copy (miss 70 bytes)!"));
  EXPECT_EQ(log_text().find("No more space"), std::string::npos);
  EXPECT_EQ(zuvo_desc_copy_buffer(out, data.data()), nullptr);
  // The free works by address, so the pointer has to let go of the chain first or it would be put
  // back twice.
  EXPECT_OK(zuvo_desc_free(chain.release()->data_start));
}

TEST_F(descriptors, a_held_chain_survives_a_put) {
  desc_ptr chain = zuvo_desc_get(ZUVO_DESC_TYPE_SMALL);
  desc_append(*chain, zuvo_desc_malloc(10));
  chain->flags2 |= sZUVO_DESC::held | sZUVO_DESC::in_transmission;
  EXPECT_EQ(zuvo_desc_put(chain.get()), ZUVO_ERR_NOT_READY);
  // The refused put still ends the transmission; only the hold remains, and the large buffer in
  // the chain stays out of its pool.
  EXPECT_EQ(chain->flags2, sZUVO_DESC::held);
  EXPECT_EQ(zuvo_desc_free_count_get(ZUVO_DESC_TYPE_LARGE), 2387u);
  // Without this the put at the end of the scope would be refused too and the pools would not be
  // full.
  chain->flags2 &= ~sZUVO_DESC::held;
}

// A descriptor that claims the wrong pool is refused, and the refusal leaves "desc sem" free.
TEST_F(descriptors, a_refused_put_keeps_the_pools_usable) {
  desc_ptr desc = zuvo_desc_get(ZUVO_DESC_TYPE_LARGE);
  desc->flags2 &= ~sZUVO_DESC::large;
  EXPECT_EQ(zuvo_desc_put(desc.get()), ZUVO_ERR_INVALID_PARAM);
  EXPECT_NE(zuvo_desc_get(ZUVO_DESC_TYPE_SMALL), nullptr);
  EXPECT_EQ(zuvo_desc_free_count_get(ZUVO_DESC_TYPE_LARGE), 2387u);
  // Restores the true pool so that the descriptor can go back at the end of the scope.
  desc->flags2 |= sZUVO_DESC::large;
}

#ifdef __SANITIZE_ADDRESS__
TEST_F(descriptors, free_buffers_are_poisoned) {
  desc_ptr desc = zuvo_desc_get(ZUVO_DESC_TYPE_LARGE);
  const uint8_t* buffer = desc->data_start;
  EXPECT_FALSE(__asan_address_is_poisoned(buffer));
  EXPECT_TRUE(__asan_address_is_poisoned(desc->data_end));
  desc.reset();
  EXPECT_TRUE(__asan_address_is_poisoned(buffer));
}
#endif

}  // namespace
}  // namespace zarko
