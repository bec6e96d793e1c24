// The writeback budget's count and its calls (writeback_budget.h), for the run files
// (run_file_posix.cc) and the final merge's output (file_posix.cc, open_descriptor_posix.cc).
// The count is shared by every thread that writes or empties run files.
#pragma once

#include <cstdint>
#include <string_view>

namespace quilvex::platform {

// The kernel's figures the budget is measured from.
struct DirtyFigures {
  uint64_t freeBytes = 0;        // MemFree
  uint64_t fileCacheBytes = 0;   // Active(file) + Inactive(file)
  uint64_t dirtyBytes = 0;       // Dirty + Writeback: of other files, or other programs
  uint64_t backgroundBytes = 0;  // vm.dirty_background_bytes (0: the ratio holds)
  uint64_t backgroundRatio = 0;  // vm.dirty_background_ratio, in percent
};

// The memory figures of a /proc/meminfo text, in bytes (the limits are not in it).
[[nodiscard]] DirtyFigures ParseMeminfo(std::string_view text);

// The bytes the run may hold unwritten: seven eighths of the point at which the kernel starts
// writing back, less what is dirty already; never below 0.
[[nodiscard]] uint64_t WritebackBudgetFor(const DirtyFigures& figures);

// Sets the budget; NoWritebackBudget: the run never writes out early.
inline constexpr int64_t NoWritebackBudget = -1;
void SetWritebackBudget(int64_t bytes);

// The run's unwritten bytes as counted now.
[[nodiscard]] int64_t UnwrittenBytes();

// Counts `bytes` more that the kernel holds unwritten of the run's files; true when the run's
// own unwritten bytes now exceed the budget.
[[nodiscard]] bool CountUnwritten(uint64_t bytes);

// Counts `bytes` no longer held unwritten: emptied or erased.
void ForgetUnwritten(uint64_t bytes);

// Starts writing out `count` bytes at `from` of descriptor `fd`, without waiting for the disk
// (but for a slot in the device's queue), and forgets them. The outcome is the kernel's: a
// failure there surfaces as it always would.
void StartWritingOut(int fd, uint64_t from, uint64_t count);
// Written bytes are counted in steps of this many; over the budget they go out in steps as large.
inline constexpr uint64_t UnwrittenCountStep = uint64_t{4} << 20;

// From now on the writes to descriptor `fd` (the final merge's output) count in the budget as
// well: over it, they are what is written out, instead of the final merge's inputs, which are
// never read again, only emptied; and what went out at one step gives its pages back at the
// next (DropWrittenOut), so that the output's later writes take pages just freed. -1 ends the
// counting and forgets what was counted.
void CountWritesTo(int fd);

// Counts a write that ended at `end` of descriptor `fd` (every WriteAllOut), when its writes count.
void NoteWritten(int fd, uint64_t end);

}  // namespace quilvex::platform
