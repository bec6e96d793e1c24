// Source lists to entry names: "+" splitting, directory prefixes and the eight-entry limit
// counted over plain and wildcard entries together.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "jobspec/input_files.h"
#include "jobspec/plus_list.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

using Names = std::vector<std::string>;

// Checks the splitting and prefix rules on plain strings, then whole source lists against real
// files. The expansion tests rely on the files their fixture creates before each test: five that
// match *.txt, one .dat file, and a directory whose name also matches *.txt. Adding a file there
// changes the counts in the limit test.
TEST(SourceList, SplitsAtPlus) {
  struct SplitCase {
    std::string source;
    Names elements;
  };
  // One "+" at the very end closes the list without adding an empty element; any other "+"
  // separates two elements. So "A+B++" gives A, B and one empty name.
  const SplitCase cases[] = {
      {"A.TXT+B.TXT+C.TXT", {"A.TXT", "B.TXT", "C.TXT"}},
      {"A.TXT+", {"A.TXT"}},
      {"A.TXT", {"A.TXT"}},
      {"", {""}},
      {"+", {""}},
      {"+A", {"", "A"}},
      {"A++B", {"A", "", "B"}},
      {"A+B++", {"A", "B", ""}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(SplitAtPlus(c.source), c.elements) << "\"" << c.source << "\"";
  }
}

TEST(SourceList, DirectoryPrefixRunsToTheLastSlashOnly) {
  EXPECT_EQ(DirectoryPrefix("data/sub/*.TXT"), "data/sub/");
  EXPECT_EQ(DirectoryPrefix("/abs/?.txt"), "/abs/");
  EXPECT_EQ(DirectoryPrefix("*.TXT"), "");
  EXPECT_EQ(DirectoryPrefix("C:*.TXT"), "");          // ":" is an ordinary character
  EXPECT_EQ(DirectoryPrefix("C:\\DATA\\*.TXT"), "");  // and so is "\"
}

class SourceExpansionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names are created out of alphabetical order, so the sorted result expected from a search
    // cannot simply mirror this list.
    for (const char* name : {"b.txt", "a.txt", "c.txt", "d.txt", "e.txt", "x.dat"}) {
      dir.Write(name, "line\r\n");
    }
    ASSERT_EQ(mkdir((dir / "sub.txt").c_str(), 0755), 0);  // a directory is never found
  }
  std::string In(const std::string& name) const { return dir / name; }
  test::TempDir dir;
};

TEST_F(SourceExpansionTest, WildcardEntriesCarryThePrefixInSearchOrder) {
  // The upper-case pattern has to find the lower-case names. "plain" does not exist in the fixture
  // and still passes through unchanged, in its place after the matches.
  const SourceExpansion r = ExpandSourceList(In("x.dat") + "+" + In("*.TXT") + "+plain");
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.names, (Names{In("x.dat"), In("a.txt"), In("b.txt"), In("c.txt"), In("d.txt"),
                            In("e.txt"), "plain"}));
}

TEST_F(SourceExpansionTest, RelativePatternKeepsItsRelativePrefix) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const SourceExpansion inside = ExpandSourceList("?.dat");
  const std::string parent = dir.path().substr(0, dir.path().rfind('/'));
  ASSERT_EQ(chdir(parent.c_str()), 0);
  const std::string leaf = dir.path().substr(parent.size() + 1);
  const SourceExpansion below = ExpandSourceList(leaf + "/?.DAT");
  // The working directory belongs to the whole process, so it is restored before the results are
  // compared.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(inside.names, Names{"x.dat"});
  EXPECT_EQ(below.names, Names{leaf + "/x.dat"});
}

TEST_F(SourceExpansionTest, SameFileTwiceGivesTwoEntries) {
  const SourceExpansion r = ExpandSourceList(In("a.txt") + "+" + In("a.*"));
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.names, (Names{In("a.txt"), In("a.txt")}));
}

TEST_F(SourceExpansionTest, EightEntriesFitAndANinthIsError23) {
  const std::string three = In("x.dat") + "+" + In("x.dat") + "+" + In("x.dat");
  struct LimitCase {
    std::string source;
    int error;
    size_t entries;
  };
  // Entries are counted as they are added, and the eight already held stay in names on error. In
  // the third row four plain names and a.txt to d.txt fill the list, and e.txt is the ninth. In
  // the fourth the list is full too, but a search that finds nothing reports 21, not 23.
  const LimitCase cases[] = {
      {three + "+" + In("*.txt"), 0, 8},                       // 3 plain + 5 found
      {three + "+" + In("*.txt") + "+" + In("x.dat"), 23, 8},  // plain ninth
      {three + "+" + In("x.dat") + "+" + In("*.txt"), 23, 8},  // ninth from the search
      {three + "+" + In("*.txt") + "+" + In("*.zzz"), 21, 8},  // no ninth entry: the search fails
      {"1+2+3+4+5+6+7+8+9", 23, 8},
  };
  for (const LimitCase& c : cases) {
    const SourceExpansion r = ExpandSourceList(c.source);
    EXPECT_EQ(r.error, c.error) << c.source;
    EXPECT_EQ(r.names.size(), c.entries) << c.source;
  }
}

TEST_F(SourceExpansionTest, WildcardWithoutMatchIsError21) {
  // The failing pattern may stand first or last. The missing plain name is no error by itself, and
  // sub.t?t matches just the directory, which counts as no match.
  for (const std::string& source :
       {In("a.txt") + "+" + In("*.zzz"), In("*.zzz") + "+" + In("a.txt"),
        "missing.txt+" + In("*.zzz"), In("nodir/*.txt"), In("sub.t?t")}) {
    EXPECT_EQ(ExpandSourceList(source).error, 21) << source;
  }
}

}  // namespace
}  // namespace quilvex
