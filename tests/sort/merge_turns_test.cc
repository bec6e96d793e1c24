// The merges' turns over the worker pool: a merge's task waits until every number below its own
// is marked, whether the marks come in order or not, one by one from the tasks or all below a
// number from the program's thread; the stop ends a task that waits, as a failure without a
// report, and such a task lets go of nothing after it. Tasks on workers read the marks while the
// test's thread writes them, so that a mark read without the lock is a data race the thread
// sanitizer reports.
#include "sort/merge_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/worker_pool.h"

namespace quilvex {
namespace {

using platform::TaskState;

// Task t waits until every merge below WaitsFor[t] is done.
constexpr uint64_t WaitsFor[] = {3, 6, 1000};
std::atomic<bool> passed[3];
std::atomic<int> abandoned{0};
std::atomic<bool> waiting{false};

bool WaitingTask(uint32_t task, uint32_t) {
  waiting.store(true);
  WaitForMergesDoneBelow(WaitsFor[task]);
  passed[task].store(true);
  return true;
}

void CountAbandon(uint32_t) { abandoned.fetch_add(1); }

class MergeTurnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& p : passed) p.store(false);
    abandoned.store(0);
    waiting.store(false);
    ResetMergeTurns();
  }
  void TearDown() override {
    platform::StopWorkerPool();
    platform::EndWorkerPool();
  }
};

TEST_F(MergeTurnsTest, ATaskWaitsForEveryNumberBelowItsOwn) {
  if (!platform::StartWorkerPool(3, WaitingTask, CountAbandon)) GTEST_SKIP() << "no thread here";
  for (uint32_t t = 0; t < 3; ++t) platform::PostTask(t);

  // Out of order: 2 and 1 wait for 0.
  MarkMergeDone(2);
  MarkMergeDone(1);
  MarkMergeDone(4);
  EXPECT_EQ(MergesDoneBelow(), 0u);
  EXPECT_FALSE(passed[0].load());
  MarkMergeDone(0);  // 0, 1, 2 done: below 3
  platform::WaitForTaskEnd(0);
  EXPECT_EQ(platform::TaskStateOf(0), TaskState::Succeeded);
  EXPECT_TRUE(passed[0].load());
  EXPECT_EQ(MergesDoneBelow(), 3u);

  // 3 is missing; the program's thread marks everything below 4, which takes in 4's own mark,
  // then 5 comes.
  EXPECT_FALSE(passed[1].load());
  MarkMergesDoneBelow(4);
  MarkMergesDoneBelow(2);  // below what is marked already: nothing changes
  EXPECT_EQ(MergesDoneBelow(), 5u);
  EXPECT_FALSE(passed[1].load());
  MarkMergeDone(5);  // 0..5 done: below 6
  platform::WaitForTaskEnd(1);
  EXPECT_EQ(platform::TaskStateOf(1), TaskState::Succeeded);

  // The stop ends the task still waiting, as a failure without a report.
  platform::StopWorkerPool();
  platform::WaitForTaskEnd(2);
  EXPECT_EQ(platform::TaskStateOf(2), TaskState::Failed);
  EXPECT_FALSE(passed[2].load());
  EXPECT_EQ(platform::FailureOfTask(2).failureNumber, 0);
}

// A task waiting for its turn waits parked, so the stop does not wait for it. When it wakes and
// sees the stop it leaves its task without letting go of its files: the stop has gone on, and no
// worker makes a call after it began.
TEST_F(MergeTurnsTest, ATaskParkedAtTheStopLetsGoOfNothingAfterIt) {
  if (!platform::StartWorkerPool(1, WaitingTask, CountAbandon)) GTEST_SKIP() << "no thread here";
  platform::PostTask(2);
  while (!waiting.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // parked in its wait, as a rule
  platform::StopWorkerPool();
  platform::WaitForTaskEnd(2);
  EXPECT_EQ(platform::TaskStateOf(2), TaskState::Failed);
  EXPECT_EQ(abandoned.load(), 0);
}

}  // namespace
}  // namespace quilvex
