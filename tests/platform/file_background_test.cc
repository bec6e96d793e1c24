// Buffers written in the background and large sequential reads read ahead: the bytes and
// counts are those of plain synchronous transfers, and a failed background write is reported
// at the call that waits for it, with the same line every time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fcntl.h>

#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/failure_report.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace quilvex::platform {
namespace {

using test::RunInChild;
using test::TempDir;

std::string Pattern(size_t size, unsigned salt) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251 + salt) & 0xFF);
  return bytes;
}

std::string ReportAt(int failure, const Place& where) {
  return FormatFailureReport(failure, PlaceUnit(where), PlaceSite(where)) + "\n";
}

// The file size limit makes the pwrite of the second 64 KiB buffer fail (EFBIG) on the worker;
// the failure must surface at the next call that waits for the file's bytes, named by that
// call's place, the same way on every run, and never as success.
TEST(FileBackground, FailedBackgroundWriteIsReportedAtTheWaitingCall) {
  TempDir dir;
  const std::string path = dir / "limited";
  enum Waiter { AtClose, AtSize, AtRead, AtSync, AtTruncate, AtNextHandOver, AtLargeWrite };
  for (Waiter waiter : {AtClose, AtSize, AtRead, AtSync, AtTruncate, AtNextHandOver, AtLargeWrite}) {
    const Place here = Place::current();
    for (int run = 0; run < 3; ++run) {
      auto result = RunInChild([&](int) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        File file;
        if (!file.Create(path)) _exit(198);
        const std::string bytes = Pattern(1024, 1);
        for (int i = 0; i < 128; ++i) file.Write(bytes.data(), 1024);  // two full buffers
        static char back[40000];
        switch (waiter) {
          case AtClose: file.Close(here); break;
          case AtSize: file.Size(here); break;
          case AtRead: file.Seek(0, here); file.Read(back, 10, here); break;
          case AtSync: file.Sync(here); break;
          case AtTruncate: file.Truncate(here); break;
          case AtNextHandOver:
            for (int i = 0; i < 64; ++i) file.Write(bytes.data(), 1024, here);
            break;
          case AtLargeWrite: file.Write(back, sizeof back, here); break;
        }
        _exit(0);  // the failure was not reported
      });
      EXPECT_EQ(result.exitCode, 101) << "waiter " << waiter << " run " << run;
      EXPECT_EQ(result.output, ReportAt(101, here)) << "waiter " << waiter << " run " << run;
    }
  }
}

// Several files used in turn, with writes that hand buffers over, large sequential reads that
// start read-aheads, seeks, size queries and truncation, each checked against a model.
TEST(FileBackground, InterleavedFilesMatchTheirModels) {
  TempDir dir;
  constexpr int Files = 3;
  std::vector<std::string> models;
  File files[Files];
  uint32_t positions[Files] = {};
  for (int k = 0; k < Files; ++k) {
    models.push_back(Pattern(200000 + 40000 * k, k));
    dir.Write("f" + std::to_string(k), models[k]);
    ASSERT_TRUE(files[k].OpenReadWrite(dir / ("f" + std::to_string(k))));
  }
  std::mt19937 random(11);
  std::string buffer(70000, '\0');
  for (int step = 0; step < 6000; ++step) {
    const int k = random() % Files;
    File& file = files[k];
    std::string& model = models[k];
    uint32_t& position = positions[k];
    switch (random() % 10) {
      case 0:
        position = static_cast<uint32_t>(random() % (model.size() + 100));
        file.Seek(position);
        break;
      case 1:
      case 2:
      case 3:
      case 4: {
        // Mostly runs of same-sized large reads, the pattern that is read ahead.
        uint32_t kind = random() % 10;
        uint32_t n = kind < 6 ? 65535 : kind < 8 ? 40000 : random() % 400;
        uint32_t got = file.Read(buffer.data(), n);
        uint32_t expected =
            position >= model.size()
                ? 0
                : std::min<uint32_t>(n, static_cast<uint32_t>(model.size() - position));
        ASSERT_EQ(got, expected) << "step " << step;
        ASSERT_EQ(buffer.substr(0, got),
                  model.substr(std::min<size_t>(position, model.size()), got))
            << "step " << step;
        position += got;
        break;
      }
      case 5:
        ASSERT_EQ(file.Size(), model.size()) << "step " << step;
        break;
      case 6:
        if (random() % 20 == 0) {
          file.Truncate();
          model.clear();
        }
        break;
      default: {
        uint32_t n = random() % 8 == 0 ? 66000 : 1 + random() % 3000;
        std::string bytes(n, static_cast<char>('a' + step % 26));
        file.Write(bytes.data(), n);
        if (model.size() < position + n) model.resize(position + n, '\0');
        model.replace(position, n, bytes);
        position += n;
        break;
      }
    }
  }
  for (int k = 0; k < Files; ++k) {
    files[k].Close();
    EXPECT_EQ(test::ReadFileBytes(dir / ("f" + std::to_string(k))), models[k]) << "file " << k;
  }
}

// Sequential refills as pass 2 makes them: read-ahead gives the same bytes and counts as plain
// reads, with the short read at the end, and a file that grows after its end was read ahead is
// read as it is now.
TEST(FileBackground, ReadAheadKeepsCountsAtTheEndAndSeesAFileThatGrows) {
  TempDir dir;
  constexpr uint32_t Chunk = 65535;
  const std::string start = Pattern(2 * Chunk, 3);
  dir.Write("run", start);
  File file;
  ASSERT_TRUE(file.OpenReadWrite(dir / "run"));
  std::string buffer(Chunk, '\0');
  ASSERT_EQ(file.Read(buffer.data(), Chunk), Chunk);
  EXPECT_EQ(buffer, start.substr(0, Chunk));
  ASSERT_EQ(file.Read(buffer.data(), Chunk), Chunk);  // its read-ahead meets the end
  EXPECT_EQ(buffer, start.substr(Chunk));

  // Another writer appends a chunk and a bit.
  const std::string more = Pattern(Chunk + 100, 4);
  int fd = open((dir / "run").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  close(fd);

  ASSERT_EQ(file.Read(buffer.data(), Chunk), Chunk);
  EXPECT_EQ(buffer, more.substr(0, Chunk));
  ASSERT_EQ(file.Read(buffer.data(), Chunk), 100u);
  EXPECT_EQ(buffer.substr(0, 100), more.substr(Chunk));
  EXPECT_EQ(file.Read(buffer.data(), Chunk), 0u);
  EXPECT_EQ(file.Read(buffer.data(), Chunk), 0u);

  // Back to the start with the same size after the end: read again, not from a stale chunk.
  file.Seek(Chunk);
  ASSERT_EQ(file.Read(buffer.data(), Chunk), Chunk);
  EXPECT_EQ(buffer, start.substr(Chunk));
  // A write into the chunk that is being read ahead is seen by the next read.
  file.Seek(2 * Chunk + 10);
  file.Write("XYZ", 3);
  file.Seek(2 * Chunk);
  ASSERT_EQ(file.Read(buffer.data(), Chunk), Chunk);
  std::string expected = more.substr(0, Chunk);
  expected.replace(10, 3, "XYZ");
  EXPECT_EQ(buffer, expected);
  file.Close();
}

}  // namespace
}  // namespace quilvex::platform
