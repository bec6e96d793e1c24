// The worker pool: tasks posted run once each, the oldest first, and their results are seen once
// they have ended; a task no worker has begun is claimed and runs on the program's thread exactly
// as on a worker (a failure report ends only the task); the stop waits for a task that runs, ends
// the waits of the tasks that wait for a change, lets no task begin afterwards and erases the
// provisional files. The tasks that block do so on gates the test opens, never on time.
#include "platform/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/failure_report.h"
#include "support/test_support.h"

namespace quilvex::platform {
namespace {

// Waits (the test's own, yielding) until `done` holds.
template <typename Done>
void Await(Done done) {
  while (!done()) std::this_thread::yield();
}

struct Work {
  std::array<uint64_t, MaxPoolTasks> input{};  // plain memory: seen through the post and the end
  std::array<uint64_t, MaxPoolTasks> result{};
  std::array<uint32_t, MaxPoolTasks> ranOn{};
  std::atomic<uint32_t> runs{0};
  std::atomic<uint32_t> abandons{0};
  // While closed, task 0 waits on it (on a worker) once it has begun.
  std::atomic<bool> gateOpen{true};
  std::array<std::atomic<bool>, MaxPoolTasks> begun{};
  std::array<std::atomic<uint32_t>, MaxPoolTasks> order{};  // the place in which each began
  std::atomic<uint32_t> begins{0};
  std::atomic<bool> fail{false};
  // Whether the stop had returned when task 0 ended (WatchTheStop).
  std::atomic<bool> endedWhileStopReturned{false};
  std::atomic<bool> stopReturned{false};
};
Work* work = nullptr;

bool Square(uint32_t task, uint32_t worker) {
  Work& w = *work;
  w.order[task].store(w.begins.fetch_add(1));
  w.begun[task].store(true);
  if (task == 0) Await([&] { return w.gateOpen.load(); });
  if (w.fail.load()) ReportFailure(101);
  w.result[task] = w.input[task] * w.input[task];
  w.ranOn[task] = worker;
  w.runs.fetch_add(1);
  return true;
}

void CountAbandon(uint32_t) { work->abandons.fetch_add(1); }

class WorkerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { work = &w; }
  void TearDown() override {
    w.gateOpen.store(true);
    StopWorkerPool();
    EndWorkerPool();
    SetStepBeforeStopCheck(nullptr);
    work = nullptr;
  }
  bool Start(uint32_t count) { return StartWorkerPool(count, Square, CountAbandon); }
  // Takes a task over as the program's thread does at its turn: claimed and run here when no
  // worker has begun it, waited for otherwise; then idle again.
  static TaskState TakeOver(uint32_t task) {
    if (ClaimTask(task)) {
      RunClaimedTaskHere(task);
    } else {
      WaitForTaskEnd(task);
    }
    const TaskState state = TaskStateOf(task);
    ClearTask(task);
    return state;
  }
  Work w;
};

TEST_F(WorkerPoolTest, TasksPostedRunOnceEachAndTheirResultsAreSeenAtTheirTurn) {
  if (!Start(3)) GTEST_SKIP() << "no thread here";
  uint64_t expectedRuns = 0;
  for (uint64_t round = 0; round < 3000; ++round) {
    // One at a time, then a row of seven taken over in their order, as the sorts of pass 1 are.
    const uint32_t row = round % 2 == 0 ? 1 : 7;
    for (uint32_t t = 1; t <= row; ++t) {
      w.input[t] = round * 7 + t;
      PostTask(t);
    }
    for (uint32_t t = 1; t <= row; ++t) {
      ASSERT_EQ(TakeOver(t), TaskState::Succeeded);
      ASSERT_EQ(w.result[t], (round * 7 + t) * (round * 7 + t));
    }
    expectedRuns += row;
  }
  EXPECT_EQ(w.runs.load(), expectedRuns);
  EXPECT_EQ(w.abandons.load(), 0u);
  // Posted after the workers went to sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  w.input[5] = 7;
  PostTask(5);
  EXPECT_EQ(TakeOver(5), TaskState::Succeeded);
  EXPECT_EQ(w.result[5], 49u);
  EndWorkerPool();
  EXPECT_EQ(WorkerCount(), 0u);
  EndWorkerPool();  // safe again
}

// Task 0 holds the only worker: the tasks posted meanwhile wait in the queue, are begun oldest
// first once it is free, and one the program's thread claims runs there, not on the worker.
TEST_F(WorkerPoolTest, AnIdleWorkerTakesTheOldestTaskAndAClaimedOneRunsHere) {
  if (!Start(1)) GTEST_SKIP() << "no thread here";
  w.gateOpen.store(false);
  w.input[0] = 2;
  PostTask(0);
  Await([&] { return w.begun[0].load(); });
  for (uint32_t t : {3u, 1u, 4u, 2u}) {
    w.input[t] = t + 10;
    PostTask(t);
  }
  EXPECT_FALSE(ClaimTask(0));  // begun: it is not claimed
  ASSERT_TRUE(ClaimTask(4));
  EXPECT_EQ(TaskStateOf(4), TaskState::Running);
  RunClaimedTaskHere(4);
  EXPECT_EQ(TaskStateOf(4), TaskState::Succeeded);
  EXPECT_EQ(w.ranOn[4], ProgramThread);
  EXPECT_EQ(w.result[4], 196u);
  EXPECT_FALSE(ClaimTask(4));  // not queued any more
  w.gateOpen.store(true);
  for (uint32_t t : {0u, 3u, 1u, 2u}) {
    WaitForTaskEnd(t);
    EXPECT_EQ(TaskStateOf(t), TaskState::Succeeded) << t;
    EXPECT_EQ(w.ranOn[t], 0u) << t;
    EXPECT_EQ(w.result[t], (w.input[t]) * (w.input[t])) << t;
  }
  EXPECT_LT(w.order[3].load(), w.order[1].load());
  EXPECT_LT(w.order[1].load(), w.order[2].load());
}

// A claimed task runs here as on a worker: a failure report in it ends only the task (not the
// test's process), is kept as the task's failure, and the abandon step follows.
TEST_F(WorkerPoolTest, AFailureReportInAClaimedTaskEndsOnlyTheTask) {
  if (!Start(1)) GTEST_SKIP() << "no thread here";
  w.gateOpen.store(false);
  PostTask(0);
  Await([&] { return w.begun[0].load(); });
  w.fail.store(true);
  PostTask(1);
  ASSERT_TRUE(ClaimTask(1));
  RunClaimedTaskHere(1);
  EXPECT_EQ(TaskStateOf(1), TaskState::Failed);
  EXPECT_EQ(FailureOfTask(1).failureNumber, 101);
  EXPECT_EQ(w.abandons.load(), 1u);
  w.gateOpen.store(true);
  WaitForTaskEnd(0);  // it too reads `fail` after the gate, on its worker
  EXPECT_EQ(TaskStateOf(0), TaskState::Failed);
  EXPECT_EQ(FailureOfTask(0).failureNumber, 101);
  EXPECT_EQ(w.abandons.load(), 2u);
}

// Task 0 waits on its gate, which the test opens once the stop has begun; then it looks, for at
// most a second (which bounds the test only), whether the stop has returned while it still
// runs. A stop that waits for it never has, whatever the timing; one that does not is caught.
bool WatchTheStop(uint32_t task, uint32_t) {
  Work& w = *work;
  w.begun[task].store(true);
  Await([&] { return w.gateOpen.load(); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  Await([&] { return w.stopReturned.load() || std::chrono::steady_clock::now() > until; });
  w.endedWhileStopReturned.store(w.stopReturned.load());
  w.runs.fetch_add(1);
  return true;
}

// The stop returns only once the task that runs has ended, then erases the provisional files;
// after it no task posted begins, on a worker or here, and a task it ended lets go of nothing.
TEST_F(WorkerPoolTest, TheStopWaitsForTheTaskThatRunsAndLetsNoneBeginAfterIt) {
  const test::TempDir directory;
  if (!StartWorkerPool(2, WatchTheStop, CountAbandon)) GTEST_SKIP() << "no thread here";
  // Provisional names are short names of the current directory, as the run files' are.
  const std::string before = std::filesystem::current_path();
  std::filesystem::current_path(directory.path());
  std::ofstream("provisional") << "x";
  struct stat info {};
  ASSERT_EQ(::stat("provisional", &info), 0);
  NoteProvisionalFile(
      7, "provisional",
      FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)});
  w.gateOpen.store(false);
  PostTask(0);
  Await([&] { return w.begun[0].load(); });
  std::thread stopper([&] {
    StopWorkerPool();
    w.stopReturned.store(true);
  });
  Await([] { return PoolStopped(); });
  w.gateOpen.store(true);
  stopper.join();
  EXPECT_EQ(w.runs.load(), 1u);
  EXPECT_EQ(TaskStateOf(0), TaskState::Succeeded);
  EXPECT_FALSE(w.endedWhileStopReturned.load()) << "the stop returned while a task ran";
  EXPECT_TRUE(directory.List().empty());
  std::filesystem::current_path(before);
  ClearTask(0);

  PostTask(2);  // after the stop
  EXPECT_EQ(TakeOver(2), TaskState::Failed);
  EXPECT_FALSE(w.begun[2].load());
  EXPECT_EQ(FailureOfTask(2).failureNumber, 0);
  EXPECT_EQ(w.abandons.load(), 0u);
}

// The stop comes between a worker's mark that it runs a task and its look at the stop flag: the
// worker must see the stop and leave the task unbegun (had it looked first and marked itself
// after, the stop would have gone on without it and the task would run after the stop).
std::atomic<bool> markedRunning{false};
void StopComesNow() {
  markedRunning.store(true);
  Await([] { return PoolStopped(); });
}

TEST_F(WorkerPoolTest, AWorkerMarkedRunningWhenTheStopComesSeesItAndLeavesTheTaskUnbegun) {
  if (!Start(1)) GTEST_SKIP() << "no thread here";
  SetStepBeforeStopCheck(StopComesNow);
  PostTask(3);
  Await([] { return markedRunning.load(); });
  StopWorkerPool();
  EndWorkerPool();  // whatever the worker still does, it has done
  EXPECT_FALSE(w.begun[3].load()) << "a task began after the stop";
  EXPECT_EQ(TaskStateOf(3), TaskState::Failed);
}

}  // namespace
}  // namespace quilvex::platform
