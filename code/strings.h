// The strings of a file's sections that are not code: runs of 5 or more
// printable characters, in ASCII or UTF-16LE. Compared as sets, they tell
// what text a release added or removed (a version string that changed is
// often the whole story), wherever the text moved.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

inline constexpr std::size_t kMinStringLength = 5;
// A longer run is kept as its first this many characters: a string that
// long is a blob of text, and its start tells it apart.
inline constexpr std::size_t kMaxStringLength = 4096;
// The most strings taken of one file; a file with more has the rest left
// out, and said to be so.
inline constexpr std::size_t kMaxStrings = 4 * 1024 * 1024;

struct StringsReading {
  std::vector<std::string> strings;  // UTF-8, in file order, repeats kept
  std::vector<std::string> notes;
};

StringsReading read_strings(const Image& image);

struct StringChanges;
StringChanges compare_strings(const StringsReading& one, const StringsReading& two);

}  // namespace twinlens
