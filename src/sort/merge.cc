// The k-way merge: up to eight sorted sources (key buffers, refilled from run files when the
// sources are run files) merged by a linear scan into a new run file or into the output.
#include "sort/merge.h"

#include "keys/key_sort.h"
#include "shell/abort.h"
#include "shell/job_state.h"
#include "sort/record_output.h"
#include "sort/run_files.h"
#include "shell/console_lines.h"

namespace quilvex {

namespace {

// Head key record of source k.
inline const uint8_t* Head(const KeyBufferPool& pool, uint32_t k, uint32_t keyRecordLength) {
  return pool.buffers[k].get() + uint32_t(pool.mergeCursor[k]) * keyRecordLength;
}

inline bool Exhausted(const KeyBufferPool& pool, uint32_t k) {
  return pool.mergeCursor[k] >= pool.bufferFill[k];
}

}  // namespace

void RefillFromRunFile(uint32_t k) {
  JobState& job = Job();
  KeyBufferPool& pool = job.pool;
  const uint32_t keyRecordLength = job.sort.keyRecordLength;
  const uint32_t got = pool.runHandles[k].Read(pool.buffers[k].get(),
                                               keyRecordLength * pool.recordsPerBuffer);
  pool.bufferFill[k] = got / keyRecordLength;
  pool.mergeCursor[k] = 0;
}

void MergeKeyRecords(bool toOutput, bool fromRunFiles) {
  JobState& job = Job();
  KeyBufferPool& pool = job.pool;
  const uint32_t keyRecordLength = job.sort.keyRecordLength;
  const uint32_t n = pool.currentBuffer;
  const bool fixed = job.format.fixedLength > 0;

  ShowProgress("Merging Keys...  ");
  if (!toOutput) {
    // Run numbers are 16-bit: one beyond the last would reuse a name still in the queue.
    if (pool.runCount >= MaxRunNumber) AbortRun(ErrInsufficientFiles);
    ++pool.runCount;
    CreateRunFile(pool.runHandles[0], pool.runCount);
  } else {
    job.sort.trailerOrder = true;  // the order of the output batches
  }
  for (uint32_t k = 1; k <= n; ++k) pool.mergeCursor[k] = 0;
  const bool announce = toOutput && !fixed;

  for (;;) {
    uint32_t k = 1;
    while (k <= n && Exhausted(pool, k)) ++k;
    if (k > n) break;
    const uint8_t* best = Head(pool, k, keyRecordLength);
    for (uint32_t j = k + 1; j <= n; ++j) {
      if (Exhausted(pool, j)) continue;
      const uint8_t* head = Head(pool, j, keyRecordLength);
      // Always key order: trailerOrder is set during the final merge for the batches only.
      if (CompareKeyRecords(head, best, keyRecordLength, false, KeyQuestion::Less)) {
        k = j;
        best = head;
      }
    }

    if (!toOutput) {
      pool.runHandles[0].Write(best, keyRecordLength);
    } else if (!fixed) {
      FetchAndWriteRecord(best);
    } else {
      AddToOutputBatch(best);
    }

    ++pool.mergeCursor[k];
    if (fromRunFiles && pool.mergeCursor[k] == pool.bufferFill[k]) RefillFromRunFile(k);
    // The record of the source's next key record is fetched a few selections from now: have
    // its bytes on their way meanwhile.
    if (announce && !Exhausted(pool, k)) AnnounceRecord(Head(pool, k, keyRecordLength));
  }

  if (job.sort.batchFill > 0) FlushOutputBatch();
  if (!toOutput) pool.runHandles[0].Close();
  job.sort.trailerOrder = false;
}

}  // namespace quilvex
