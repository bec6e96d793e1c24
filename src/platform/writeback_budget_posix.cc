// The writeback budget (writeback_budget.h): measured once from /proc/meminfo and the vm
// settings, a count shared by the threads, and the write-outs of the counted output.
#include "platform/writeback_budget_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>

#include "platform/page_writeout_posix.h"
#include "platform/writeback_budget.h"

namespace quilvex::platform {

namespace {

std::atomic<int64_t> budget{NoWritebackBudget};
std::atomic<int64_t> unwritten{0};

// The counted output (CountWritesTo): its descriptor, counted up to here, written out up to
// here, and its pages given back up to here. Its writes are made one after another, on the
// program's thread, so only the descriptor is shared.
std::atomic<int> countedFd{-1};
uint64_t countedTo = 0;
uint64_t countedOutTo = 0;
uint64_t droppedTo = 0;

// Reads a small file of the kernel into `buffer`; the text read (empty when it cannot be read).
std::string_view ReadSmallFile(const char* path, char* buffer, size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  size_t length = 0;
  for (ssize_t n; length < size && (n = ::read(fd, buffer + length, size - length)) > 0;)
    length += static_cast<size_t>(n);
  ::close(fd);
  return {buffer, length};
}

uint64_t LeadingNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

DirtyFigures ParseMeminfo(std::string_view text) {
  DirtyFigures figures;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const uint64_t bytes = LeadingNumber(line.substr(colon + 1)) * 1024;  // in kB
    if (name == "MemFree") figures.freeBytes = bytes;
    if (name == "Active(file)" || name == "Inactive(file)") figures.fileCacheBytes += bytes;
    if (name == "Dirty" || name == "Writeback") figures.dirtyBytes += bytes;
  }
  return figures;
}

uint64_t WritebackBudgetFor(const DirtyFigures& figures) {
  uint64_t threshold = figures.backgroundBytes;
  if (threshold == 0) {
    threshold = (figures.freeBytes + figures.fileCacheBytes) / 100 * figures.backgroundRatio;
  }
  const uint64_t budget = threshold / 8 * 7;
  return budget > figures.dirtyBytes ? budget - figures.dirtyBytes : 0;
}

void MeasureWritebackBudget() {
  char text[8192];
  DirtyFigures figures = ParseMeminfo(ReadSmallFile("/proc/meminfo", text, sizeof text));
  figures.backgroundBytes =
      LeadingNumber(ReadSmallFile("/proc/sys/vm/dirty_background_bytes", text, 64));
  figures.backgroundRatio =
      LeadingNumber(ReadSmallFile("/proc/sys/vm/dirty_background_ratio", text, 64));
  const bool measured =
      figures.freeBytes > 0 && (figures.backgroundBytes > 0 || figures.backgroundRatio > 0);
  SetWritebackBudget(measured ? static_cast<int64_t>(WritebackBudgetFor(figures))
                              : NoWritebackBudget);
}

void SetWritebackBudget(int64_t bytes) { budget.store(bytes, std::memory_order_relaxed); }

int64_t UnwrittenBytes() { return unwritten.load(); }

bool CountUnwritten(uint64_t bytes) {
  const int64_t now =
      unwritten.fetch_add(static_cast<int64_t>(bytes)) + static_cast<int64_t>(bytes);
  const int64_t limit = budget.load(std::memory_order_relaxed);
  return limit != NoWritebackBudget && now > limit;
}

void ForgetUnwritten(uint64_t bytes) {
  if (bytes != 0) unwritten.fetch_sub(static_cast<int64_t>(bytes));
}

void StartWritingOut(int fd, uint64_t from, uint64_t count) {
  BeginWriteOut(fd, from, count);
  ForgetUnwritten(count);
}

void CountWritesTo(int fd) {
  ForgetUnwritten(countedTo - countedOutTo);
  countedTo = countedOutTo = droppedTo = 0;
  countedFd.store(fd);
}

void NoteWritten(int fd, uint64_t end) {
  if (fd != countedFd.load(std::memory_order_relaxed) || end <= countedTo) return;
  const bool over = CountUnwritten(end - countedTo);
  countedTo = end;
  if (over && end - countedOutTo >= UnwrittenCountStep) {
    // The step before is on the disk by now, or nearly: its pages go back to the kernel, so
    // that the output's next writes take pages just freed instead of fresh ones. Both are made
    // here, where the writes are made.
    if (countedOutTo > droppedTo) DropWrittenOut(fd, droppedTo, countedOutTo - droppedTo);
    BeginWriteOut(fd, countedOutTo, end - countedOutTo);
    ForgetUnwritten(end - countedOutTo);
    droppedTo = countedOutTo;
    countedOutTo = end;
  }
}

}  // namespace quilvex::platform
