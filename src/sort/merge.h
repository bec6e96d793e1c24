// The k-way merge of up to eight sorted sources into a run file or the output.
#pragma once

#include <cstdint>

namespace quilvex {

struct MergeAhead;

// Where a merge puts its key records: into a new run file (number runCount + 1), or, in the
// final merge, the records they name into the output.
enum class MergeInto { RunFile, Output };

// Where a merge takes them from: the key buffers as they are, or run files, source k refilling
// key buffer k from runHandles[k] whenever it runs empty.
enum class MergeFrom { KeyBuffers, RunFiles };

// Merges sources 1..currentBuffer of the key buffer pool: shows "Merging Keys...  " and, into a
// run file, counts its run number and creates it, then MergeSources.
void MergeKeyRecords(MergeInto into, MergeFrom from);

// The run number of a new run file counted (error 11 past the last).
void CountNewRun();

// The heading of a merge into a new run file, and its run number counted (CountNewRun):
// "Merging Keys...  ", after "Key File Merge..." for an intermediate merge of pass 2 (one from
// run files). A merge run ahead shows the same when it is taken over at its turn.
void HeadMergeIntoRunFile(MergeFrom from);

// The merge itself, into pool.runHandles[0] (created, and closed here) or the output.
void MergeSources(MergeInto into, MergeFrom from);

// Reads the next whole-buffer chunk of run handle k into key buffer k and sets its fill and
// cursor (fill 0 at the end of the run file).
void RefillFromRunFile(uint32_t k);

// The merges run ahead on a worker thread (merge_ahead.cc): merges run handles 1..count of
// `merge`, each refilled once, into its runHandles[0]. Before each read and each write it
// leaves the job when the program is on its way out.
void MergeAheadIntoRunFile(MergeAhead& merge);

// On helper 0 in pass 1: merges a full pool's key buffers handed to `merge` (its buffers
// 1..count, each sorted, with their fills) into its runHandles[0], created for it, and closes
// it. Before each write it leaves the job when the program is on its way out.
void MergeHandedBuffers(MergeAhead& merge);

// Reads the next chunk of `merge`'s run handle k into its buffer k, as RefillFromRunFile does.
void RefillAhead(MergeAhead& merge, uint32_t k);

}  // namespace quilvex
