// The hidden copies over POSIX: a fixed table of slots (so that a signal handler can walk it),
// each with its directory descriptor, its short name and the identity of the file created; the
// removal is a step of the ending signals (ending_signals.h) while any copy is listed, and of
// every way out (exit_chain.h) from the first copy on.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/ending_signals_posix.h"
#include "platform/exit_chain.h"
#include "platform/file_facts_posix.h"
#include "platform/hidden_copy.h"
#include "platform/interrupted.h"

namespace quilvex::platform {

namespace {

// The output's copy and the memo file's copy, with room to spare.
constexpr int MaxHiddenCopies = 4;
constexpr char NamePattern[] = ".Quilvex-XXXXXX";
constexpr size_t SuffixAt = sizeof NamePattern - 7;

struct Slot {
  volatile sig_atomic_t listed = 0;
  int directory = -1;
  int fd = -1;
  char name[sizeof NamePattern] = {};
  FileIdentity identity;
};

struct HiddenCopies {
  Slot slot[MaxHiddenCopies];
  int listedCount = 0;
};
HiddenCopies copies;

// Before an ending signal acts: the copies removed.
void RemoveCopiesOnSignal(SignalMoment moment) {
  if (moment == SignalMoment::Ending) RemoveHiddenCopies();
}

// With the first copy listed: every way out and every ending signal remove the copies.
void RegisterRemoval() {
  SetWayOutStep(WayOutStep::RemoveHiddenCopies, RemoveHiddenCopies);
  RegisterEndingStep(EndingParty::HiddenCopies, RemoveCopiesOnSignal);
}

bool Valid(int copy) { return copy >= 0 && copy < MaxHiddenCopies && copies.slot[copy].listed; }

// Takes a listed slot off the list (signals are held meanwhile): its descriptors closed, the
// step of the ending signals taken off with the last one.
void Unlist(Slot& slot) {
  const EndingSignalsHeld held;
  if (slot.listed) {
    slot.listed = 0;
    if (slot.fd >= 0) ::close(slot.fd);
    if (slot.directory >= 0) ::close(slot.directory);
    slot.fd = -1;
    slot.directory = -1;
    if (--copies.listedCount == 0) UnregisterEndingStep(EndingParty::HiddenCopies);
  }
}

// Unlinks the slot's name where it still holds the file created (async-signal-safe).
void UnlinkIfStillThere(const Slot& slot) {
  struct stat info {};
  if (::fstatat(slot.directory, slot.name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      IdentityOf(info) == slot.identity) {
    ::unlinkat(slot.directory, slot.name, 0);
  }
}

}  // namespace

void FillHiddenSuffix(char* suffix) {
  static constexpr char Letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 20);
    for (unsigned char& b : bytes) {
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<unsigned char>(mix >> 56);
    }
  }
  for (int i = 0; i < 6; ++i) suffix[i] = Letters[bytes[i] % (sizeof Letters - 1)];
}

int CreateHiddenCopy(int directory) {
  int index = 0;
  while (index < MaxHiddenCopies && copies.slot[index].listed) ++index;
  if (index == MaxHiddenCopies) {
    errno = EMFILE;
    return NoHiddenCopy;
  }
  Slot& slot = copies.slot[index];
  const int ownDirectory = ::fcntl(directory, F_DUPFD_CLOEXEC, 3);
  if (ownDirectory < 0) return NoHiddenCopy;
  if (copies.listedCount == 0) RegisterRemoval();
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::memcpy(slot.name, NamePattern, sizeof NamePattern);
    FillHiddenSuffix(slot.name + SuffixAt);
    // The name is listed in the same step as it is created.
    const EndingSignalsHeld held;
    const int fd = RetryInterrupted([&] {
      return ::openat(ownDirectory, slot.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    });
    error = fd < 0 ? errno : 0;
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) != 0) {
      error = errno;
      ::unlinkat(ownDirectory, slot.name, 0);
      ::close(fd);
    } else if (fd >= 0) {
      slot.directory = ownDirectory;
      slot.fd = fd;
      slot.identity = IdentityOf(info);
      slot.listed = 1;
      ++copies.listedCount;
    }
  }
  if (error == 0) return index;
  ::close(ownDirectory);
  if (copies.listedCount == 0) UnregisterEndingStep(EndingParty::HiddenCopies);
  errno = error;
  return NoHiddenCopy;
}

int HiddenCopyDescriptor(int copy) { return Valid(copy) ? copies.slot[copy].fd : -1; }

int HiddenCopyDirectory(int copy) { return Valid(copy) ? copies.slot[copy].directory : -1; }

const char* HiddenCopyName(int copy) { return Valid(copy) ? copies.slot[copy].name : ""; }

FileIdentity HiddenCopyIdentity(int copy) {
  return Valid(copy) ? copies.slot[copy].identity : FileIdentity{};
}

int CloseHiddenCopy(int copy) {
  if (!Valid(copy) || copies.slot[copy].fd < 0) return 0;
  const int fd = copies.slot[copy].fd;
  copies.slot[copy].fd = -1;
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

void ForgetHiddenCopy(int copy) {
  if (Valid(copy)) Unlist(copies.slot[copy]);
}

void RemoveHiddenCopy(int copy) {
  if (!Valid(copy)) return;
  UnlinkIfStillThere(copies.slot[copy]);
  Unlist(copies.slot[copy]);
}

void ListForRemoval(int directory, const char* name, FileIdentity identity) {
  int index = 0;
  while (index < MaxHiddenCopies && copies.slot[index].listed) ++index;
  if (index == MaxHiddenCopies || std::strlen(name) >= sizeof copies.slot[index].name) return;
  Slot& slot = copies.slot[index];
  const int ownDirectory = directory == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                                 : ::fcntl(directory, F_DUPFD_CLOEXEC, 3);
  if (ownDirectory < 0) return;
  if (copies.listedCount == 0) RegisterRemoval();
  const EndingSignalsHeld held;
  std::memcpy(slot.name, name, std::strlen(name) + 1);
  slot.directory = ownDirectory;
  slot.fd = -1;
  slot.identity = identity;
  slot.listed = 1;
  ++copies.listedCount;
}

void RemoveHiddenCopies() {
  for (Slot& slot : copies.slot) {
    if (!slot.listed) continue;
    UnlinkIfStillThere(slot);
    slot.listed = 0;  // the descriptors stay: the process is on its way out
  }
}

}  // namespace quilvex::platform
