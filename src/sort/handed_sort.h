// The sorts of pass 1's full key buffers on the handoff threads: at a full buffer the program's
// thread hands it over and goes on cutting input into the next buffer, which nobody can see.
// The progress texts keep their order: "Sorting Keys...  " of a buffer is shown when it is
// handed over, or, while an earlier sort is pending, once that one is settled; settling a sort
// (waiting for it) shows "Creating Keys... " as after a sort of its own, or ends the run with
// error 10 where its ranges overflowed, exactly where one thread does. Everything else anybody
// could see settles every pending sort first: the pool's last buffer, the end of the input, and
// every way out that is not a signal. The quicksort is the same routine over the same records,
// so its partitions, and error 10, are those of one thread.
#pragma once

#include <cstdint>

namespace quilvex {

// Takes the work areas of up to `threads` handoff threads (at most MaxSortThreads) and starts
// them (the sort driver, between its two measurements of the largest block); false, with nothing
// taken, when any of it cannot be had.
[[nodiscard]] bool PrepareHandedSorts(uint32_t threads);

// Ends the threads and frees their work areas: every buffer is sorted on the program's thread.
void GiveBackHandedSorts();

// Hands the sort of `count` records of `buffer` over (showing "Sorting Keys...  " when no sort
// is pending); false when the run has no handoff thread (the caller shows the text and sorts the
// buffer itself).
[[nodiscard]] bool HandSortOver(uint8_t* buffer, uint32_t count);

enum class Settle { Ended, All };

// Settles the pending sorts in their order: those that have ended, or all of them (waiting).
void SettleHandedSorts(Settle which);

}  // namespace quilvex
