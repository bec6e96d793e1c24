// The write-behind thread: one thread of the program's own that writes a file's full write
// buffers out while the program's thread goes on filling the next one, so that the kernel's
// part of the writes runs beside the program's own work. The bytes go out in their order, each
// write the one the file layer would have made itself; a failure is kept, and the program's
// thread reports it, from the place of the write it ended, before that file is used for anything
// else (File::EndWriteBehind, and every other call of the file layer on it), and the sort does
// so before any way out. A file uses it only while File::BeginWriteBehind is on.
#pragma once

namespace quilvex::platform {

// Takes the thread's buffers (a few of the file layer's size) and starts it; false, with nothing
// taken, when either cannot be had.
[[nodiscard]] bool StartWriteBehind();

// Ends the thread once what it was handed is written, and frees its buffers. Safe without it.
void EndWriteBehind();

}  // namespace quilvex::platform
