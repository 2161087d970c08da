/*
 * Builds paths from argument bytes unchanged, with "/" as separator.
 */
#include "comparison/paths.h"

namespace twinlens::cli {

const char kPathSeparator[] = "/";

std::filesystem::path path_from_argument(const std::string& argument) {
  return std::filesystem::path(argument);
}

}  // namespace twinlens::cli
