// The handoff thread: jobs handed over one after another each run once, their results seen by
// the program's thread once it has waited; a job handed over after the thread fell asleep runs
// too; the way out waits for a job that runs and lets none begin afterwards.
#include "platform/handoff_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace quilvex::platform {
namespace {

struct Work {
  uint64_t input = 0;
  uint64_t result = 0;  // plain memory: seen only through the hand-over and the wait
  uint32_t runs = 0;
  std::atomic<bool> slow{false};
  std::atomic<bool> begun{false};
};

void Square(void* context) {
  Work& work = *static_cast<Work*>(context);
  work.begun.store(true);
  if (work.slow.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  work.result = work.input * work.input;
  ++work.runs;
}

TEST(HandoffThread, EveryJobHandedOverRunsOnceAndItsResultIsSeenAfterTheWait) {
  Work work;
  if (!StartHandoffThread(Square, &work)) GTEST_SKIP() << "no thread here";
  WaitForHandedJob();  // none handed over: at once
  for (uint64_t i = 1; i <= 20000; ++i) {
    work.input = i;
    HandJobOver();
    WaitForHandedJob();
    ASSERT_EQ(work.result, i * i);
  }
  // Handed over after the thread has gone to sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  work.input = 7;
  HandJobOver();
  WaitForHandedJob();
  EXPECT_EQ(work.result, 49u);
  EXPECT_EQ(work.runs, 20001u);
  EndHandoffThread();
  EXPECT_FALSE(HandoffThreadRunning());
  EndHandoffThread();  // safe again
}

TEST(HandoffThread, TheWayOutWaitsForTheJobThatRunsAndLetsNoneBegin) {
  Work work;
  if (!StartHandoffThread(Square, &work)) GTEST_SKIP() << "no thread here";
  work.slow.store(true);
  work.input = 3;
  HandJobOver();
  while (!work.begun.load()) std::this_thread::yield();
  StopHandoffThread();  // returns only once the slow job has ended
  EXPECT_EQ(work.result, 9u);
  work.begun.store(false);
  work.input = 4;
  HandJobOver();
  WaitForHandedJob();
  EXPECT_FALSE(work.begun.load());
  EXPECT_EQ(work.result, 9u);
  EndHandoffThread();
}

}  // namespace
}  // namespace quilvex::platform
