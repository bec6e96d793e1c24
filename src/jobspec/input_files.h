// The input file list: "+" splitting, wildcard expansion and the opening of every input.
#pragma once

#include <string>
#include <vector>

namespace quilvex {

// Splits a source list at "+" into its elements (a "+" at the very end adds none).
std::vector<std::string> SplitSourceList(const std::string& source);

// The directory prefix of a wildcard element: up to and including its last "/".
std::string DirectoryPrefix(const std::string& element);

// Fills and opens the InputFileTable from parameter 1 (errors 20 to 23, 26).
void ReadInputFileList();

}  // namespace quilvex
