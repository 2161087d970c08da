// Paths as the command line gives them and as results print them.
//
// Texts are UTF-8 inside the program: on Windows a path goes back to the
// wide file API, on POSIX it is the bytes as they came.
#pragma once

#include <filesystem>
#include <string>

namespace twinlens::cli {

std::filesystem::path path_from_argument(const std::string& argument);

// The folder-path separator: "/" on POSIX, "\" on Windows.
extern const char kPathSeparator[];

}  // namespace twinlens::cli
