// Where the sorted records go, as this platform finds it: whether the destination is the
// program's own standard output, and the directory entry of an existing destination, found once
// at the start through every link and replaced at the end by one rename relative to its
// directory, so that nothing planted under the name in the meantime is followed.
#pragma once

#include <source_location>
#include <string>

#include "platform/file.h"

namespace quilvex::platform {

// True when the name (after the name lookup, through every link) is the program's own standard
// output: the very regular file, pipe, socket or terminal open as descriptor 1. Another device
// (such as /dev/null) is not standard output here, even when descriptor 1 is that device: it is
// written directly as any device is.
[[nodiscard]] bool NamesStandardOutput(const std::string& name);

// True when a new file of that name would be an entry of /dev or of /proc: no such entry is
// ever created (the file systems mounted below /dev, such as /dev/shm, are not /dev).
[[nodiscard]] bool NameInSystemDirectory(const std::string& name);

// The directory entry of an existing regular destination, held from the start to the end of
// the run: its directory stays open, and so does the file found there, so that its identity
// cannot pass to another file while the run protects it.
class DestinationEntry {
 public:
  DestinationEntry() = default;
  ~DestinationEntry();
  DestinationEntry(DestinationEntry&&) = delete;
  DestinationEntry& operator=(DestinationEntry&&) = delete;

  // Finds the entry of the destination `name` (as opened, of `identity`): every link is
  // followed, a chain, a /proc/self/fd/N or /dev/fd/N link, a link into another file system, to
  // the entry that holds the file itself. A destination that no entry holds (a deleted file, a
  // file outside the root, a name swapped meanwhile) or whose entry lies in /dev or /proc ends
  // the run with the failure report: nothing has been replaced.
  void Find(const std::string& name, FileIdentity identity,
            std::source_location where = std::source_location::current());

  // Puts the finished temporary output in place of the entry without ever erasing the
  // destination first: the temporary gets the destination's permission bits, is synced and
  // renamed over the entry in one step, whatever the entry holds by then (a link planted there
  // is replaced, never followed). Across file systems the output is copied to a hidden file
  // ".Quilvex-XXXXXX" beside the entry, which replaces it; a terminating signal during the copy
  // removes that file. The temporary is used only while its name still holds the file of
  // `temporaryIdentity`. Any failure leaves the destination as it was and ends the run with the
  // failure report.
  void Replace(const std::string& temporary, FileIdentity temporaryIdentity,
               std::source_location where = std::source_location::current());

  // Replace for the first file of a pair: the old destination is not gone with the step that
  // puts the new one in place, but stays under another name until SettleReplacement (the pair
  // is in place) or PutOldBack (it is not). The two swap names in one step (an exchange); where
  // the file system refuses that, the old file gets a second, hidden name first and the new one
  // is renamed over the entry. The ending signals are held (HoldEndingSignals) from right before
  // that step on; the caller lets them go once the pair is in place.
  void ReplaceKeepingOld(const std::string& temporary, FileIdentity temporaryIdentity,
                         std::source_location where = std::source_location::current());

  // After ReplaceKeepingOld, on a way out before the pair is in place: the old destination goes
  // back under its entry in one step, and the temporary holds the sorted output again (a copy
  // across file systems is removed). Nothing is reported; nothing happens when nothing is kept.
  void PutOldBack();

  // After ReplaceKeepingOld, once the pair is in place: the old destination is removed (where
  // its name still holds it), and so is the temporary after a copy across file systems. A
  // failure ends the run with the failure report; the new file stays in place (and the way out
  // tries once more to remove an old file it could not).
  void SettleReplacement(std::source_location where = std::source_location::current());

 private:
  // How the old destination is kept after ReplaceKeepingOld.
  enum class Kept { Nothing, Exchanged, Linked };
  // Which of the two replacements is made: Replace or ReplaceKeepingOld.
  enum class Replacement { Plain, KeepingOld };

  void ReplaceEntry(const std::string& temporary, FileIdentity temporaryIdentity,
                    Replacement replacement, std::source_location where);
  // Puts the file `name` of `from` (the temporary, or the copy across file systems) in place
  // of the entry, keeping the old one; 0 or errno (nothing changed then).
  int PutInPlaceKeepingOld(int from, const char* name);

  int directory_ = -1;  // the entry's directory (O_PATH)
  int file_ = -1;       // the destination as found (O_PATH): its mode, its identity kept
  std::string entry_;   // the entry's name in that directory

  Kept kept_ = Kept::Nothing;
  int keptDirectory_ = -1;     // where the old destination is kept: the temporary's directory
  std::string keptName_;       // (AT_FDCWD) or the entry's; and its name there
  FileIdentity keptIdentity_;  // the old destination, as kept
  std::string temporary_;      // the temporary output of the replacement
  FileIdentity temporaryIdentity_;
  int acrossCopy_ = -1;  // the hidden copy across file systems (a HiddenCopy), or -1
};

}  // namespace quilvex::platform
