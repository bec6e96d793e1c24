// What the kernel holds cached of a file, for the tests of the page-cache levers (the writeback
// budget, the freeing behind reads), and a writeback budget set for one test.
#pragma once

#include <cstdint>
#include <string>

#include "platform/writeback_budget_posix.h"

namespace quilvex::test {

// Pages the kernel holds cached of `length` bytes at `offset` of `name` (0: to the end), and of
// those still to be written out; -1 when it cannot say.
struct CachedPages {
  int64_t cached = -1;
  int64_t dirty = -1;
};
CachedPages CachedPagesOf(const std::string& name, uint64_t offset = 0, uint64_t length = 0);
inline int64_t DirtyPages(const std::string& name) { return CachedPagesOf(name).dirty; }

// Why the pages of files in `dir` cannot be told written out or not; nullptr when they can.
const char* WhyPagesCannotBeTold(const std::string& dir);

// The writeback budget for the length of a test; none again afterwards.
struct BudgetForTheTest {
  explicit BudgetForTheTest(int64_t bytes) { platform::SetWritebackBudget(bytes); }
  ~BudgetForTheTest() { platform::SetWritebackBudget(platform::NoWritebackBudget); }
  BudgetForTheTest(const BudgetForTheTest&) = delete;
  BudgetForTheTest& operator=(const BudgetForTheTest&) = delete;
};

}  // namespace quilvex::test
