// One run per directory at a time: the run's temporary files have fixed names in the current
// directory, so two runs there would share them. A run locks its current directory before it
// creates any of them and holds the lock until the process ends (the kernel drops it on every
// way out, so no stale lock is ever left). Runs in other directories never wait.
#pragma once

#include "platform/file.h"

namespace quilvex::platform {

// Takes the exclusive lock on the current directory, waiting while another run holds it. A
// break key pressed meanwhile is acted on by the console (the run ends with "^C", 255). On a
// file system that has no such locks the run goes on without one; a directory that cannot be
// opened for the lock (one this user may write but not read, mode 0300, say) ends the run with
// the failure report (5).
void LockCurrentDirectory(Place where = Place::current());

}  // namespace quilvex::platform
