// Directory search for wildcard elements: "*" and "?" in the last part of the path, matched
// without regard to case; only regular files (and links to them) are found; names beginning
// with "." match only a pattern whose name part begins with "."; results in byte order.
#pragma once

#include <string>
#include <vector>

namespace quilvex::platform {

// The file names (without the directory part) that match the pattern, sorted in byte order.
// An invalid directory part or no match gives an empty list.
[[nodiscard]] std::vector<std::string> FindFiles(const std::string& pattern);

// Shell-style matching of one name part against a pattern of "*" and "?", ignoring the case
// of a to z, with the leading-dot rule.
[[nodiscard]] bool WildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace quilvex::platform
