// The key buffer pool under a real address-space limit: the file buffers are taken first, and
// the rule is applied to the largest block that is left as it is. Each case runs in a child.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/child_process.h"
#include "platform/file_buffers.h"
#include "platform/memory.h"
#include "shell/job_state.h"
#include "sort/sort_driver.h"
#include "support/under_sanitizer.h"

namespace quilvex {
namespace {

size_t AddressSpaceInUse() {
  long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
  std::fclose(statm);
  return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The test's own look at the largest block: the biggest multiple of 256 bytes that malloc
// still hands out, found by stepping down from above the eight-buffer size.
uint32_t ProbeLargestBlock() {
  for (uint32_t size = 640 * 1024; size > 0; size -= 256) {
    if (void* block = std::malloc(size)) {
      std::free(block);
      return size;
    }
  }
  return 0;
}

struct Sized {
  int exitCode = -1;
  uint32_t probed = 0;
  int buffers = -1;
};

// Sizes the pool for one input file and 8-byte key records with `room` bytes of address space
// left above what the child uses.
Sized SizeWithRoom(size_t room) {
  const auto result = test::RunInChild([room](int) {
    platform::InstallOutOfMemoryReport();
    InitJobState();
    Job().inputFiles.count = 1;
    Job().sort.keyRecordLength = 8;
    const rlim_t limit = AddressSpaceInUse() + room;
    rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(197);
    platform::ReserveFileBuffers(FileBuffersOfTheSort(1));  // the sizing finds them taken
    const uint32_t probed = ProbeLargestBlock();
    std::printf("%u ", probed);
    std::fflush(stdout);
    SizeKeyBufferPool();  // error 10 ends the child
    std::printf("%u\n", static_cast<unsigned>(Job().pool.bufferCount));
    std::fflush(stdout);
    _exit(0);
  });
  Sized sized;
  sized.exitCode = result.exitCode;
  std::sscanf(result.output.c_str(), "%u %d", &sized.probed, &sized.buffers);
  return sized;
}

// The sizing used to subtract a reserve of (inputs + 10) x 64 KB from the measured block, so
// that a largest block of 559,104 bytes gave error 10 instead of eight buffers.
TEST(PoolSizingUnderALimit, RuleAppliedToTheBlockLeftAfterTheFileBuffers) {
#ifdef QUILVEX_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
  int seen[MaxKeyBuffers + 1] = {};
  for (size_t room = 384 * 1024; room <= 1280 * 1024; room += 8 * 1024) {
    SCOPED_TRACE("room " + std::to_string(room));
    const Sized sized = SizeWithRoom(room);
    const uint8_t expected = BufferCountForBlock(sized.probed);
    if (expected < 2) {
      EXPECT_EQ(sized.exitCode, 10) << "largest block " << sized.probed;
    } else {
      ASSERT_EQ(sized.exitCode, 0) << "largest block " << sized.probed;
      EXPECT_EQ(sized.buffers, expected) << "largest block " << sized.probed;
      ++seen[expected];
    }
  }
  for (int count = 2; count <= MaxKeyBuffers; ++count) {
    EXPECT_GT(seen[count], 0) << "no room gave " << count << " buffers";
  }
}

}  // namespace
}  // namespace quilvex
