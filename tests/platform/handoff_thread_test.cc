// The handoff threads: jobs handed over, one at a time or several in a row, each run once, claimed
// in their order, their results seen by the program's thread once it has waited for them; a job
// handed over after the threads fell asleep runs too; a job that no thread has begun runs on the
// thread that waits for it; the way out waits for a job that runs and lets none begin afterwards.
#include "platform/handoff_thread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace quilvex::platform {
namespace {

constexpr uint32_t Threads = 2;

struct Work {
  // Plain memory: seen only through the hand-over and the wait.
  std::array<uint64_t, 8> input{};
  std::array<uint64_t, 8> result{};
  std::array<uint32_t, Threads + 1> runs{};  // by the handoff threads, then the program's thread
  std::array<uint32_t, 8> ranOn{};
  std::atomic<bool> slow{false};
  // While set, job 1 on a handoff thread waits until a job has run on the program's thread.
  std::atomic<bool> holdFirst{false};
  std::atomic<bool> ranHere{false};
  std::atomic<bool> begun{false};
  std::array<std::atomic<bool>, 8> begunJob{};
};

// A job runs on whichever thread claims it.
void Square(void* context, uint32_t thread, uint32_t job) {
  Work& work = *static_cast<Work*>(context);
  work.begun.store(true);
  work.begunJob[job % 8].store(true);
  if (work.slow.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (thread == ProgramThread) work.ranHere.store(true);
  if (thread != ProgramThread && job == 1 && work.holdFirst.load()) {
    while (!work.ranHere.load()) std::this_thread::yield();
  }
  work.result[job % 8] = work.input[job % 8] * work.input[job % 8];
  work.ranOn[job % 8] = thread;
  ++work.runs[thread == ProgramThread ? Threads : thread];
}

TEST(HandoffThread, JobsHandedOverRunOnceInTheirOrderAndTheirResultsAreSeenAfterTheWait) {
  Work work;
  if (!StartHandoffThreads(Threads, Square, &work)) GTEST_SKIP() << "no thread here";
  uint32_t job = 0;
  for (uint64_t i = 1; i <= 20000; ++i) {  // one at a time
    work.input[(job + 1) % 8] = i;
    job = HandJobOver();
    WaitForHandedJob(job);
    ASSERT_EQ(work.result[job % 8], i * i);
  }
  for (uint64_t round = 0; round < 2000; ++round) {  // seven in a row, then the waits
    const uint32_t first = job + 1;
    for (uint64_t k = 0; k < 7; ++k) {
      work.input[(job + 1) % 8] = round * 7 + k;
      job = HandJobOver();
    }
    for (uint32_t j = first; j <= job; ++j) {
      WaitForHandedJob(j);
      ASSERT_TRUE(HandedJobEnded(j));
      const uint64_t k = round * 7 + (j - first);
      ASSERT_EQ(work.result[j % 8], k * k);
    }
  }
  // Handed over after the thread has gone to sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  work.input[(job + 1) % 8] = 7;
  job = HandJobOver();
  WaitForHandedJob(job);
  EXPECT_EQ(work.result[job % 8], 49u);
  EXPECT_EQ(work.runs[0] + work.runs[1] + work.runs[2], 20000u + 2000u * 7u + 1u);
  EndHandoffThreads();
  EXPECT_EQ(HandoffThreadCount(), 0u);
  EndHandoffThreads();  // safe again
}

// Job 1 holds the only handoff thread until a job has run on the program's thread: job 2, which
// nobody has begun, must run on the thread that waits for it, not be waited for.
TEST(HandoffThread, AJobNoThreadHasBegunRunsOnTheThreadThatWaitsForIt) {
  Work work;
  if (!StartHandoffThreads(1, Square, &work)) GTEST_SKIP() << "no thread here";
  work.holdFirst.store(true);
  work.input[1] = 3;
  const uint32_t first = HandJobOver();
  while (!work.begunJob[first % 8].load()) std::this_thread::yield();
  work.input[2] = 4;
  const uint32_t second = HandJobOver();
  WaitForHandedJob(second);  // runs job 2 here, which lets job 1 end
  EXPECT_TRUE(HandedJobEnded(first));
  EXPECT_EQ(work.result[first % 8], 9u);
  EXPECT_EQ(work.result[second % 8], 16u);
  EXPECT_EQ(work.ranOn[first % 8], 0u);
  EXPECT_EQ(work.ranOn[second % 8], ProgramThread);
  EndHandoffThreads();
}

TEST(HandoffThread, TheWayOutWaitsForTheJobThatRunsAndLetsNoneBegin) {
  Work work;
  if (!StartHandoffThreads(Threads, Square, &work)) GTEST_SKIP() << "no thread here";
  work.slow.store(true);
  work.input[1] = 3;
  const uint32_t first = HandJobOver();
  work.input[2] = 4;
  const uint32_t second = HandJobOver();
  while (!work.begunJob[first % 8].load()) std::this_thread::yield();
  StopHandoffThread();  // returns only once the jobs that run have ended
  EXPECT_EQ(work.result[first % 8], 9u);
  work.begun.store(false);
  work.input[3] = 5;
  const uint32_t third = HandJobOver();  // after the stop: never begins
  WaitForHandedJob(third);
  EXPECT_FALSE(work.begun.load());
  EXPECT_EQ(work.result[third % 8], 0u);
  WaitForHandedJob(second);
  EndHandoffThreads();
}

}  // namespace
}  // namespace quilvex::platform
