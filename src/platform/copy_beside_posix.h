// A file's hidden copy made beside the name it is to go under: the one way the destination's
// copy across file systems and the memo file's copy are made before they are renamed in place.
#pragma once

#include <sys/types.h>

#include "platform/byte_copy_posix.h"
#include "platform/hidden_copy.h"

namespace quilvex::platform {

// Moves every byte of `in`, from its start, onto `out`: how the caller's bytes travel.
using ByteCopy = CopyOutcome (*)(int in, int out);

// A hidden copy made, or NoHiddenCopy with the failure (its errno and which side it was on).
struct CopyMadeBeside {
  int copy = NoHiddenCopy;
  CopyOutcome failure;
};

// Creates a new hidden copy in the open directory `directory` (exclusively, listed, mode 0600),
// narrowed to `hiddenBits` while hidden where they grant less than 0600, copies every byte of
// the open file `in` onto it with `copyBytes` and flushes it to the disk (FlushToDisk); the
// copy stays open. A failure removes the copy; a failed flush is the write's.
[[nodiscard]] CopyMadeBeside MakeCopyBeside(int in, int directory, mode_t hiddenBits,
                                            ByteCopy copyBytes);

}  // namespace quilvex::platform
