/*
 * Builds paths by passing UTF-8 arguments through utf8_to_wide, with "\" as separator.
 */
#include "comparison/paths.h"

#include "pe/wide_text.h"

namespace twinlens::cli {

const char kPathSeparator[] = "\\";

std::filesystem::path path_from_argument(const std::string& argument) {
  return std::filesystem::path(utf8_to_wide(argument));
}

}  // namespace twinlens::cli
