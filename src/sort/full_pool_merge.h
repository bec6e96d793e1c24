// The merges of pass 1's full pools on the worker pool: at a full pool the program's thread
// shows what it always shows, counts the run number and creates the run file (only where no
// file of that name exists), then hands the pool's key buffers to merge slot 0 in exchange for
// the slot's own, posts the slot's task and goes on reading input while a worker merges them into
// the run file. The merge is taken over in order: before the slot is needed again, before pass
// 2, and before every way out that is not a signal, so that the run files left are those of one
// thread. A merge that failed in its task runs again on the program's thread from the same buffers,
// which reports a real failure from its own place. One no worker has begun when it is taken
// over is claimed and runs on the program's thread as the task, with the same calls.
#pragma once

namespace quilvex {

// Before pass 1 reads its input: the ending signals erase a run file handed to the pool. (The
// sort driver makes the take-over a step of every way out.)
void StartFullPoolMerges();

// The pool is full and its last buffer sorted: merges it into a new run file, in slot 0 where
// the run has workers and the name is free, otherwise on the program's thread as always. The
// pool's buffers are empty afterwards either way.
void MergeFullPool();

// Takes over the merge handed to slot 0, if any: waits for it, keeps its run file and stamp,
// or runs it again here when it failed there.
void TakeOverFullPoolMerge();

// Pass 1 has read its input: the merge taken over, and the way out as before.
void EndFullPoolMerges();

}  // namespace quilvex
