// Helper threads: a few threads with small fixed stacks and every signal blocked, each running
// one whole job at a time for the program's own thread, which posts the jobs and takes their
// results. A job never reports anything itself: a failure report made on a helper (through
// ReportFailure) ends only its job, which then counts as failed, and the program decides what
// that means. The files a job creates are provisional until the program keeps them; every way
// out (the exit chain, and the ending signals while a job may run) first stops the helpers,
// waits until each one is parked and erases the provisional files, so that no helper writes
// after the exit began and nothing a job left behind outlives the run.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/job_failure.h"

namespace quilvex::platform {

inline constexpr uint32_t MaxHelperThreads = 7;

// How many helpers are worth starting: one less than the cores this process may run on, at
// most MaxHelperThreads; 0 when it may use one core only.
[[nodiscard]] uint32_t UsableHelperCount();

// What a helper runs for a job posted to it: true when the job succeeded. `abandon` runs on the
// helper after a job that failed or was stopped, to let go of what the job held.
using HelperJob = bool (*)(uint32_t helper);
using HelperAbandon = void (*)(uint32_t helper);

// Starts `count` helpers (numbered 0..count-1); false, with none left running, when one of them
// cannot start.
[[nodiscard]] bool StartHelperThreads(uint32_t count, HelperJob job, HelperAbandon abandon);

// Ends every helper and waits for it (they hold nothing then); afterwards none runs.
void EndHelperThreads();

[[nodiscard]] uint32_t HelperThreadCount();

enum class HelperJobState : uint8_t { Idle, Running, Succeeded, Failed };

// Posts a job to an idle helper (Idle -> Running).
void PostHelperJob(uint32_t helper);

// The state of a helper's job; a finished job's results are visible once this says so.
[[nodiscard]] HelperJobState JobStateOf(uint32_t helper);

// Takes back a job posted that its helper has not begun: true when it was taken back (it still
// counts as running until the caller runs it, RunClaimedJobHere, or clears it, ClearHelperJob);
// false when the helper has begun it (or none was posted).
[[nodiscard]] bool ClaimHelperJob(uint32_t helper);

// Runs a job claimed back from `helper` on the calling thread exactly as the helper runs it: a
// failure report ends only the job (kept as FailureOfJob), the abandon step follows a failure, and
// the job's state is Succeeded or Failed afterwards.
void RunClaimedJobHere(uint32_t helper);

// Makes a finished helper idle again.
void ClearHelperJob(uint32_t helper);

// The number of events so far (a job finished, a job's number marked done), and a wait until
// it exceeds `seen`.
[[nodiscard]] uint64_t HelperEvents();
void WaitForHelperEventsAfter(uint64_t seen);

// Waits until the helper's job is no longer running.
void WaitForHelperJobEnd(uint32_t helper);

// The failure report that ended a helper's last failed job (number 0: it was stopped, or it
// failed without a report).
[[nodiscard]] JobFailure FailureOfJob(uint32_t helper);

// On a helper: leaves its job (as a failure) once the program has begun its way out. Called
// before each read, write and creation of a job.
void LeaveJobIfStopping();

// Marks over the jobs' numbers in the order of their turns (from 0), so that a job may wait until
// every job before its own is done: a helper marks its own number, the program's thread every
// number below the turn it has reached.
void MarkJobDone(uint64_t number);
void MarkJobsDoneBelow(uint64_t number);
// On a helper: waits until every number below `number` is marked (the way out ends the job here
// too).
void WaitForJobsDoneBelow(uint64_t number);
// The first number not yet marked.
[[nodiscard]] uint64_t JobsDoneBelow();

// A file a job created (on its helper right after the creation, or on the program's thread
// before the job that writes it is posted): erased by every way out and by
// EraseProvisionalFile, unless the program keeps it first. The name has at most 31 bytes.
void NoteProvisionalFile(uint32_t helper, const std::string& name, FileIdentity identity);
// The program keeps the file: it is the run's own from now on.
void KeepProvisionalFile(uint32_t helper);
// Erases the helper's provisional file where its name still holds that very file.
void EraseProvisionalFile(uint32_t helper);

// While on: the ending signals (whose action is to end the program) first stop the helpers
// and erase the provisional files, then act as before.
enum class ProvisionalGuard { On, Off };
void GuardProvisionalFiles(ProvisionalGuard guard);

// Every way out: stops the helpers, waits until each one is parked (no lock: this may run in a
// signal handler) and erases the provisional files. Safe to call more than once.
void StopHelperThreads();

}  // namespace quilvex::platform
