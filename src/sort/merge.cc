// The k-way merge: up to eight sorted sources (key buffers, refilled from run files when the
// sources are run files) merged by a linear scan into a new run file or into the output. The
// scan compares each source's cached first eight key bytes and reads further only on a tie.
#include "sort/merge.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "shell/abort.h"
#include "shell/console_lines.h"
#include "shell/job_state.h"
#include "sort/record_output.h"
#include "sort/run_files.h"

namespace quilvex {

namespace {

// The selection's view of a source: the first eight bytes of its head key record as one
// big-endian word, and the head itself (null once the source is exhausted). Exhausted sources
// carry the largest word, so that they lose every comparison that the word decides.
struct SourceHead {
  uint64_t word;
  const uint8_t* record;
};

inline SourceHead HeadOf(const KeyBufferPool& pool, uint32_t k, uint32_t keyRecordLength) {
  if (pool.mergeCursor[k] >= pool.bufferFill[k]) return SourceHead{~uint64_t{0}, nullptr};
  const uint8_t* record = pool.buffers[k].get() + uint32_t(pool.mergeCursor[k]) * keyRecordLength;
  return SourceHead{KeyWord(record, keyRecordLength), record};
}

// Whether head a sorts before head b in key order, once their words are equal: by the rest of
// their bytes; an exhausted source never sorts first, and every live one sorts before it.
[[gnu::noinline]] bool SortsFirstOnEqualWords(const SourceHead& a, const SourceHead& b,
                                              uint32_t keyRecordLength) {
  if (!a.record) return false;
  if (!b.record) return true;
  // A key record of seven bytes is all in its word (and no two key records are equal).
  return keyRecordLength > 8 && std::memcmp(a.record + 8, b.record + 8, keyRecordLength - 8) < 0;
}

// Linear choice: the first of sources 1..n holding the smallest head. The smallest word so far
// is kept apart from the scan, so that each step waits only for one comparison; a source whose
// word equals it goes to the rest of the bytes.
inline uint32_t ChooseSource(const std::array<SourceHead, MaxKeyBuffers + 1>& heads, uint32_t n,
                             uint32_t keyRecordLength) {
  uint32_t k = 1;
  uint64_t smallest = heads[1].word;
  for (uint32_t j = 2; j <= n; ++j) {
    const uint64_t word = heads[j].word;
    if (word == smallest) [[unlikely]] {
      if (SortsFirstOnEqualWords(heads[j], heads[k], keyRecordLength)) k = j;
      continue;
    }
    const bool smaller = word < smallest;
    k = smaller ? j : k;
    smallest = smaller ? word : smallest;
  }
  return k;
}

}  // namespace

void RefillFromRunFile(uint32_t k) {
  JobState& job = Job();
  KeyBufferPool& pool = job.pool;
  const uint32_t keyRecordLength = job.sort.keyRecordLength;
  const uint32_t got =
      pool.runHandles[k].Read(pool.buffers[k].get(), keyRecordLength * pool.recordsPerBuffer);
  pool.bufferFill[k] = got / keyRecordLength;
  pool.mergeCursor[k] = 0;
}

void MergeKeyRecords(MergeInto into, MergeFrom from) {
  const bool toOutput = into == MergeInto::Output;
  const bool fromRunFiles = from == MergeFrom::RunFiles;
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
  }
  for (uint32_t k = 1; k <= n; ++k) pool.mergeCursor[k] = 0;
  const bool fetchRecords = toOutput && !fixed;

  std::array<SourceHead, MaxKeyBuffers + 1> heads;
  heads.fill(SourceHead{~uint64_t{0}, nullptr});
  for (uint32_t k = 1; k <= n; ++k) heads[k] = HeadOf(pool, k, keyRecordLength);
  FetchQueue fetchQueue;  // terminated records in the final merge
  for (;;) {
    const uint32_t k = ChooseSource(heads, n, keyRecordLength);
    const uint8_t* best = heads[k].record;
    if (!best) break;

    if (!toOutput) {
      pool.runHandles[0].Write(best, keyRecordLength);
    } else if (fetchRecords) {
      fetchQueue.Choose(best);
    } else {
      AddToOutputBatch(best);
    }

    ++pool.mergeCursor[k];
    if (fromRunFiles && pool.mergeCursor[k] == pool.bufferFill[k]) RefillFromRunFile(k);
    heads[k] = HeadOf(pool, k, keyRecordLength);
  }
  if (fetchRecords) fetchQueue.FetchRest();

  if (job.sort.batchFill > 0) FlushOutputBatch();
  if (!toOutput) pool.runHandles[0].Close();
}

}  // namespace quilvex
