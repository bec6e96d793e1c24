// A step of the way out: a routine without arguments that the exit chain, the end when the
// reader has gone or the sort's own code runs on its way.
#pragma once

namespace quilvex::platform {

using ExitProc = void (*)();

}  // namespace quilvex::platform
