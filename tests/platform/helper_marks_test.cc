// The marks over the helpers' job numbers: a job waits until every number below its own is
// marked, whether the marks come in order or not, one by one from the helpers or all below a
// number from the program's thread; and the way out ends a job that waits. A job claimed back
// before its helper began it runs on the claiming thread as it would on the helper.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/failure_report.h"
#include "platform/helper_threads.h"

namespace quilvex::platform {
namespace {

// Helper h waits until every job below WaitsFor[h] is done.
constexpr uint64_t WaitsFor[] = {3, 6, 1000};
std::atomic<bool> passed[3];

bool WaitingJob(uint32_t helper) {
  WaitForJobsDoneBelow(WaitsFor[helper]);
  passed[helper].store(true);
  return true;
}

void NothingHeld(uint32_t) {}

void WaitUntilFinished(uint32_t helper) { WaitForHelperJobEnd(helper); }

TEST(HelperMarks, AJobWaitsForEveryNumberBelowItsOwn) {
  if (!StartHelperThreads(3, WaitingJob, NothingHeld)) GTEST_SKIP() << "no helper thread here";
  for (uint32_t h = 0; h < 3; ++h) PostHelperJob(h);

  // Out of order: 2 and 1 wait for 0.
  MarkJobDone(2);
  MarkJobDone(1);
  MarkJobDone(4);
  EXPECT_FALSE(passed[0].load());
  MarkJobDone(0);  // 0, 1, 2 done: below 3
  WaitUntilFinished(0);
  EXPECT_EQ(JobStateOf(0), HelperJobState::Succeeded);
  EXPECT_TRUE(passed[0].load());

  // 3 is missing; the program's thread marks everything below 5, which takes in 4's own
  // mark, then 5 comes.
  EXPECT_FALSE(passed[1].load());
  MarkJobsDoneBelow(4);
  MarkJobsDoneBelow(2);  // below what is marked already: nothing changes
  EXPECT_FALSE(passed[1].load());
  MarkJobDone(5);  // 0..5 done: below 6
  WaitUntilFinished(1);
  EXPECT_EQ(JobStateOf(1), HelperJobState::Succeeded);

  // The way out ends the job still waiting, as a failure without a report.
  StopHelperThreads();
  WaitUntilFinished(2);
  EXPECT_EQ(JobStateOf(2), HelperJobState::Failed);
  EXPECT_FALSE(passed[2].load());
  EXPECT_EQ(FailureOfJob(2).failureNumber, 0);
  EndHelperThreads();
}

// A job waiting for its marks waits parked, so the way out does not wait for it. When it
// wakes and sees the stop it leaves its job without letting go of its files: the way out has
// gone on, and no helper makes a call after it began.
std::atomic<bool> waiting{false};
std::atomic<int> abandoned{0};

bool JobThatWaitsForEver(uint32_t) {
  waiting.store(true);
  WaitForJobsDoneBelow(1000);
  return true;
}

void CountAbandon(uint32_t) { abandoned.fetch_add(1); }

TEST(HelperMarks, AJobParkedAtTheWayOutLetsGoOfNothingAfterIt) {
  if (!StartHelperThreads(1, JobThatWaitsForEver, CountAbandon))
    GTEST_SKIP() << "no helper thread here";
  PostHelperJob(0);
  while (!waiting.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // parked in its wait
  StopHelperThreads();
  WaitForHelperJobEnd(0);
  EXPECT_EQ(JobStateOf(0), HelperJobState::Failed);
  EXPECT_EQ(abandoned.load(), 0);
  EndHelperThreads();
}

// A job posted and claimed back before its helper began it runs on the claiming thread as on the
// helper: a failure report there ends only the job (it does not end the test's process), is
// kept as the job's failure, and the abandon step follows. A job the helper began is not claimed,
// and runs there. Either way each job runs once.
std::atomic<uint32_t> runsOfJob{0};
std::atomic<uint32_t> abandonsOfJob{0};
std::atomic<bool> jobFails{false};

bool JobThatMayFail(uint32_t) {
  runsOfJob.fetch_add(1);
  if (jobFails.load()) ReportFailure(101);
  return true;
}

void CountAbandonOfJob(uint32_t) { abandonsOfJob.fetch_add(1); }

TEST(HelperMarks, AJobClaimedBackRunsHereAsOnItsHelper) {
  if (!StartHelperThreads(1, JobThatMayFail, CountAbandonOfJob))
    GTEST_SKIP() << "no helper thread here";
  uint32_t claims = 0;
  uint32_t failedClaims = 0;
  for (uint32_t round = 0; round < 2000 && failedClaims < 3; ++round) {
    jobFails.store(round % 2 == 1);
    const uint32_t runsBefore = runsOfJob.load();
    const uint32_t abandonsBefore = abandonsOfJob.load();
    PostHelperJob(0);
    const bool claimed = ClaimHelperJob(0);
    if (claimed) {
      EXPECT_EQ(JobStateOf(0), HelperJobState::Running);
      RunClaimedJobHere(0);
      ++claims;
      if (jobFails.load()) ++failedClaims;
    } else {
      WaitForHelperJobEnd(0);
    }
    ASSERT_EQ(runsOfJob.load(), runsBefore + 1);
    ASSERT_EQ(JobStateOf(0), jobFails.load() ? HelperJobState::Failed : HelperJobState::Succeeded);
    ASSERT_EQ(abandonsOfJob.load(), abandonsBefore + (jobFails.load() ? 1u : 0u));
    if (jobFails.load()) {
      ASSERT_EQ(FailureOfJob(0).failureNumber, 101);
    }
    EXPECT_FALSE(ClaimHelperJob(0));  // nothing posted any more
    ClearHelperJob(0);
  }
  // The helper takes a job posted within microseconds; the claim right after the post nearly
  // always comes first, but that is the scheduler's choice.
  EndHelperThreads();
  if (failedClaims == 0) GTEST_SKIP() << "the helper began every job first (" << claims << ")";
}

}  // namespace
}  // namespace quilvex::platform
