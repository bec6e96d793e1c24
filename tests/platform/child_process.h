// Runs a piece of code in a forked child whose standard output is a pipe (so the console is in
// stream mode) and hands back its exit code and everything it wrote to standard output.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace quilvex::test {

struct ChildResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string output;
};

struct ChildOptions {
  std::string standardInput = "/dev/null";  // a file name; empty: a pipe held open, no data
  // Called in the parent once the child has written a byte to the fd given to the body.
  std::function<void(pid_t)> whenReady;
};

// The body gets a descriptor it may write one byte to when it is ready (see whenReady).
// A body that returns ends the child with exit code 199.
inline ChildResult RunInChild(const std::function<void(int readyFd)>& body,
                              const ChildOptions& options = {}) {
  int out[2], ready[2], in[2] = {-1, -1};
  if (pipe(out) != 0 || pipe(ready) != 0) return {};
  if (options.standardInput.empty() && pipe(in) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    close(ready[0]);
    if (options.standardInput.empty()) {
      dup2(in[0], STDIN_FILENO);
      close(in[0]);
    } else {
      int fd = open(options.standardInput.c_str(), O_RDONLY);
      dup2(fd, STDIN_FILENO);
      close(fd);
    }
    body(ready[1]);
    _exit(199);
  }
  close(out[1]);
  close(ready[1]);
  if (in[0] >= 0) close(in[0]);
  if (options.whenReady) {
    char byte;
    if (read(ready[0], &byte, 1) == 1) options.whenReady(pid);
  }
  ChildResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  close(out[0]);
  close(ready[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (in[1] >= 0) close(in[1]);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

inline void SignalReady(int readyFd) {
  char byte = 1;
  (void)!write(readyFd, &byte, 1);
}

}  // namespace quilvex::test
