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
};

// Turns a source list into entry names: plain elements as written, wildcard elements through
// the directory search with their directory prefix. Stops at the first error.
[[nodiscard]] SourceExpansion ExpandSourceList(const std::string& source);

// Fills and opens the InputFileTable from parameter 1 (errors 20 to 23, 26).
void ReadInputFileList();

}  // namespace quilvex
