// The output target. A destination that does not exist yet is created and written directly.
// An existing regular destination keeps its contents during the whole sort: the records go to
// "$Sorted.Out" in the current directory, which replaces the destination once the sort is
// complete. An existing device or FIFO (such as /dev/null) is written directly, never replaced.
// An existing file that cannot be opened for reading and writing is refused, never emptied.
// "$Sorted.Out" is never an input or the destination itself, however either is named: files
// are told apart by their identity, not by their names.
#include "jobspec/output_target.h"

#include <array>
#include <string>
#include <utility>

#include "platform/file.h"
#include "shell/abort.h"
#include "shell/command_line.h"
#include "shell/job_state.h"

namespace quilvex {

void OpenOutputTarget() {
  OutputTarget& output = Job().output;
  output.destinationName = GetParam(2);
  output.viaTemporary = false;
  const std::string& destination = output.destinationName;
  if (destination.empty()) AbortRun(ErrInvalidOutputFile);

  // Existence test: the destination can be opened for reading and writing.
  platform::File probe;
  if (probe.OpenReadWrite(destination)) {
    if (!probe.IsRegular()) {
      output.file = std::move(probe);  // a device or FIFO: written directly, as opened
      return;
    }
    output.destinationIdentity = probe.Identity();
    probe.Close();
    // Creating "$Sorted.Out" empties it; when the destination or an input is that very file
    // (under any spelling of its path, or through a link), its records would be lost before
    // they are read: it is refused untouched.
    std::array<platform::FileIdentity, MaxInputFiles + 1> kept;
    size_t count = 0;
    kept[count++] = output.destinationIdentity;
    const InputFileTable& inputs = Job().inputFiles;
    for (uint8_t i = 1; i <= inputs.count; ++i) kept[count++] = inputs.entries[i].file.Identity();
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
  if (!output.file.Create(destination, newFile)) AbortRun(ErrInvalidOutputFile);
}

void FinishOutputTarget() {
  if (!Job().output.viaTemporary) return;
  // The destination is never erased first: "$Sorted.Out" is renamed over it in one step (or
  // copied beside it and renamed when the two lie on different file systems), so a failure at
  // any point leaves either the old destination or the new one, never neither. The name is
  // looked up as the existence test opened it, so a destination written in another case
  // replaces the file that was found.
  platform::ReplaceDestination(TemporaryOutputName, Job().output.file.Identity(), GetParam(2));
}

}  // namespace quilvex
