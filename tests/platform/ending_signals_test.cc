// The one handler of the ending signals: every step registered runs, in the fixed order of the
// parties, whoever registered first and whoever left meanwhile, and the signal then ends the
// process as its default action does; a stop runs the steps before and after it and leaves the
// handler in place; the pool's workers never run it. Each case runs in a forked child, whose
// steps write a letter each to a pipe.
#include "platform/ending_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/hidden_copy.h"
#include "platform/worker_pool.h"
#include "support/test_support.h"

namespace quilvex::platform {
namespace {

int stepsFd = -1;
pthread_t mainThread;

void Note(char letter) { (void)!::write(stepsFd, &letter, 1); }

void PoolStep(SignalMoment moment) {
  Note(moment == SignalMoment::Ending ? 'H' : moment == SignalMoment::Stopping ? 'h' : 'i');
}
void CopiesStep(SignalMoment moment) {
  if (moment == SignalMoment::Ending) Note('C');
}
void TerminalStep(SignalMoment moment) {
  Note(moment == SignalMoment::Ending ? 'T' : moment == SignalMoment::Stopping ? 't' : 'u');
}
// Notes the thread it runs on: 'M' the program's, 'W' another.
void ThreadStep(SignalMoment) { Note(pthread_equal(pthread_self(), mainThread) ? 'M' : 'W'); }

struct Ended {
  int status = 0;
  std::string steps;
};

// Runs `body` in a child (its end: exit code 0) and hands back its wait status and the steps'
// letters. `whenStopped` runs in the parent each time the child stops.
Ended RunChild(const std::function<void()>& body,
               const std::function<void(pid_t)>& whenStopped = nullptr) {
  int steps[2];
  if (::pipe(steps) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(steps[0]);
    stepsFd = steps[1];
    mainThread = pthread_self();
    body();
    _exit(0);
  }
  ::close(steps[1]);
  Ended ended;
  for (;;) {
    ::waitpid(pid, &ended.status, WUNTRACED);
    if (!WIFSTOPPED(ended.status)) break;
    if (whenStopped) whenStopped(pid);
  }
  char buffer[64];
  ssize_t n;
  while ((n = ::read(steps[0], buffer, sizeof buffer)) > 0) ended.steps.append(buffer, n);
  ::close(steps[0]);
  return ended;
}

bool DiedOf(const Ended& ended, int signal) {
  return WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == signal;
}

TEST(EndingSignals, EveryStepRegisteredRunsInThePartiesOrderThenTheSignalEndsTheProcess) {
  struct Case {
    const char* name;
    std::function<void()> parties;
    int signal;
    const char* steps;
  };
  const Case cases[] = {
      {"two parties, registered against their order",
       [] {
         RegisterEndingStep(EndingParty::Terminal, TerminalStep);
         RegisterEndingStep(EndingParty::HiddenCopies, CopiesStep);
       },
       SIGTERM, "CT"},
      {"three parties",
       [] {
         RegisterEndingStep(EndingParty::HiddenCopies, CopiesStep);
         RegisterEndingStep(EndingParty::Terminal, TerminalStep);
         RegisterEndingStep(EndingParty::WorkerPool, PoolStep);
       },
       SIGHUP, "HCT"},
      // The first party leaves while a later one is registered: the later one's step stays.
      {"the first party left",
       [] {
         RegisterEndingStep(EndingParty::Terminal, TerminalStep);
         RegisterEndingStep(EndingParty::HiddenCopies, CopiesStep);
         UnregisterEndingStep(EndingParty::Terminal);
       },
       SIGTERM, "C"},
      {"a real-time signal", [] { RegisterEndingStep(EndingParty::HiddenCopies, CopiesStep); },
       SIGRTMIN + 1, "C"},
      // Held, it acts once let go, with every step.
      {"held over a few calls",
       [] {
         RegisterEndingStep(EndingParty::HiddenCopies, CopiesStep);
         RegisterEndingStep(EndingParty::WorkerPool, PoolStep);
         HoldEndingSignals();
         ::raise(SIGUSR1);
         Note('-');
         LetEndingSignalsGo();
       },
       SIGUSR1, "-HC"},
  };
  for (const Case& c : cases) {
    const Ended ended = RunChild([&] {
      c.parties();
      ::raise(c.signal);
      Note('!');  // not reached
    });
    EXPECT_TRUE(DiedOf(ended, c.signal)) << c.name << ": status " << ended.status;
    EXPECT_EQ(ended.steps, c.steps) << c.name;
  }
}

TEST(EndingSignals, WithTheLastPartyGoneTheSignalActsAsBeforeWithoutAStep) {
  const Ended ended = RunChild([] {
    RegisterEndingStep(EndingParty::HiddenCopies, CopiesStep);
    RegisterEndingStep(EndingParty::Terminal, TerminalStep);
    UnregisterEndingStep(EndingParty::HiddenCopies);
    UnregisterEndingStep(EndingParty::Terminal);
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    if (now.sa_handler != SIG_DFL) Note('?');
    ::raise(SIGTERM);
  });
  EXPECT_TRUE(DiedOf(ended, SIGTERM));
  EXPECT_EQ(ended.steps, "");
}

TEST(EndingSignals, AStopRunsTheStepsBeforeAndAfterItAndTheHandlerStaysInPlace) {
  const Ended ended = RunChild(
      [] {
        RegisterEndingStep(EndingParty::Terminal, TerminalStep);
        RegisterEndingStep(EndingParty::WorkerPool, PoolStep);
        ::raise(SIGTSTP);  // stopped here until the parent continues it
        Note('|');
        ::raise(SIGTERM);
      },
      [](pid_t pid) { ::kill(pid, SIGCONT); });
  EXPECT_TRUE(DiedOf(ended, SIGTERM)) << "status " << ended.status;
  EXPECT_EQ(ended.steps, "htiu|HT");
}

// The guard of the pool's files went in before the copy was listed and ended while it still
// was: the signal removes the copy all the same (a guard that put back the action it found when
// it went in took the copy's handler with it).
TEST(EndingSignals, AHiddenCopyIsRemovedByASignalAfterThePoolsGuardEnded) {
  const test::TempDir directory;
  const Ended ended = RunChild([&] {
    const int fd = ::open(directory.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    GuardProvisionalFiles(ProvisionalGuard::On);
    if (CreateHiddenCopy(fd) == NoHiddenCopy) _exit(77);
    GuardProvisionalFiles(ProvisionalGuard::Off);
    Note(directory.List().empty() ? '0' : '1');
    ::raise(SIGTERM);
  });
  EXPECT_TRUE(DiedOf(ended, SIGTERM)) << "status " << ended.status;
  EXPECT_EQ(ended.steps, "1");
  EXPECT_TRUE(directory.List().empty());
}

// A task of the pool sends the ending signal to its process: the handler runs on the program's
// thread all the same, since every worker blocks every signal.
bool SignalFromAWorker(uint32_t, uint32_t) {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  Note(::sigismember(&mask, SIGTERM) == 1 && ::sigismember(&mask, SIGTSTP) == 1 ? 'b' : 'u');
  ::kill(::getpid(), SIGTERM);
  return true;
}
void NothingHeld(uint32_t) {}

TEST(EndingSignals, AWorkerNeverRunsTheHandler) {
  const Ended ended = RunChild([] {
    RegisterEndingStep(EndingParty::WorkerPool, ThreadStep);
    if (!StartWorkerPool(2, SignalFromAWorker, NothingHeld)) _exit(77);
    PostTask(1);
    for (;;) ::pause();  // the signal ends the process here
  });
  if (WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 77) GTEST_SKIP() << "no workers";
  EXPECT_TRUE(DiedOf(ended, SIGTERM)) << "status " << ended.status;
  EXPECT_EQ(ended.steps, "bM");
}

}  // namespace
}  // namespace quilvex::platform
