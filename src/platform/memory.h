// Memory: blocks that may be refused, the trying measurement of the largest block the heap can
// still hand out, and the failure report (203) for every other allocation that fails.
#pragma once

#include <cstdint>
#include <new>

namespace quilvex::platform {

// Makes a failed allocation anywhere in the program (the job state, strings, the C++ library)
// end the run with the failure report carrying 203 instead of an exception. The failure report's
// small reserve is set aside, so that the report itself can still be written. Also
// keeps the allocator from growing its heap by more than it is asked for and from changing
// its way of serving large blocks at run time, so that a measured largest block can really
// be allocated afterwards. Called first thing at program start.
void InstallOutOfMemoryReport();

// While an object of this kind lives, a refused allocation is not reported: `new (std::nothrow)`
// then gives an empty pointer, and the caller decides what the shortage means.
class ShortageReportOff {
 public:
  ShortageReportOff();
  ~ShortageReportOff();
  ShortageReportOff(const ShortageReportOff&) = delete;
  ShortageReportOff& operator=(const ShortageReportOff&) = delete;

 private:
  std::new_handler saved_;
};

// Tries to allocate `wanted` bytes; on failure searches downward for the largest size that can
// be allocated. Every trial block is freed again. Returns at most `wanted`.
[[nodiscard]] uint32_t LargestAllocatableBlock(uint32_t wanted);

}  // namespace quilvex::platform
