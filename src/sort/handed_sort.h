// The sorts of pass 1's full key buffers on the handoff thread: the program's thread shows
// "Sorting Keys...  " as always, hands the buffer over and goes on cutting input into the next
// buffer, which nobody can see. Before it shows or does anything more (the next full buffer, the
// end of the input, every way out that is not a signal) it settles the sort: it waits for it, and
// ends the run with error 10 where its ranges overflowed, exactly where one thread does; else it
// shows "Creating Keys... " as after a sort of its own. The quicksort is the same routine over
// the same records, so its partitions, and error 10, are those of one thread.
#pragma once

#include <cstdint>

namespace quilvex {

// Takes the handoff thread's work areas and starts it (the sort driver, between its two
// measurements of the largest block); false, with nothing taken, when either cannot be had.
[[nodiscard]] bool PrepareHandedSorts();

// Ends the thread and frees its work areas: every buffer is sorted on the program's thread.
void GiveBackHandedSorts();

// Hands the sort of `count` records of `buffer` over; false when the run has no handoff thread
// (the caller sorts the buffer itself). One at a time: the last one must be settled.
[[nodiscard]] bool HandSortOver(uint8_t* buffer, uint32_t count);

// Settles the sort handed over, if any: waits for it, ends the run with error 10 when its ranges
// overflowed, and shows "Creating Keys... " when it succeeded.
void SettleHandedSort();

}  // namespace quilvex
