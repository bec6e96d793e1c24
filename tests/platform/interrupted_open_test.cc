// A break while an open waits (a FIFO without a writer) ends the run at once with "^C" and
// exit code 255, as at any console operation; the open used to be tried again and again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "platform/console.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace quilvex::platform {
namespace {

bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string skip, state;
  std::getline(stat, skip, ')');
  return !(stat >> state) || state == "Z";
}

TEST(InterruptedOpen, BreakWhileAnOpenWaitsEndsTheRunWith255) {
  test::TempDir dir;
  const std::string fifo = dir / "waits";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  bool ended = false;
  test::ChildOptions options;
  options.whenReady = [&](pid_t pid) {
    // Pressed again and again: one of the presses finds the open waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      kill(pid, SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ended = Ended(pid);
    }
    if (!ended) kill(pid, SIGKILL);
  };
  const auto result = test::RunInChild(
      [&](int ready) {
        ConsoleStart();
        ConsoleWrite("waiting");
        test::SignalReady(ready);
        File file;
        (void)file.OpenRead(fifo);  // waits for a writer
        _exit(1);
      },
      options);
  EXPECT_TRUE(ended) << "the open went on waiting";
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.output, "waiting^C\n");
}

}  // namespace
}  // namespace quilvex::platform
