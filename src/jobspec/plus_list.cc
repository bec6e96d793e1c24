// Lists joined with "+": one element after another, up to each "+".
#include "jobspec/plus_list.h"

namespace quilvex {

std::vector<std::string> SplitAtPlus(const std::string& list) {
  std::vector<std::string> elements;
  std::string remaining = list;
  do {
    const auto plus = remaining.find('+');
    if (plus == std::string::npos) {
      elements.push_back(remaining);
      remaining.clear();
    } else {
      elements.push_back(remaining.substr(0, plus));
      remaining.erase(0, plus + 1);
    }
  } while (!remaining.empty());
  return elements;
}

}  // namespace quilvex
