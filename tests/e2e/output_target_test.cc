// The output target seen from outside: what an abort after the output was set up leaves
// behind, refused destinations, the planted "$Sorted.Out" link, and the replacement of an
// existing destination after a complete sort.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace quilvex {
namespace {

using test::AbortTranscript;
using test::RunIn;
using test::RunOptions;
using test::RunQuilvex;
using test::TempDir;
using Names = std::vector<std::string>;

const std::string Unsorted = "pear\r\napple\r\nfig\r\n";
const std::string Sorted = "apple\r\nfig\r\npear\r\n";
const std::string OldDestination = "old contents\r\n";

TEST(JobspecOutputTarget, AbortAtFormatOrKeyLeavesDestinationAsFound) {
  struct AbortCase {
    std::string format, key;
    int code;
    std::string message;
  };
  const AbortCase aborts[] = {
      {"12A", "", 40, "Invalid file format parameter."},
      {"CRLF", "+1", 51, "Invalid value for key position."},
  };
  for (const AbortCase& a : aborts) {
    SCOPED_TRACE("error " + std::to_string(a.code));
    {
      // An existing destination is untouched; the temporary output it called for stays.
      TempDir dir;
      dir.Write("in.txt", Unsorted);
      dir.Write("out.txt", OldDestination);
      const auto r = RunIn(dir, {"in.txt", "out.txt", a.format, a.key});
      EXPECT_EQ(r.exitCode, a.code);
      EXPECT_EQ(r.output, AbortTranscript(a.message));
      EXPECT_EQ(dir.Read("out.txt"), OldDestination);
      EXPECT_EQ(dir.Read("in.txt"), Unsorted);
      EXPECT_EQ(dir.List(), (Names{"$Sorted.Out", "in.txt", "out.txt"}));
    }
    {
      // A missing destination has been created, empty, before the format was looked at.
      TempDir dir;
      dir.Write("in.txt", Unsorted);
      const auto r = RunIn(dir, {"in.txt", "out.txt", a.format, a.key});
      EXPECT_EQ(r.exitCode, a.code);
      EXPECT_EQ(r.output, AbortTranscript(a.message));
      EXPECT_EQ(dir.Read("out.txt"), "");
      EXPECT_EQ(dir.List(), (Names{"in.txt", "out.txt"}));
    }
  }
}

// The tests run as root here; read-only files are refused all the same.
TEST(JobspecOutputTarget, ReadOnlyDestinationIsError30) {
  TempDir dir;
  dir.Write("in.txt", Unsorted);
  dir.Write("out.txt", OldDestination, 0444);
  const auto r = RunIn(dir, {"in.txt", "out.txt"});
  EXPECT_EQ(r.exitCode, 30);
  EXPECT_EQ(r.output, AbortTranscript("Invalid output file out.txt"));
  EXPECT_EQ(dir.Read("out.txt"), OldDestination);
  EXPECT_EQ(dir.List(), (Names{"in.txt", "out.txt"}));
}

TEST(JobspecOutputTarget, UnusableDestinationNamesAreError30) {
  struct NameCase {
    std::string destination, message;
  };
  const NameCase cases[] = {
      {"", "Invalid output file "},
      {"nodir/out.txt", "Invalid output file nodir/out.txt"},
      {".", "Invalid output file ."},
  };
  for (const NameCase& c : cases) {
    TempDir dir;
    dir.Write("in.txt", Unsorted);
    const auto r = RunIn(dir, {"in.txt", c.destination});
    EXPECT_EQ(r.exitCode, 30) << c.destination;
    EXPECT_EQ(r.output, AbortTranscript(c.message));
    EXPECT_EQ(dir.List(), Names{"in.txt"});
  }
}

TEST(JobspecOutputTarget, PlantedTemporaryLinkIsNotFollowed) {
  TempDir dir;
  dir.Write("in.txt", Unsorted);
  dir.Write("out.txt", OldDestination);
  dir.Write("victim.txt", "precious\r\n");
  ASSERT_EQ(symlink((dir / "victim.txt").c_str(), (dir / "$Sorted.Out").c_str()), 0);
  const auto r = RunIn(dir, {"in.txt", "out.txt"});
  EXPECT_EQ(r.exitCode, 30);
  EXPECT_EQ(r.output, AbortTranscript("Invalid output file out.txt"));
  EXPECT_EQ(dir.Read("victim.txt"), "precious\r\n");
  EXPECT_EQ(dir.Read("out.txt"), OldDestination);
  struct stat st;
  ASSERT_EQ(lstat((dir / "$Sorted.Out").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Creating "$Sorted.Out" empties it, so it cannot also be an input of a run that needs it.
TEST(JobspecOutputTarget, TemporaryOutputAsInputIsRefusedNotEmptied) {
  TempDir dir;
  dir.Write("$Sorted.Out", Unsorted);
  dir.Write("out.txt", OldDestination);
  const auto r = RunIn(dir, {"$Sorted.Out", "out.txt"});
  EXPECT_EQ(r.exitCode, 30);
  EXPECT_EQ(r.output, AbortTranscript("Invalid output file out.txt"));
  EXPECT_EQ(dir.Read("$Sorted.Out"), Unsorted);
  EXPECT_EQ(dir.Read("out.txt"), OldDestination);
}

TEST(JobspecOutputTarget, ExistingDestinationIsReplacedAfterTheSort) {
  struct ReplaceCase {
    std::string name;
    std::string source, destination;  // destination as written on the command line
    std::string replaced;             // the file that ends up holding the output
    unsigned mode;                    // its permission bits, carried over from before
    Names left;
  };
  const ReplaceCase cases[] = {
      {"other file", "in.txt", "out.txt", "out.txt", 0640, {"in.txt", "out.txt"}},
      {"sorted in place", "in.txt", "in.txt", "in.txt", 0644, {"in.txt", "out.txt"}},
      {"destination in another case", "in.txt", "OUT.TXT", "out.txt", 0640, {"in.txt", "out.txt"}},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("in.txt", Unsorted);
    dir.Write("out.txt", OldDestination, 0640);
    const auto r = RunIn(dir, {c.source, c.destination});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(dir.Read(c.replaced), Sorted);
    EXPECT_EQ(dir.List(), c.left);
    struct stat st;
    ASSERT_EQ(stat((dir / c.replaced).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

#ifdef QUILVEX_FAULTINJECT_PATH
// The existence test (the third data-file open, after the directory lock and the input) fails
// although the destination is there.
// Creating it then would empty it: the input itself when sorting in place, or an old
// destination that an abort at the key must leave as it was.
TEST(JobspecOutputTarget, FailedExistenceTestDoesNotEmptyAnExistingDestination) {
  struct FaultCase {
    std::vector<std::string> args;
    std::string destination, before;
  };
  const FaultCase cases[] = {
      {{"in.txt", "in.txt"}, "in.txt", Unsorted},
      {{"in.txt", "out.txt", "CRLF", "0(1)"}, "out.txt", OldDestination},
  };
  for (const char* fault : {"open:3:EMFILE", "open:3:ENOENT"}) {
    for (const FaultCase& c : cases) {
      SCOPED_TRACE(std::string(fault) + " " + c.destination);
      TempDir dir;
      dir.Write("in.txt", Unsorted);
      dir.Write("out.txt", OldDestination);
      RunOptions options;
      options.workingDirectory = dir.path();
      options.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH}, {"QUILVEX_FAULT", fault}};
      const auto r = RunQuilvex(c.args, options);
      EXPECT_EQ(r.exitCode, 30);
      EXPECT_EQ(r.output, AbortTranscript("Invalid output file " + c.destination));
      EXPECT_EQ(dir.Read(c.destination), c.before);
      EXPECT_EQ(dir.List(), (Names{"in.txt", "out.txt"}));
    }
  }
}
#endif

TEST(JobspecOutputTarget, DeviceDestinationIsWrittenDirectly) {
  TempDir dir;
  dir.Write("in.txt", Unsorted);
  const auto r = RunIn(dir, {"in.txt", "/dev/null"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(dir.List(), Names{"in.txt"});
}

TEST(JobspecOutputTarget, LinkedDestinationReplacesTheFileTheLinkNames) {
  // Replacing the link itself would leave the linked file unsorted and turn the link into a
  // plain file; the file the link names is the destination.
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "store").c_str(), 0755), 0);
  dir.Write("store/data.txt", Unsorted, 0640);
  ASSERT_EQ(symlink("store/data.txt", (dir / "data.txt").c_str()), 0);
  const auto r = RunIn(dir, {"data.txt", "data.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(dir.Read("store/data.txt"), Sorted);
  struct stat link {};
  ASSERT_EQ(lstat((dir / "data.txt").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  struct stat target {};
  ASSERT_EQ(stat((dir / "store/data.txt").c_str(), &target), 0);
  EXPECT_EQ(target.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.List(), (Names{"data.txt", "store"}));
}

}  // namespace
}  // namespace quilvex
