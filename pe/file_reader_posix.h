// POSIX: a reader of a file that the caller opened itself, for instance
// relative to an open folder with openat.
#pragma once

#include <memory>

#include "pe/file_reader.h"

namespace twinlens {

// Takes the open descriptor `fd` over: a reader when it is a regular file,
// else nullptr with the descriptor closed.
std::unique_ptr<FileReader> reader_of_regular_file(int fd);

}  // namespace twinlens
