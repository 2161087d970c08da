// twinlens-diff's folder mode: two trees walked side by side, their files
// paired by their paths inside the folders, each pair compared as the
// two-file mode compares two files, and what is in one folder only, what is
// no PE file and what cannot be read counted; the entries printed in the
// order of their paths, byte by byte, then a summary.
//
// Links: a symbolic link is followed to what it points at, as diff does: a
// link to a file is that file, a link to a folder that folder, walked unless
// it is one of the folders the walk is already inside (a loop, reported as
// trouble). A dangling link is trouble. FIFOs, devices and sockets are told
// apart by their directory entries and never opened: they are skipped.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "cli/streams.h"
#include "printers/printer.h"

namespace twinlens::cli {

// `folders` as given on the command line; `output` as `printer` was made
// with. Returns the exit status: 0 when every pair is the same and nothing is
// in one folder only, 1 when something differs or is in one folder only, 2
// when a file or folder could not be read.
int compare_folders(const std::array<std::string, 2>& folders, const OutputOptions& output,
                    Printer& printer, const CommandStreams& streams);

// --show --records: one record a file for each FILE, and for each folder
// one for every file in it, walked as folder mode walks a folder; in the
// order of the arguments, a folder's files in the order of their paths.
// Returns 0, or 2 when a file or folder could not be read.
int show_records(const std::vector<std::string>& arguments, const OutputOptions& output,
                 Printer& printer, const CommandStreams& streams);

}  // namespace twinlens::cli
