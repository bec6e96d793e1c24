// The memo file name of a dBASE table: the extension of the last path part replaced.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "jobspec/memo_file.h"

namespace quilvex {
namespace {

TEST(MemoFileName, ReplacesTheExtensionOfTheLastPathPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"table.dbf", "table.DBT"},
      {"TABLE", "TABLE.DBT"},
      {"data.v2/table", "data.v2/table.DBT"},  // a "." in a directory is no extension
      {"./table.dbf", "./table.DBT"},
      {"archive.2024.dbf", "archive.2024.DBT"},  // the last "." counts
      {"/srv/x.DBF", "/srv/x.DBT"},
  };
  for (const auto& [table, memo] : cases) EXPECT_EQ(MemoFileName(table), memo) << table;
  EXPECT_EQ(MemoFileName("out/Sorted.dbf", ".dbt"), "out/Sorted.dbt");
}

}  // namespace
}  // namespace quilvex
