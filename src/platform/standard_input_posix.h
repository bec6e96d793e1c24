// Between standard input's copy (standard_input_posix.cc) and the input handle that opens it
// (input_file_posix.cc). Only these files include it.
#pragma once

namespace quilvex::platform {

// The descriptor that holds standard input's bytes as a file: the copy once it is made, or 0
// when descriptor 0 is a regular file. -1 with errno set otherwise (EBADF: nothing there to
// read as a file).
[[nodiscard]] int StandardInputFileDescriptor();

// Notes that standard input is a source, for StandardInputTaken.
void NoteStandardInputTaken();

}  // namespace quilvex::platform
