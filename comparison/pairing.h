// Rows of two files paired by their names, for the header tables and the
// structures' tables alike.
#pragma once

#include <string_view>
#include <vector>

namespace twinlens::cli {

// The names of two files' rows, each once: file 1's in its order, and each
// of file 2's others behind the last of its rows before it that file 1 has
// too (first where there is none): BaseOfData when one file is PE32 and the
// other PE32+, a debug entry one build has and the other not. A name file 2
// holds twice and file 1 not at all stands twice.
std::vector<std::string_view> merged_names(const std::vector<std::string_view>& one,
                                           const std::vector<std::string_view>& two);

}  // namespace twinlens::cli
