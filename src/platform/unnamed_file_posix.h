// Unnamed files of the run's own in the current directory: no other process can reach them by
// a name, and they are gone with their last descriptor, however the run ends.
#pragma once

namespace quilvex::platform {

// Creates an unnamed file in the current directory for reading and writing (close-on-exec):
// O_TMPFILE, or, where the file system has no unnamed files, a hidden name created exclusively
// with mode 0600 and removed at once, with the ending signals held off in between so that no
// signal can leave the name behind. Returns the descriptor, or -1 with errno set.
[[nodiscard]] int CreateUnnamedFileHere();

}  // namespace quilvex::platform
