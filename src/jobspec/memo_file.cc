// The memo file that goes with a sorted dBASE table. It is looked up as every name is (without
// regard to the case of a to z when it is not there as written), copied beside the
// destination once the sort has completed, and renamed over the destination's memo name only
// after the destination itself is in place. The table and its memo file are replaced as a
// pair: the old table is kept under another name until the memo file is in place, and every
// way out before that puts it back, so that a run leaves the old pair or the new one, never
// one of each. When the destination is the input itself, the memo file stays where it is and
// nothing is copied; no input is ever replaced.
#include "jobspec/memo_file.h"

#include <optional>

#include "platform/destination.h"
#include "platform/ending_signals.h"
#include "platform/file_copy.h"
#include "platform/hidden_copy.h"
#include "platform/name_lookup.h"
#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

std::string MemoFileName(const std::string& table, const std::string& extension) {
  const size_t slash = table.find_last_of('/');
  const size_t partStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = table.find_last_of('.');
  if (dot == std::string::npos || dot < partStart) return table + extension;
  return table.substr(0, dot) + extension;
}

void PrepareMemoFile(const std::string& destinationParam) {
  JobState& job = Job();
  job.memoCopy = MemoCopy{};
  if (!job.format.dbaseInput || job.inputFiles.count != 1) return;
  const InputFileEntry& input = job.inputFiles.entries[1];
  if (input.name == StandardInputName) return;  // standard input has no file beside it
  const std::string source = platform::ResolveFileName(MemoFileName(input.name));
  const std::optional<platform::FileIdentity> memo = platform::RegularFileIdentity(source);
  if (!memo || *memo == input.file.Identity()) return;  // a table without a memo file

  // A device destination or standard output has no memo file; the input itself as destination
  // keeps its own.
  if (job.output.toStandardOutput) return;
  const std::string destination = platform::ResolveFileName(destinationParam);
  const std::optional<platform::FileIdentity> table = platform::RegularFileIdentity(destination);
  if (!table || *table == input.file.Identity()) return;

  // The destination's memo file is spelled with the extension of the input's memo file.
  const std::string extension = source.substr(source.find_last_of('.'));
  const std::string target = platform::ResolveFileName(MemoFileName(destination, extension));
  if (platform::NameInSystemDirectory(target)) return;  // no file is created in /dev or /proc
  if (const std::optional<platform::FileIdentity> there = platform::RegularFileIdentity(target)) {
    if (*there == *memo) return;  // the input's memo file under another name already
    if (*there == input.file.Identity() || *there == *table) AbortRun(ErrInvalidOutputFile);
  }
  job.memoCopy.source = source;
  job.memoCopy.target = target;
}

void CopyMemoFile() {
  MemoCopy& memo = Job().memoCopy;
  if (!memo.source.empty()) memo.copy = platform::CopyBeside(memo.source, memo.target);
}

bool MemoFileGoesAlong() { return Job().memoCopy.copy.Pending(); }

void FinishMemoFile() {
  MemoCopy& memo = Job().memoCopy;
  if (!memo.copy.Pending()) return;
  // Held already when the destination was just replaced; a new destination is in place since
  // the start.
  platform::HoldEndingSignals();
  // A failure here ends the run through the exit handler, which puts the old table back.
  platform::PutCopyInPlace(memo.copy, memo.target);
  const platform::BesideCopy placed = memo.copy;
  memo.copy = platform::BesideCopy{};
  // The pair is in place: the old table goes, the memo file gets its permission bits.
  Job().output.entry.SettleReplacement();
  platform::GiveCopyItsBits(placed);
  platform::LetEndingSignalsGo();
}

void DiscardMemoFileCopy() {
  MemoCopy& memo = Job().memoCopy;
  if (!memo.copy.Pending()) return;
  Job().output.entry.PutOldBack();
  platform::DiscardCopy(memo.copy);
  memo.copy = platform::BesideCopy{};
}

}  // namespace quilvex
