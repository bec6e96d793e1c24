// The failure report line and the errno table.
#include "platform/failure_report.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace quilvex::platform {
namespace {

// The failure number is padded with zeros to three decimal digits, and each half of the place to
// four upper-case hexadecimal digits, so 2 becomes 002 and 0x12 with 0xA3 becomes 0012:00A3.
TEST(FailureReport, LineFormat) {
  EXPECT_EQ(FormatFailureReport(101, 0x12, 0xA3), "Runtime error 101 at 0012:00A3.");
  EXPECT_EQ(FormatFailureReport(2, 0xFFFF, 0), "Runtime error 002 at FFFF:0000.");
  EXPECT_EQ(FormatFailureReport(30, 0xBEEF, 0x0C0D), "Runtime error 030 at BEEF:0C0D.");
}

TEST(FailureReport, ErrnoTable) {
  struct Case {
    int error;
    IoDirection direction;
    int number;
  };
  // EIO is the one error listed under two directions, and there the direction alone picks the
  // number: 29 for a write, 30 for a read.
  const Case cases[] = {
      {ENOENT, IoDirection::Other, 2},       {ENOTDIR, IoDirection::Other, 3},
      {ENAMETOOLONG, IoDirection::Other, 3}, {EMFILE, IoDirection::Other, 4},
      {ENFILE, IoDirection::Other, 4},       {EACCES, IoDirection::Other, 5},
      {EPERM, IoDirection::Other, 5},        {EROFS, IoDirection::Write, 5},
      {EISDIR, IoDirection::Other, 5},       {ETXTBSY, IoDirection::Other, 5},
      {EBADF, IoDirection::Read, 6},         {ENOSPC, IoDirection::Write, 101},
      {EFBIG, IoDirection::Write, 101},      {EDQUOT, IoDirection::Write, 101},
      {EIO, IoDirection::Write, 29},         {EIO, IoDirection::Read, 30},
      {ELOOP, IoDirection::Other, 5},        {EINVAL, IoDirection::Read, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureNumberForErrno(c.error, c.direction), c.number) << "errno " << c.error;
  }
}

TEST(FailureReport, PlaceIsTheSourceFileAndLine) {
  // Keep these two declarations on adjacent lines: the last check expects the second site to be
  // exactly one more than the first, so a line put between them fails the test.
  std::source_location first = std::source_location::current();
  std::source_location second = std::source_location::current();
  EXPECT_EQ(PlaceUnit(first), PlaceUnit(second));
  EXPECT_EQ(PlaceSite(first), first.line());
  EXPECT_EQ(PlaceSite(second), first.line() + 1);
}

}  // namespace
}  // namespace quilvex::platform
