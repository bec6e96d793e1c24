// Run files: "$SortKey." and the run number in decimal, in the current directory; created
// for writing by the merge that fills them, opened for reading by pass 2 and erased at its
// end, each time only as the very file this run created.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/file.h"

namespace quilvex {

// The highest run number; a merge that would create a run file beyond it ends the run with
// error 11 instead of reusing a number (the disk runs out long before).
inline constexpr uint32_t MaxRunNumber = 0xFFFFFFFF;

[[nodiscard]] std::string RunFileName(uint32_t runNumber);

// Run file `runNumber` as this run wrote it; an empty stamp for a number not created.
[[nodiscard]] platform::FileStamp StampOf(uint32_t runNumber);

// Keeps the stamp of run file `runNumber`, written by a merge run ahead, as CreateRunFile and
// the close of its run file would have kept it. Run numbers are kept in increasing order.
void KeepRunStamp(uint32_t runNumber, const platform::FileStamp& stamp);

// Creates (or empties) run file `runNumber` on `file` (O_NOFOLLOW, mode 0600) and keeps its
// stamp. A name that holds an input, the output or the destination is left untouched and ends
// the run with error 11; any other refusal ends it with the failure report.
void CreateRunFile(platform::RunFile& file, uint32_t runNumber);

// Closes the run file created last (CreateRunFile) once it is written, and keeps the stamp its
// close gives.
void CloseWrittenRunFile(platform::RunFile& file);

// Opens run file `runNumber` for reading (and releasing) on `file`. Anything but the file this
// run wrote under that name, whole, ends the run with the failure report.
void OpenRunFile(platform::RunFile& file, uint32_t runNumber);

// Erases run file `runNumber`; a name that no longer holds the run's own file is left alone
// and ends the run with the failure report.
void EraseRunFile(uint32_t runNumber);

// Erases every run file of the run (1..runCount) whose name still holds the file this run
// wrote, reporting nothing: the end of a run whose reader has gone (reader_gone.h). A number
// whose name holds no file or another file is passed over.
void EraseRunFilesLeft();

// A merged run file is never read again: its contents are released at once, so that the disk
// holds about one copy of the keys instead of one per merge level and the kernel never has to
// write merged keys out. Its name stays until the clean-up deletes it. Empties and closes each
// of `handles` (a merge's inputs), in order.
void EmptyMergedRunFiles(std::span<platform::RunFile> handles);
// One of them: checked (a file written to since is failure 100), emptied and closed. A merge
// run ahead empties its inputs with it on its helper, so that a failure there carries the
// place it has on one thread.
void EmptyMergedRunFile(platform::RunFile& handle);

}  // namespace quilvex
