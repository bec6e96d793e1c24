// The output target. A destination that is the program's own standard output (/dev/stdout, or
// any name of the same file, pipe or terminal) is written through it, and the console goes to
// standard error. A destination that does not exist yet is created and written directly (never
// as an entry of /dev or /proc, never through a link). An existing regular destination keeps
// its contents during the whole sort: its entry is found at the start through every link, the
// records go to "$Sorted.Out" in the current directory, and that file replaces the entry once
// the sort is complete; a link the user named is never itself replaced. An existing device or
// FIFO (such as /dev/null) is written directly, never replaced; a FIFO is opened for writing
// only. An existing file that cannot be opened for reading and writing is refused, never
// emptied.
// "$Sorted.Out" is never an input or the destination itself, however either is named: files
// are told apart by their identity, not by their names.
#include "jobspec/output_target.h"

#include <array>
#include <string>
#include <utility>

#include "jobspec/memo_file.h"
#include "platform/console.h"
#include "platform/destination.h"
#include "platform/file.h"
#include "shell/abort.h"
#include "shell/command_line.h"
#include "shell/job_state.h"

namespace quilvex {

void ChooseConsoleStream() {
  OutputTarget& output = Job().output;
  const std::string destination = GetParam(2);
  output.toStandardOutput = !destination.empty() && platform::NamesStandardOutput(destination);
  // With the output on standard output, the console lines go to standard error.
  platform::ConsoleChooseStream(output.toStandardOutput ? platform::ConsoleStream::StandardError
                                                        : platform::ConsoleStream::StandardOutput);
}

void OpenOutputTarget() {
  OutputTarget& output = Job().output;
  output.destinationName = GetParam(2);
  output.viaTemporary = false;
  const std::string& destination = output.destinationName;
  if (destination.empty()) AbortRun(ErrInvalidOutputFile);
  // The files no output may be written over: the inputs (and an existing destination).
  const InputFileTable& inputs = Job().inputFiles;
  std::array<platform::FileIdentity, MaxInputFiles + 1> kept;
  size_t count = 0;
  for (uint8_t i = 1; i <= inputs.count; ++i) kept[count++] = inputs.entries[i].file.Identity();
  // The records go out through descriptor 1, in order, after whatever it holds already; the
  // console is on standard error by now.
  if (output.toStandardOutput) {
    if (!output.file.OpenStandardOutput({kept.data(), count})) AbortRun(ErrInvalidOutputFile);
    return;
  }

  // Existence test: the destination can be opened for reading and writing (a FIFO for
  // writing).
  platform::File probe;
  if (probe.OpenDestination(destination)) {
    if (!probe.IsRegular()) {
      output.file = std::move(probe);  // a device or FIFO: written directly, as opened
      return;
    }
    output.destinationIdentity = probe.Identity();
    // The entry replaced at the end, found now through every link; it keeps the destination's
    // identity its own for the whole run.
    output.entry.Find(probe.ResolvedName(), output.destinationIdentity);
    probe.Close();
    // Creating "$Sorted.Out" empties it; when the destination or an input is that very file
    // (under any spelling of its path, or through a link), its records would be lost before
    // they are read: it is refused untouched.
    kept[count++] = output.destinationIdentity;
    output.viaTemporary = true;
    // A planted link named "$Sorted.Out" is refused, not followed: the creation fails.
    if (output.file.CreateOwn(TemporaryOutputName, {kept.data(), count}) !=
        platform::Creation::Created) {
      AbortRun(ErrInvalidOutputFile);
    }
    return;
  }
  // The existence test failed. A destination that is there all the same (it refuses
  // read-write access, or the open failed for a passing reason such as too many open files)
  // is not created over: that would empty it, and it may be one of the inputs. So the
  // destination is created only if it does not exist at that moment.
  const platform::CreateOptions newFile{.mustNotExist = true};
  if (platform::NameInSystemDirectory(destination) || !output.file.Create(destination, newFile)) {
    AbortRun(ErrInvalidOutputFile);
  }
}

void FinishOutputTarget() {
  if (!Job().output.viaTemporary) return;
  // The destination is never erased first: "$Sorted.Out" is renamed over its entry in one step
  // (or copied beside it and renamed when the two lie on different file systems), so a failure
  // at any point leaves either the old destination or the new one, never neither. The entry is
  // the one found at the start, whatever it holds now: a file put there meanwhile, or a link
  // planted there, is replaced; nothing is followed.
  OutputTarget& output = Job().output;
  // A dBASE table whose memo file goes along is the first file of a pair: its old file is kept
  // until the memo file is in place too (FinishMemoFile), and put back on any way out before.
  if (MemoFileGoesAlong()) {
    output.entry.ReplaceKeepingOld(TemporaryOutputName, output.file.Identity());
  } else {
    output.entry.Replace(TemporaryOutputName, output.file.Identity());
  }
}

}  // namespace quilvex
