// A regular file on standard input opened as an input: read whole from its first byte, and from
// then on the console's key read leaves its bytes alone (it sees the end of input at once).
#include "platform/standard_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "platform/console.h"
#include "platform/exit_chain.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace quilvex::platform {
namespace {

using test::ChildOptions;
using test::RunInChild;
using test::TempDir;

TEST(StandardInputFile, IsReadWholeAndKeyReadsLeaveItsBytesAlone) {
  TempDir dir;
  dir.Write("in.txt", "records");
  ChildOptions options;
  options.standardInput = dir / "in.txt";
  auto result = RunInChild(
      [](int) {
        ConsoleStart();
        // Descriptor 0 stands past the start: the input is the whole file all the same.
        if (::lseek(STDIN_FILENO, 3, SEEK_SET) != 3) ExitProgram(2);
        InputFile input;
        if (!input.OpenStandardInput("-")) ExitProgram(3);
        char bytes[16] = {};
        const uint32_t n = input.Read(bytes, sizeof bytes);
        ConsoleWriteLine(std::string(bytes, n) + (StandardInputTaken() ? " taken" : ""));
        // A key read would take the byte at descriptor 0's position.
        ConsoleReadKey();
        ConsoleWriteLine("at " + std::to_string(::lseek(STDIN_FILENO, 0, SEEK_CUR)));
        ExitProgram(0);
      },
      options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "records taken\nat 3\n");
}

}  // namespace
}  // namespace quilvex::platform
