// Name lookup without regard to case, wildcard matching and the directory search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/directory_search.h"
#include "platform/name_lookup.h"
#include "support/test_support.h"

namespace quilvex::platform {
namespace {

using test::TempDir;

TEST(NameLookup, MatchesEachPartIgnoringCaseOfLettersOnly) {
  TempDir dir;
  mkdir((dir / "Sub").c_str(), 0755);
  dir.Write("Sub/file.TXT", "x");
  dir.Write("Sub/ab", "x");
  // Three names differ only in case, so "sub/aB" equals none of them exactly. By bytes AB comes
  // before Ab and ab, since capitals sort before small letters, and AB is taken.
  dir.Write("Sub/AB", "x");
  dir.Write("Sub/Ab", "x");
  // [ (0x5B) and { (0x7B) differ by 0x20, just as a capital and its small letter do. Folding by
  // that bit alone would take "A[B" for this file; "A{B" does find it, through its letter.
  dir.Write("a{b", "x");
  struct Case {
    std::string written;
    std::string resolved;
  };
  const Case cases[] = {
      {dir / "Sub/file.TXT", dir / "Sub/file.TXT"},  // exists as written
      {dir / "SUB/FILE.txt", dir / "Sub/file.TXT"},
      {dir / "sub/aB", dir / "Sub/AB"},                // first in byte order wins
      {dir / "sub/ab", dir / "Sub/ab"},                // the file exists once its directory does
      {dir / "sub/missing", dir / "Sub/missing"},      // a new file, in the directory found
      {dir / "sub/x/missing", dir / "sub/x/missing"},  // no such directory: as written
      {dir / "nodir/FILE.TXT", dir / "nodir/FILE.TXT"},
      {dir / "A[B", dir / "A[B"},  // [ and { are not letters
      {dir / "A{B", dir / "a{b"},
      {dir / "./sub/../SUB/File.txt", dir / "./Sub/../Sub/file.TXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveFileName(c.written), c.resolved) << c.written;
}

TEST(NameLookup, RelativeNamesAreLookedUpInTheWorkingDirectory) {
  TempDir dir;
  dir.Write("JOB.QVS", "x");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::string resolved = ResolveFileName("job.qvs");
  // The working directory belongs to the whole process, so it is put back before the result is
  // checked, and a wrong name cannot leave later tests in the temporary directory.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(resolved, "JOB.QVS");
}

TEST(WildcardMatch, ShellPatternsIgnoringCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A star may stand for nothing, as in "**x" against "x", but a question mark needs exactly one
  // character, so "?.dat" refuses both "ab.dat" and ".dat". A leading dot must be written in the
  // pattern: "*" misses ".hidden" and ".*" finds it.
  const Case cases[] = {
      {"*.TXT", "a.txt", true},
      {"*.txt", "A.TXT", true},
      {"*.txt", "a.txt.bak", false},
      {"*", "anything", true},
      {"*", ".hidden", false},
      {".*", ".hidden", true},
      {"?.dat", "a.dat", true},
      {"?.dat", "ab.dat", false},
      {"?.dat", ".dat", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*a*", "bab", true},
      {"DATA??", "data12", true},
      {"DATA??", "data1", false},
      {"[", "{", false},
      {"exact", "EXACT", true},
      {"", "", true},
      {"**x", "x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(DirectorySearch, FindsRegularFilesAndLinksToThemInByteOrder) {
  TempDir dir;
  dir.Write("b.txt", "x");
  dir.Write("A.TXT", "x");
  dir.Write("c.dat", "x");
  dir.Write(".hidden.txt", "x");
  mkdir((dir / "d.txt").c_str(), 0755);
  // A link's relative target is resolved from the link's own directory, so these work whatever the
  // working directory is. Only l.txt leads to a regular file; z.txt dangles and e.txt leads to a
  // directory, so both must stay out of the results.
  ASSERT_EQ(symlink("b.txt", (dir / "l.txt").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "z.txt").c_str()), 0);
  ASSERT_EQ(symlink("d.txt", (dir / "e.txt").c_str()), 0);
  mkdir((dir / "Sub").c_str(), 0755);
  dir.Write("Sub/one.TXT", "x");

  using Names = std::vector<std::string>;
  EXPECT_EQ(FindFiles(dir / "*.txt"), (Names{"A.TXT", "b.txt", "l.txt"}));
  EXPECT_EQ(FindFiles(dir / ".*"), (Names{".hidden.txt"}));
  EXPECT_EQ(FindFiles(dir / "?.DAT"), (Names{"c.dat"}));
  // The directory part is matched without regard to case as well, and the names come back without
  // it.
  EXPECT_EQ(FindFiles(dir / "sub/*.txt"), (Names{"one.TXT"}));
  // A directory that does not exist gives an empty list, the same as a pattern that matches
  // nothing.
  EXPECT_EQ(FindFiles(dir / "missing/*.txt"), Names{});
  EXPECT_EQ(FindFiles(dir / "*.none"), Names{});
}

}  // namespace
}  // namespace quilvex::platform
