// Standard input as a source: which names lead to it, and the copy of a stream there. A regular
// file on descriptor 0 is read as it stands; a pipe, FIFO, socket or terminal, which cannot be
// read twice, is first read to its end into an unnamed file of the current directory, which is
// then the input (InputFile::OpenStandardInput). Once standard input is a source, the console's
// key reads no longer take its bytes: they see the end of input.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/file.h"

namespace quilvex::platform {

// True when the name (after the name lookup, through every link) is the very regular file,
// pipe, FIFO, socket or terminal open as descriptor 0. Another device there (such as
// /dev/null) is not standard input here: it is no input, as any device is.
[[nodiscard]] bool NamesStandardInput(const std::string& name);

// Reads standard input to its end into its copy, once, through `buffer` (nothing is allocated):
// only when it is a pipe, FIFO, socket or terminal and not yet copied. A failed read or write is
// the failure report of that read or write (a full disk: 101); a break key pressed while it waits
// ends the run as at any console operation ("^C", 255). The copy has no name, so nothing of it
// is left whatever way the run ends.
void CopyStandardInput(std::span<uint8_t> buffer, Place where = Place::current());

// True once standard input is a source (copied, or opened as an input).
[[nodiscard]] bool StandardInputTaken();

}  // namespace quilvex::platform
