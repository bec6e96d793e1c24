// The k-way merge: up to eight sorted sources (key buffers, refilled from run files when the
// sources are run files) merged into a new run file or into the output. The source chosen at
// each step is the first of those holding the smallest head. A linear scan finds it with
// comparisons of each source's cached first eight key bytes, without a branch to mispredict;
// when those words tie often (heads that share long prefixes, as log lines do, each tie a
// comparison of the rest of the key) the merge goes on with a tree of matches instead, one
// match per level after each step. Both choose the same source.
#include "sort/merge.h"

#include <algorithm>
#include <array>

#include "keys/key_order.h"
#include "platform/worker_pool.h"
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

inline SourceHead HeadOf(const uint8_t* buffer, uint32_t fill, uint32_t cursor,
                         uint32_t keyRecordLength) {
  if (cursor >= fill) return SourceHead{~uint64_t{0}, nullptr};
  const uint8_t* record = buffer + cursor * keyRecordLength;
  return SourceHead{KeyWord(record, keyRecordLength), record};
}

// The order of two heads (negative, zero or positive): the key order of their records; an
// exhausted source sorts after every live one.
inline int CompareHeads(const SourceHead& a, const SourceHead& b, uint32_t keyRecordLength) {
  if (a.record && b.record) [[likely]] {
    return CompareKeyOrder(KeyOrderSide{a.word, a.record}, KeyOrderSide{b.word, b.record},
                           keyRecordLength);
  }
  return int{!a.record} - int{!b.record};
}

// Whether head a sorts before head b once their words are equal; out of line, so that the
// linear scan stays small.
[[gnu::noinline]] bool SortsFirstOnEqualWords(const SourceHead& a, const SourceHead& b,
                                              uint32_t keyRecordLength) {
  return CompareHeads(a, b, keyRecordLength) < 0;
}

// A linear choice: the source chosen, and how many sources it compared beyond the word (ties).
struct SourceChoice {
  uint32_t source = 1;
  uint32_t ties = 0;
};

// Linear choice: the first of sources 1..n holding the smallest head. The smallest word so far
// is kept apart from the scan, so that each step waits only for one comparison; a source whose
// word equals it goes to the rest of the bytes (a tie).
inline SourceChoice ChooseSource(const std::array<SourceHead, MaxKeyBuffers + 1>& heads, uint32_t n,
                                 uint32_t keyRecordLength) {
  uint32_t ties = 0;
  uint32_t k = 1;
  uint64_t smallest = heads[1].word;
  for (uint32_t j = 2; j <= n; ++j) {
    const uint64_t word = heads[j].word;
    if (word == smallest) [[unlikely]] {
      ++ties;
      if (SortsFirstOnEqualWords(heads[j], heads[k], keyRecordLength)) k = j;
      continue;
    }
    const bool smaller = word < smallest;
    k = smaller ? j : k;
    smallest = smaller ? word : smallest;
  }
  return SourceChoice{k, ties};
}

// The linear scan is watched over this many steps at a time; half a tie a step or more sends
// the rest of the merge to the tree.
constexpr uint32_t TieWatchSteps = 512;

// Whether source a's head comes first among sources a and b, where a < b: a smaller head, or
// an equal one (the earlier source wins a tie).
inline bool EarlierWins(const std::array<SourceHead, MaxKeyBuffers + 1>& heads, uint32_t a,
                        uint32_t b, uint32_t keyRecordLength) {
  return CompareHeads(heads[a], heads[b], keyRecordLength) <= 0;
}

// Whether source x's head comes first among sources x and y (x != y), ties to the earlier.
inline bool Beats(const std::array<SourceHead, MaxKeyBuffers + 1>& heads, uint32_t x, uint32_t y,
                  uint32_t keyRecordLength) {
  return x < y ? EarlierWins(heads, x, y, keyRecordLength)
               : !EarlierWins(heads, y, x, keyRecordLength);
}

// The tree of matches over sources 1..MaxKeyBuffers as its leaves (sources past the merge's
// own are exhausted). Each inner node holds the loser of its match; the winner of the whole
// tree is the source chosen.
class MatchTree {
 public:
  MatchTree(const std::array<SourceHead, MaxKeyBuffers + 1>& heads, uint32_t keyRecordLength)
      : heads_(heads), keyRecordLength_(keyRecordLength) {}

  // Plays every match from the heads as they are now.
  void Build() {
    // Winners of each node, bottom-up; the losers stay in the nodes.
    std::array<uint8_t, 2 * Leaves> winner{};
    for (uint32_t i = 0; i < Leaves; ++i) winner[Leaves + i] = static_cast<uint8_t>(i + 1);
    for (uint32_t node = Leaves - 1; node >= 1; --node) {
      const uint8_t a = winner[2 * node];
      const uint8_t b = winner[2 * node + 1];
      const bool aWins = Beats(heads_, a, b, keyRecordLength_);
      winner[node] = aWins ? a : b;
      loser_[node] = aWins ? b : a;
    }
    champion_ = winner[1];
  }

  uint32_t Champion() const { return champion_; }

  // The champion's head has changed: its way up to the root is played again.
  void Replay() {
    uint8_t candidate = champion_;
    for (uint32_t node = (Leaves + candidate - 1) / 2; node >= 1; node /= 2) {
      const uint8_t other = loser_[node];
      if (!Beats(heads_, candidate, other, keyRecordLength_)) {
        loser_[node] = candidate;
        candidate = other;
      }
    }
    champion_ = candidate;
  }

 private:
  const std::array<SourceHead, MaxKeyBuffers + 1>& heads_;
  static constexpr uint32_t Leaves = MaxKeyBuffers;
  static_assert((Leaves & (Leaves - 1)) == 0, "the leaves fill the tree");
  uint32_t keyRecordLength_;
  std::array<uint8_t, Leaves> loser_{};
  uint8_t champion_ = 1;
};

// The merge itself, over sources 1..n: `sources.Head(k)` is source k's head as it is now,
// `sources.Advance(k)` moves source k on by one record (refilling it when it runs empty), and
// `emit` takes each key record in the merged order. The pool's merges and the merges run ahead
// share it, so both choose alike.
template <typename Sources, typename Emit>
inline void MergeInOrder(Sources& sources, uint32_t n, uint32_t keyRecordLength, Emit emit) {
  std::array<SourceHead, MaxKeyBuffers + 1> heads;
  heads.fill(SourceHead{~uint64_t{0}, nullptr});
  for (uint32_t k = 1; k <= n; ++k) heads[k] = sources.Head(k);
  MatchTree tree(heads, keyRecordLength);
  bool byTree = false;
  uint32_t steps = 0;
  uint32_t ties = 0;
  for (;;) {
    uint32_t k = 0;
    if (byTree) {
      k = tree.Champion();
    } else {
      const SourceChoice choice = ChooseSource(heads, n, keyRecordLength);
      k = choice.source;
      ties += choice.ties;
    }
    const uint8_t* best = heads[k].record;
    if (!best) break;
    emit(best);
    sources.Advance(k);
    heads[k] = sources.Head(k);
    if (byTree) {
      tree.Replay();
    } else if (++steps == TieWatchSteps) {
      if (ties >= TieWatchSteps / 2) {
        byTree = true;
        tree.Build();
      }
      steps = 0;
      ties = 0;
    }
  }
}

// The key buffers of the pool as sources, refilled from runHandles[k] when they are run files.
struct PoolSources {
  KeyBufferPool& pool;
  uint32_t keyRecordLength;
  bool fromRunFiles;
  SourceHead Head(uint32_t k) const {
    return HeadOf(pool.buffers[k].get(), pool.bufferFill[k], pool.mergeCursor[k], keyRecordLength);
  }
  void Advance(uint32_t k) {
    ++pool.mergeCursor[k];
    if (fromRunFiles && pool.mergeCursor[k] == pool.bufferFill[k]) RefillFromRunFile(k);
  }
};

// A merge run ahead as sources: its own buffers, refilled from its own run handles when they
// are run files.
struct AheadSources {
  MergeAhead& merge;
  uint32_t keyRecordLength;
  bool fromRunFiles;
  SourceHead Head(uint32_t k) const {
    return HeadOf(merge.buffers[k].get(), merge.bufferFill[k], merge.mergeCursor[k],
                  keyRecordLength);
  }
  void Advance(uint32_t k) {
    if (++merge.mergeCursor[k] == merge.bufferFill[k] && fromRunFiles) RefillAhead(merge, k);
  }
};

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

void RefillAhead(MergeAhead& merge, uint32_t k) {
  const FixedJob fixed = FixedJobState();
  const uint32_t keyRecordLength = fixed.KeyRecordLength();
  platform::LeaveTaskIfStopping();
  const uint32_t got =
      merge.runHandles[k].Read(merge.buffers[k].get(), keyRecordLength * fixed.RecordsPerBuffer());
  merge.bufferFill[k] = got / keyRecordLength;
  merge.mergeCursor[k] = 0;
}

void MergeKeyRecords(MergeInto into, MergeFrom from) {
  if (into == MergeInto::RunFile) {
    HeadMergeIntoRunFile(from);
    CreateRunFile(Job().pool.runHandles[0], Job().pool.runCount);
  } else {
    ShowProgress("Merging Keys...  ");
  }
  MergeSources(into, from);
}

void CountNewRun() {
  KeyBufferPool& pool = Job().pool;
  // One beyond the last run number would reuse a name still in the queue.
  if (pool.runCount >= MaxRunNumber) AbortRun(ErrInsufficientFiles);
  ++pool.runCount;
}

void HeadMergeIntoRunFile(MergeFrom from) {
  if (from == MergeFrom::RunFiles) ShowProgress("Key File Merge...");
  ShowProgress("Merging Keys...  ");
  CountNewRun();
}

void MergeSources(MergeInto into, MergeFrom from) {
  const bool toOutput = into == MergeInto::Output;
  const bool fromRunFiles = from == MergeFrom::RunFiles;
  JobState& job = Job();
  KeyBufferPool& pool = job.pool;
  const uint32_t keyRecordLength = job.sort.keyRecordLength;
  const uint32_t n = pool.currentBuffer;
  const bool fixed = job.format.fixedLength > 0;

  for (uint32_t k = 1; k <= n; ++k) pool.mergeCursor[k] = 0;
  const bool fetchRecords = toOutput && !fixed;

  PoolSources sources{pool, keyRecordLength, fromRunFiles};
  FetchQueue fetchQueue(FetchTo::Output);  // terminated records in the final merge
  if (!toOutput) {
    platform::RunFile& runFile = pool.runHandles[0];
    MergeInOrder(sources, n, keyRecordLength,
                 [&](const uint8_t* best) { runFile.Write(best, keyRecordLength); });
  } else if (fetchRecords) {
    // The output's writes count in the writeback budget while the merge writes it.
    job.output.file.BeginCountingWrites();
    MergeInOrder(sources, n, keyRecordLength,
                 [&](const uint8_t* best) { fetchQueue.Choose(best); });
    fetchQueue.FetchRest();
    job.output.file.EndCountingWrites();
  } else {
    MergeInOrder(sources, n, keyRecordLength, [&](const uint8_t* best) { AddToOutputBatch(best); });
  }

  if (job.sort.batchFill > 0) FlushOutputBatch();
  if (!toOutput) CloseWrittenRunFile(pool.runHandles[0]);
}

namespace {

// A merge slot's merge of its own sources into its run file (runHandles[0]), leaving the task
// before each write once the program has begun its way out.
void MergeInSlot(MergeAhead& merge, MergeFrom from) {
  const uint32_t keyRecordLength = FixedJobState().KeyRecordLength();
  for (uint32_t k = 1; k <= merge.count; ++k) merge.mergeCursor[k] = 0;
  AheadSources sources{merge, keyRecordLength, from == MergeFrom::RunFiles};
  platform::RunFile& runFile = merge.runHandles[0];
  MergeInOrder(sources, merge.count, keyRecordLength, [&](const uint8_t* best) {
    platform::LeaveTaskIfStopping();
    runFile.Write(best, keyRecordLength);
  });
}

}  // namespace

void MergeHandedBuffers(MergeAhead& merge) {
  MergeInSlot(merge, MergeFrom::KeyBuffers);
  platform::LeaveTaskIfStopping();
  merge.outputStamp = merge.runHandles[0].Close();
}

void MergeAheadIntoRunFile(MergeAhead& merge) { MergeInSlot(merge, MergeFrom::RunFiles); }

}  // namespace quilvex
