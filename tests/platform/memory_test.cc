// The largest allocatable block really shrinks under an address-space limit.
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "child_process.h"
#include "support/under_sanitizer.h"

namespace quilvex::platform {
namespace {

// With no limit set, the wanted size comes back unchanged, not rounded.
TEST(Memory, WantedSizeWhenItFits) { EXPECT_EQ(LargestAllocatableBlock(557056), 557056u); }

TEST(Memory, SearchesDownwardUnderAnAddressSpaceLimit) {
#ifdef QUILVEX_UNDER_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit an address-space limit";
#endif
  // The limit is lowered in a child process because it holds for the whole process and would
  // starve the tests that follow.
  auto result = test::RunInChild([](int) {
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(198);
    std::fclose(statm);
    // The first field of statm is the address space in use, in pages. The limit leaves 64 MiB
    // above it, so the wanted 1 GiB cannot fit while the 1 MiB demanded as a minimum should.
    rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + 64u * 1024 * 1024;
    rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(197);
    const uint32_t wanted = 1024u * 1024 * 1024;
    uint32_t found = LargestAllocatableBlock(wanted);
    if (found >= wanted || found < 1024 * 1024) _exit(1);
    void* block = std::malloc(found);  // the size found can really be had
    if (block == nullptr) _exit(2);
    std::printf("%u\n", found);
    // _exit does not flush stdio, so without this the number could be lost.
    std::fflush(stdout);
    _exit(0);
  });
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace quilvex::platform
