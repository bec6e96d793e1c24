// The directory search for wildcard elements: the directory part runs up to and including the
// last "/", the wildcards are in the name part only. Only regular files and links to them are
// found, and the names come back sorted in byte order so every run sees the same file order.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/directory_search.h"
#include "platform/letter_case.h"
#include "platform/name_lookup.h"

namespace quilvex::platform {

namespace {}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
  // Greedy matching with one backtrack point: the last "*" seen.
  size_t p = 0, n = 0;
  size_t starPattern = std::string::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldAsciiLetter(pattern[p]) == FoldAsciiLetter(name[n]))) {
      ++p;
      ++n;
    } else if (starPattern != std::string::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> FindFiles(const std::string& pattern) {
  size_t slash = pattern.find_last_of('/');
  std::string directoryPart = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  std::string namePart = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::string directory = directoryPart.empty() ? "." : ResolveFileName(directoryPart);
  if (!directory.empty() && directory.back() != '/') directory += '/';

  std::vector<std::string> found;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    std::string entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (!WildcardMatch(namePart, entryName)) continue;
    struct stat info {};
    if (stat((directory + entryName).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    found.push_back(entryName);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace quilvex::platform
