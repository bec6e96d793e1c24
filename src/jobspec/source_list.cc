// The source list: turning its elements into input file names, with
// wildcard elements expanded through the directory search, and telling the elements that name
// standard input. Nothing is opened here.
#include <string>
#include <vector>

#include "jobspec/input_files.h"
#include "jobspec/plus_list.h"
#include "platform/directory_search.h"
#include "platform/standard_input.h"
#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

std::string DirectoryPrefix(const std::string& element) {
  const auto slash = element.rfind('/');
  return slash == std::string::npos ? std::string() : element.substr(0, slash + 1);
}

bool IsWildcardElement(const std::string& element) {
  return element.find_first_of("?*") != std::string::npos;
}

bool NamesStandardInput(const std::string& element) {
  if (element == StandardInputName) return true;
  return !element.empty() && !IsWildcardElement(element) && platform::NamesStandardInput(element);
}

SourceExpansion ExpandSourceList(const std::string& source) {
  SourceExpansion result;
  // The limit counts every entry, plain or found, as it is added.
  auto add = [&result](const std::string& name) {
    if (result.names.size() >= static_cast<size_t>(MaxInputFiles)) {
      result.error = ErrTooManyInputFiles;
      return false;
    }
    result.names.push_back(name);
    return true;
  };
  for (const std::string& element : SplitAtPlus(source)) {
    if (!IsWildcardElement(element)) {
      if (!add(element)) return result;
      result.plain.push_back(true);
      continue;
    }
    const std::vector<std::string> found = platform::FindFiles(element);
    if (found.empty()) {
      result.error = ErrNoFilesForFilespec;
      return result;
    }
    const std::string prefix = DirectoryPrefix(element);
    for (const std::string& name : found) {
      if (!add(prefix + name)) return result;
      result.plain.push_back(false);
    }
  }
  return result;
}

}  // namespace quilvex
