// How many of the run files' bytes the run lets the kernel hold unwritten. A kernel starts
// writing dirty pages out by itself once they pass a share of memory, the longest-dirty first:
// here the run files that the next merges read and empty, whose blocks a disk mounted with
// discard then has to discard as well. The run keeps its own unwritten bytes under that point
// and starts writing out the bytes it writes last, which are read last (writeback_budget_posix.h).
// Only what reaches the disk, and when, changes: never a byte of any file.
#pragma once

namespace quilvex::platform {

// Measures the budget from the kernel's figures, before the pool is sized (it takes no memory).
// Where they cannot be read, nothing is written out early: the kernel alone decides, as before.
void MeasureWritebackBudget();

}  // namespace quilvex::platform
