// Memory: the out-of-memory report (203) through the C++ new handler, blocks that may be
// refused, and the largest block the heap can still hand out, found by trying: the wanted size
// first, then a downward binary search. Every trial block is freed at once.
#include "platform/memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <source_location>

#include "platform/console.h"
#include "platform/failure_report.h"

namespace quilvex::platform {

namespace {

constexpr uint32_t Granularity = 256;
// Blocks from this size on are mapped one by one; smaller ones come from the heap, which grows
// by what is asked and no more.
constexpr int MappedBlockThreshold = 64 * 1024;

bool reportingShortage = false;

[[noreturn]] void ReportShortage() {
  const std::source_location here = std::source_location::current();
  if (!reportingShortage) {
    reportingShortage = true;
    ReportFailure(FailureOutOfMemory, here);  // gives the report's reserve back first
  }
  // The report itself ran short: its line goes straight out.
  const FailureLine line = FormatFailureLine(FailureOutOfMemory, PlaceUnit(here), PlaceSite(here));
  (void)!::write(ConsoleDescriptor(), line.text, line.length);
  ::_exit(FailureOutOfMemory);
}

// The result goes through a volatile pointer so the trial is really made.
bool CanAllocate(uint32_t size) {
  void* volatile block = std::malloc(size);
  if (block == nullptr) return false;
  std::free(block);
  return true;
}

}  // namespace

void InstallOutOfMemoryReport() {
  // A fixed threshold also stops the allocator from raising it after a large block is freed,
  // which would serve the next large block from the heap with room to spare.
  ::mallopt(M_MMAP_THRESHOLD, MappedBlockThreshold);
  ::mallopt(M_TOP_PAD, 0);
  // The worker threads share the one heap: no arena of their own is reserved when they
  // allocate (which they do only on a failure), so the address space stays as it was measured.
  ::mallopt(M_ARENA_MAX, 1);
  KeepReportReserve();
  std::set_new_handler(ReportShortage);
}

ShortageReportOff::ShortageReportOff() : saved_(std::set_new_handler(nullptr)) {}

ShortageReportOff::~ShortageReportOff() { std::set_new_handler(saved_); }

uint32_t LargestAllocatableBlock(uint32_t wanted) {
  if (wanted == 0 || CanAllocate(wanted)) return wanted;
  // Invariant: `low` units can be allocated (0 trivially), `high` units cannot.
  uint32_t low = 0;
  uint32_t high = (wanted + Granularity - 1) / Granularity;
  while (high - low > 1) {
    uint32_t middle = low + (high - low) / 2;
    if (CanAllocate(middle * Granularity)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low * Granularity;
}

}  // namespace quilvex::platform
