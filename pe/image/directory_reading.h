// What the readers of the directories the loader acts on share: where a
// directory lies in the file, and the names of the flags set in a field.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "pe/image/image.h"
#include "pe/image/little_endian.h"

namespace twinlens {

struct FlagName {
  std::uint32_t bit;
  const char* name;
};

// The names of the bits set in `flags`, lowest first; hex for a bit `names`
// does not name.
template <std::size_t N>
inline std::vector<std::string> flag_names(std::uint32_t flags, const FlagName (&names)[N]) {
  std::vector<std::string> out;
  for (int i = 0; i < 32; ++i) {
    const std::uint32_t bit = std::uint32_t{1} << i;
    if ((flags & bit) == 0) continue;
    const auto named = std::find_if(std::begin(names), std::end(names),
                                    [bit](const FlagName& f) { return f.bit == bit; });
    out.push_back(named != std::end(names) ? std::string(named->name) : hex_text(bit));
  }
  return out;
}

// Where a directory's RVA lies in the file, or a note that it lies nowhere.
std::optional<FileSpan> directory_span(const Image& image, const DirectoryEntry& entry,
                                       const char* what, std::vector<std::string>& notes);

}  // namespace twinlens
