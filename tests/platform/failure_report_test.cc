// The failure report line and the errno table.
#include "platform/failure_report.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

namespace quilvex::platform {
namespace {

// The line as the report writes it, with its line end.
std::string LineOf(int failureNumber, uint16_t unit, uint16_t site) {
  // The string is built from the reported length and not from a terminator, so a length that is
  // too long or too short makes the comparison fail.
  const FailureLine line = FormatFailureLine(failureNumber, unit, site);
  return std::string(line.text, line.length);
}

// The failure number is padded to three decimal digits, and unit and site to four uppercase hex
// digits each: 2 gives 002, and 0xA3 gives 00A3.
TEST(FailureReport, LineFormat) {
  EXPECT_EQ(LineOf(101, 0x12, 0xA3), "Runtime error 101 at 0012:00A3.\n");
  EXPECT_EQ(LineOf(2, 0xFFFF, 0), "Runtime error 002 at FFFF:0000.\n");
  EXPECT_EQ(LineOf(30, 0xBEEF, 0x0C0D), "Runtime error 030 at BEEF:0C0D.\n");
}

TEST(FailureReport, ErrnoTable) {
  struct Case {
    int error;
    IoDirection direction;
    int number;
  };
  // The direction matters for EIO: the same errno gives 29 for a write and 30 for a read. Several
  // errno values share one number, so a number alone does not lead back to the errno.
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
  // This declaration and the next must stay on adjacent lines, since the last check expects the
  // second place exactly one line below the first.
  std::source_location first = std::source_location::current();
  std::source_location second = std::source_location::current();
  EXPECT_EQ(PlaceUnit(first), PlaceUnit(second));
  EXPECT_EQ(PlaceSite(first), first.line());
  EXPECT_EQ(PlaceSite(second), first.line() + 1);
}

}  // namespace
}  // namespace quilvex::platform
