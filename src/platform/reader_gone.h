// The end of a run whose reader has gone: a write to the destination, standard output or a
// FIFO, failed with EPIPE. The run then ends as a filter ends: nothing more is written, the
// helpers are stopped and their provisional files erased, the run's own files are erased (the
// sort gives the step), the terminal is put back, nothing is printed, and the process dies of
// SIGPIPE with its default action restored. SIGPIPE stays ignored while the run goes on, so
// that such a write fails where the run can still tidy up instead of killing it half-way. Where
// SIGPIPE was ignored already when the program started, that write is a failed write like any
// other: the failure report (5).
#pragma once

#include "platform/way_out_step.h"

namespace quilvex::platform {

// Ignores SIGPIPE from now on, noting first (at the first call only) whether the program
// started with it ignored.
void IgnoreBrokenPipes();

// True when a reader that goes away ends the run as a filter ends: SIGPIPE was not ignored
// when the program started.
[[nodiscard]] bool ReaderGoneEndsQuietly();

// The step that erases the run's own files on that way out; it reports nothing and leaves
// alone whatever is not the run's own. Null: none.
void SetStepWhenReaderGone(ExitProc step);

// The way out when the reader has gone, as described above. Never returns.
[[noreturn]] void EndAsReaderGone();

}  // namespace quilvex::platform
