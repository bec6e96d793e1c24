// The tail of the merges run ahead (merge_ahead.h): the last intermediate merges, taken over
// while their tasks still empty their inputs, settled during and after the final merge; and
// the bookkeeping of the merge slots that the take-over and the tail share.
#pragma once

#include <cstdint>

namespace quilvex {

// The slot running merge `number`, or workerCount when none does.
[[nodiscard]] uint32_t SlotOf(uint32_t number);

// Lets the slot go: its merge is taken over or abandoned.
void FreeSlot(uint32_t slot);

// A merge taken over whose task failed after its run file was complete, in the emptying of
// its inputs: that failure is reported now, from its own place, where one thread reports it.
[[noreturn]] void ReportEmptyingFailure(uint32_t slot);

// After the final merge (and as the step before any way out while the tail empties): waits for
// the tasks of the tail, in the order of their merges. A failure of one's emptying drops the
// output written so far (as one thread leaves it, never having begun the final merge) and is
// the run's failure report, from its own place; otherwise the output written so far is put in
// the output file, which the final merge goes on writing.
void SettleTail();

// During the final merge, now and then: settles the tail once all its tasks have ended.
void SettleTailIfEnded();

// The step before any way out during the final merge: the tail settled, then what the
// write-behind thread holds of the output written (its failure reported first, from its place).
void SettleFinalMergeWork();

// After the final merge (whether from run files or from the key buffers), before anything
// more: the tail settled, its slots idle, the step before the way out cleared.
void EndFinalMerge();

}  // namespace quilvex
