// Hidden copies: the files ".Quilvex-XXXXXX" the run makes beside a file it is about to replace
// (the output's copy across file systems, the copy of a dBASE memo file). A copy is on the list
// from the very step that creates it until it is put in place or removed, and every way out
// removes what is still listed: the exit chain, and each signal that ends the program, which
// first removes the copies and then acts as it did before. The same signals can be held over
// the few calls that put a pair of files in place (HoldEndingSignals, ending_signals.h), so
// that none of them falls between the two.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace quilvex::platform {

inline constexpr int NoHiddenCopy = -1;

// Creates a new hidden copy ".Quilvex-XXXXXX" in the open directory `directory` (exclusively,
// never through a link, mode 0600, open for writing) and lists it in the same step: a signal
// finds either no copy or a listed one. Returns the copy's number, or NoHiddenCopy with errno
// set. The list keeps a descriptor of its own for the directory.
[[nodiscard]] int CreateHiddenCopy(int directory);

// The copy's open descriptor (-1 once closed), its directory, its name there and its identity.
[[nodiscard]] int HiddenCopyDescriptor(int copy);
[[nodiscard]] int HiddenCopyDirectory(int copy);
[[nodiscard]] const char* HiddenCopyName(int copy);
[[nodiscard]] FileIdentity HiddenCopyIdentity(int copy);

// Closes the copy's descriptor (the copy stays listed); 0 or the errno of the close.
[[nodiscard]] int CloseHiddenCopy(int copy);

// The copy has gone in place under another name (or another file stands under its name now):
// it leaves the list, nothing is removed.
void ForgetHiddenCopy(int copy);

// Removes the copy where its name still holds that very file, and takes it off the list.
void RemoveHiddenCopy(int copy);

// Lists the existing file `name` of `directory` (AT_FDCWD: the current directory) for removal
// by the way out, as a copy is, where its name still holds the file of `identity` then: the old
// file a replacement kept, when its removal failed once.
void ListForRemoval(int directory, const char* name, FileIdentity identity);

// Removes every listed copy (each where its name still holds it). Every way out calls it; it
// may run in a signal handler.
void RemoveHiddenCopies();

// Six letters or digits for a hidden file name, written at `suffix`.
void FillHiddenSuffix(char* suffix);

}  // namespace quilvex::platform
