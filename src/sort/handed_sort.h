// The sorts of pass 1's full key buffers on the worker pool: at a full buffer the program's
// thread posts its sort as a task and goes on cutting input into the next buffer, which nobody
// can see; whichever worker is idle takes the oldest sort posted (in pass 1 only merge slot 0
// merges, so the other workers are free for them). Every sort pending is posted; one that no
// worker has begun by its turn is sorted here. The
// progress texts keep their order: "Sorting Keys...  " of a buffer is shown when it is handed over,
// or, while an earlier sort is pending, once that one is settled; settling a sort (taking it over:
// running it here when no worker has begun it, waiting for it otherwise) shows "Creating Keys... "
// as after a sort of its own, or ends the run with error 10 where its ranges overflowed, exactly
// where one thread does. Everything else anybody could see settles every pending sort first: the
// pool's last buffer, the end of the input, and every way out that is not a signal. The quicksort
// is the same routine over the same records, so its partitions, and error 10, are those of one
// thread.
#pragma once

#include <cstdint>

namespace quilvex {

// Takes a work area for each of `workers` workers (the sort driver, between its two measurements
// of the largest block, before the pool starts); false, with nothing taken, when any of it
// cannot be had.
[[nodiscard]] bool PrepareHandedSorts(uint32_t workers);

// Frees the work areas: every buffer is sorted on the program's thread.
void GiveBackHandedSorts();

// Hands the sort of `count` records of `buffer` over (showing "Sorting Keys...  " when no sort
// is pending); false when the run hands no sort over (the caller shows the text and sorts the
// buffer itself).
[[nodiscard]] bool HandSortOver(uint8_t* buffer, uint32_t count);

enum class Settle { Ended, All };

// Settles the pending sorts in their order: those that have ended, or all of them.
void SettleHandedSorts(Settle which);

// The task of the sort in slot `ringSlot` of the ring, on worker `worker` (or ProgramThread).
void SortHandedBuffer(uint32_t ringSlot, uint32_t worker);

}  // namespace quilvex
