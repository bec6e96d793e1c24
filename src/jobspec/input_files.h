// The input file list: wildcard expansion and the opening of every input.
#pragma once

#include <string>
#include <vector>

#include "shell/abort.h"

namespace quilvex {

// The directory prefix of a wildcard element: up to and including its last "/".
[[nodiscard]] std::string DirectoryPrefix(const std::string& element);

// True when an element is a wildcard element (holds "?" or "*").
[[nodiscard]] bool IsWildcardElement(const std::string& element);

struct SourceExpansion {
  ErrorCode error = 0;             // 0, 21 (a wildcard matches nothing) or 23 (a ninth entry)
  std::vector<std::string> names;  // the entry names in table order (names[0] is entry 1)
  std::vector<bool> plain;         // per entry: a plain element, not found by a wildcard
};

// True when a plain element reads standard input: "-", or any other name of the file, pipe or
// terminal that standard input is ("/dev/stdin", "/dev/fd/0"). An empty element never does.
[[nodiscard]] bool NamesStandardInput(const std::string& element);

// Before the current directory is locked: when the source list names standard input and that
// is a pipe, FIFO, socket or terminal, reads it to its end into its copy, so that a run that
// writes it from the same directory (waiting for that lock) is never waited for in turn.
void ReadStandardInputSource();

// Turns a source list into entry names: plain elements as written, wildcard elements through
// the directory search with their directory prefix. Stops at the first error.
[[nodiscard]] SourceExpansion ExpandSourceList(const std::string& source);

// Fills and opens the InputFileTable from parameter 1 (errors 20 to 23, 26); a plain element
// that names standard input opens it (its copy, or the regular file there).
void ReadInputFileList();

}  // namespace quilvex
