// The machine's load from /proc/loadavg and the online core count from sysconf, read without
// taking memory.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "platform/interrupted.h"
#include "platform/machine_load.h"

namespace quilvex::platform {

uint64_t RunnableThreadsIn(std::string_view loadavg) {
  // "0.52 0.58 0.59 2/237 13267": the fourth field, up to its slash.
  for (int field = 0; field < 3; ++field) {
    const size_t space = loadavg.find(' ');
    if (space == std::string_view::npos) return 0;
    loadavg.remove_prefix(space + 1);
  }
  const size_t slash = loadavg.find('/');
  if (slash == std::string_view::npos) return 0;
  uint64_t runnable = 0;
  const auto [end, error] = std::from_chars(loadavg.data(), loadavg.data() + slash, runnable);
  return error == std::errc{} && end == loadavg.data() + slash ? runnable : 0;
}

uint32_t IdleCoresBesideThisThread() {
  char text[128];
  const int fd = RetryInterrupted([] { return ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return UnknownIdleCores;
  const ssize_t got = RetryInterrupted([&] { return ::read(fd, text, sizeof text); });
  ::close(fd);
  const uint64_t runnable = got > 0 ? RunnableThreadsIn({text, static_cast<size_t>(got)}) : 0;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (runnable == 0 || online <= 0) return UnknownIdleCores;
  const uint64_t others = runnable - 1;  // this thread runs while it reads
  const auto cores = static_cast<uint64_t>(online);
  return others < cores ? static_cast<uint32_t>(cores - others) - 1 : 0;
}

}  // namespace quilvex::platform
