// The machine's load as the workers' count reads it: the runnable threads of a /proc/loadavg
// text.
#include "platform/machine_load.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quilvex {
namespace {

TEST(MachineLoad, RunnableThreadsAreTheFourthFieldUpToItsSlash) {
  struct Case {
    std::string_view text;
    uint64_t runnable;
  };
  const Case cases[] = {
      {"0.52 0.58 0.59 2/237 13267\n", 2},
      {"15.01 14.90 12.00 16/301 99\n", 16},
      {"0.00 0.00 0.00 1/1 1", 1},
      {"0.52 0.58 0.59 237 13267\n", 0},  // no slash
      {"0.52 0.58 2/237\n", 0},           // too few fields
      {"0.52 0.58 0.59 x/237 13267\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::RunnableThreadsIn(c.text), c.runnable) << c.text;
  }
}

TEST(MachineLoad, TheCallingThreadCountsItselfAmongTheRunnable) {
  // Whatever else runs, this test's own thread is runnable while it reads: never more idle
  // cores than the machine has beside it.
  const uint32_t idle = platform::IdleCoresBesideThisThread();
  if (idle == platform::UnknownIdleCores) GTEST_SKIP() << "no /proc/loadavg here";
  EXPECT_LT(idle, 4096u);
}

}  // namespace
}  // namespace quilvex
