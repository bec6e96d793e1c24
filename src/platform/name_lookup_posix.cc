// Name lookup without regard to the case of a to z: a name that exists as written is used as
// it is; otherwise each part of the path that does not exist as written is matched in its
// directory, the first match in byte order winning. No match leaves the name as written.
#include <dirent.h>
#include <sys/stat.h>

#include <optional>
#include <vector>

#include "platform/letter_case.h"
#include "platform/name_lookup.h"

namespace quilvex::platform {

namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

bool EqualIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || FoldAsciiLetter(a[i]) != FoldAsciiLetter(b[i])) return false;
  }
  return b[i] == '\0';
}

// The entry of `directory` equal to `part` ignoring case, the least in byte order.
std::optional<std::string> MatchInDirectory(const std::string& directory, const std::string& part) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* entry = readdir(dir)) {
    if (!EqualIgnoringCase(part, entry->d_name)) continue;
    std::string candidate = entry->d_name;
    if (!best || candidate < *best) best = candidate;
  }
  closedir(dir);
  return best;
}

}  // namespace

std::string ResolveFileName(const std::string& name) {
  if (name.empty() || Exists(name)) return name;

  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    parts.push_back(
        name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }

  // `resolved` is the path so far; it ends in "/" after the first part unless it is empty.
  std::string resolved;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string directory = resolved;
    if (!part.empty() && part != "." && part != ".." && !Exists(resolved + part)) {
      std::optional<std::string> match = MatchInDirectory(directory, part);
      // A last part that matches nothing names a new file: it is kept as written, in the
      // directory found (so "DATA/new.txt" is created in "data/").
      if (!match) return i + 1 == parts.size() ? resolved + part : name;
      resolved += *match;
    } else {
      resolved += part;
    }
    if (i + 1 < parts.size()) resolved += '/';
  }
  return resolved;
}

}  // namespace quilvex::platform
