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

// Merges sources 1..currentBuffer of the key buffer pool.
void MergeKeyRecords(MergeInto into, MergeFrom from);

// Reads the next whole-buffer chunk of run handle k into key buffer k and sets its fill and
// cursor (fill 0 at the end of the run file).
void RefillFromRunFile(uint32_t k);

// The merges run ahead on a helper thread (merge_ahead.cc): merges run handles 1..count of
// `merge`, each refilled once, into its runHandles[0]. Before each read and each write it
// leaves the job when the program is on its way out.
void MergeAheadIntoRunFile(MergeAhead& merge);

// Reads the next chunk of `merge`'s run handle k into its buffer k, as RefillFromRunFile does.
void RefillAhead(MergeAhead& merge, uint32_t k);

}  // namespace quilvex
