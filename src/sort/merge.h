// The k-way merge of up to eight sorted sources into a run file or the output.
#pragma once

#include <cstdint>

namespace quilvex {

// Merges sources 1..currentBuffer of the key buffer pool. toOutput false: into a new run file
// (number runCount + 1); true: the records go to the output. fromRunFiles: source k refills
// key buffer k from runHandles[k] whenever it runs empty.
void MergeKeyRecords(bool toOutput, bool fromRunFiles);

// Reads the next whole-buffer chunk of run handle k into key buffer k and sets its fill and
// cursor (fill 0 at the end of the run file).
void RefillFromRunFile(uint32_t k);

}  // namespace quilvex
