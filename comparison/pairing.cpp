#include "comparison/pairing.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace twinlens::cli {

std::vector<std::string_view> merged_names(const std::vector<std::string_view>& one,
                                           const std::vector<std::string_view>& two) {
  // Mostly both files have the same rows in the same order: two builds of
  // one source, or one layout's headers.
  if (one == two) return one;
  // Looked up, never searched: a debug directory of thousands of entries is
  // tens of thousands of fields.
  const std::unordered_set<std::string_view> in_one(one.begin(), one.end());
  std::unordered_map<std::string_view, std::vector<std::string_view>> behind;
  std::vector<std::string_view> names;
  std::string_view last;
  for (const std::string_view name : two) {
    if (in_one.count(name) > 0) {
      last = name;
    } else {
      (last.empty() ? names : behind[last]).push_back(name);
    }
  }
  names.reserve(one.size() + two.size());
  for (const std::string_view name : one) {
    names.push_back(name);
    const auto extra = behind.find(name);
    if (extra != behind.end())
      names.insert(names.end(), extra->second.begin(), extra->second.end());
  }
  return names;
}

}  // namespace twinlens::cli
