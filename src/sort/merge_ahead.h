// The intermediate merges of pass 2 side by side: while the program's thread walks the merge
// schedule as always, merges whose input runs are all complete run ahead of their turn as tasks
// of the worker pool, each a whole merge into its own new run file. A merge run ahead is
// speculative until every merge before it has been taken over: its run file is created only
// where no file of that name exists, it reports nothing, and when it fails (or its name
// existed) it is erased and the merge runs again at its turn on the program's thread, exactly
// as it would on one thread. Once its run file is complete and so is every merge before it, it
// empties and closes its inputs in its task. When its turn comes the program's thread takes it
// over: the same progress texts, the run number and stamp kept in order, and a failure of that
// emptying reported there, from its own place, as one thread reports it.
#pragma once

#include <cstdint>
#include <span>

#include "sort/merge_schedule.h"

namespace quilvex {

// ---- the rules, as plain values --------------------------------------------------------

// Intermediate merge `merge` (numbered from 0 in the order of the schedule) writes this run.
[[nodiscard]] uint64_t RunWrittenBy(uint32_t merge, uint32_t passOneRuns);

// Whether every input run of `group` is complete: a run of pass 1, a run written by one of the
// first `committed` merges (taken over), or by one of the merges `finished` (run ahead and
// succeeded, not yet taken over).
[[nodiscard]] bool InputsComplete(const MergeGroup& group, uint32_t passOneRuns, uint32_t committed,
                                  std::span<const uint32_t> finished);

// The free room a merge run ahead leaves untouched besides what the merges in flight write.
inline constexpr uint64_t MergeAheadMargin = 64ull << 20;

// Whether a merge that writes `bytes` may start ahead when the file system has `freeBytes`
// left and the merges not yet taken over may still write `inFlightBytes`: so a disk nearly
// full never fills sooner than on one thread.
[[nodiscard]] bool RoomToMergeAhead(uint64_t freeBytes, uint64_t inFlightBytes, uint64_t bytes);

// How many workers are worth starting: as many as the cores the process may use allow
// (`usable`), no more than the machine's cores that no other work wants at the start
// (`idleCores`, platform::UnknownIdleCores when unknown) and than the descriptors left have room
// for (`descriptorRoom`, a merge's descriptors each). A worker that other work leaves no core
// for only makes the program's thread wait for it; with none, the run is the one-thread run.
[[nodiscard]] uint32_t WorkersWorthStarting(uint32_t usable, uint32_t idleCores,
                                            uint64_t descriptorRoom);

// ---- the merge slots --------------------------------------------------------------------

// Takes each merge slot's buffers, one slot per worker worth starting (the sort driver, between
// its two measurements of the largest block): the number of slots taken, 0, with nothing taken,
// when any of it cannot be had or the process may use one core only.
[[nodiscard]] uint32_t PrepareMergeSlots();

// Gives every slot's memory back (the pool ended first): the sort runs on one thread.
void GiveBackMergeSlots();

// The task of merge slot `slot` (sort_workers.cc): true when it succeeded.
[[nodiscard]] bool RunMergeTask(uint32_t slot);
// After a failed task: every handle of the slot let go without a write or a check.
void AbandonMergeTask(uint32_t slot);

// ---- pass 2 ------------------------------------------------------------------------------

// Where the merges run ahead stand: the schedule from the next merge to start on.
struct MergesAhead {
  MergeQueue launch;
  uint32_t nextLaunch = 0;  // the number of the merge `launch` gives next
  uint32_t passOneRuns = 0;
};

// Before the first merge of pass 2 (the queue as pass 1 left it).
[[nodiscard]] MergesAhead StartMergesAhead();

// Merge `merge` (`group`, not final) has its turn; `after` is the schedule after it. When it
// ran ahead and its run file is complete, takes it over (its progress texts, its run number; a
// failure of the emptying of its inputs is the run's failure report here) and returns true;
// otherwise returns false and the caller runs it as always. Either way further merges are started
// ahead where they can be.
[[nodiscard]] bool TakeOverMergeAhead(MergesAhead& ahead, const MergeGroup& group, uint32_t merge,
                                      const MergeQueue& after);

// Before the final merge: no merge runs ahead any more.
void EndMergesAhead();

}  // namespace quilvex
