// ReadInputFileList: fills the InputFileTable from the source parameter and opens every input
// read-write, in table order. All names are worked out before the first open, so a wildcard
// that matches nothing or a ninth entry is reported before any file is touched. Standard input
// as a source ("-", "/dev/stdin") is read into its copy earlier still, before the directory
// lock (ReadStandardInputSource), and opened here in its entry's turn.
#include "jobspec/input_files.h"

#include <cstdint>
#include <string>

#include "jobspec/plus_list.h"
#include "platform/file.h"
#include "platform/standard_input.h"
#include "shell/abort.h"
#include "shell/command_line.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

// A record's place must fit the wide trailer's 6-byte locator (its byte offset, or its number),
// so an input must be smaller than 256 TiB.
constexpr uint64_t MaxInputSize = uint64_t{1} << 48;

}  // namespace

void ReadStandardInputSource() {
  for (const std::string& element : SplitAtPlus(GetParam(1))) {
    if (!NamesStandardInput(element)) continue;
    platform::CopyStandardInput({Job().ioBuffer.get(), IoBufferSize});
    return;
  }
}

void ReadInputFileList() {
  InputFileTable& table = Job().inputFiles;
  table.count = 0;
  const SourceExpansion expansion = ExpandSourceList(GetParam(1));
  if (expansion.error != 0) AbortRun(expansion.error);
  if (expansion.names.empty()) AbortRun(ErrNoInputFiles);  // safeguard: splitting yields one

  table.count = static_cast<uint8_t>(expansion.names.size());
  for (uint8_t i = 1; i <= table.count; ++i) table.entries[i].name = expansion.names[i - 1];

  for (uint8_t i = 1; i <= table.count; ++i) {
    InputFileEntry& entry = table.entries[i];
    table.openingIndex = i;
    // A plain element may name standard input (a name found by a wildcard is a file's, even
    // one named "-"). Standard input named twice is read twice, as any file named twice: both
    // entries read the one copy. An empty name (from "++", a leading "+" or an empty source
    // list) names no file; it is never taken to mean standard input.
    if (expansion.plain[i - 1] && NamesStandardInput(entry.name)) {
      if (!entry.file.OpenStandardInput(entry.name)) AbortRun(ErrFileNotFound);
    } else if (entry.name.empty() || !entry.file.OpenReadWrite(entry.name)) {
      AbortRun(ErrFileNotFound);
    }
    // Records are fetched again by their position at the end of the sort, so an input must be
    // a regular file: a FIFO or device cannot be read twice (a FIFO opened for reading and
    // writing would never even end).
    if (!entry.file.IsRegular()) AbortRun(ErrFileNotFound);
    // The size recorded at the open: the run reads no byte beyond it, so no record offset of
    // this input can pass the locator, whatever is appended to the file meanwhile.
    if (entry.file.Size() >= MaxInputSize) AbortRunNamingFile(ErrFileTooLarge, entry.name);
  }
}

}  // namespace quilvex
