// twinlens-diff's command line, from arguments to exit status. The entry
// point only converts the arguments to UTF-8 and hands the process's
// streams in; tests hand in their own.
#pragma once

#include <string>
#include <vector>

#include "cli/streams.h"

namespace twinlens::cli {

// `arguments` without the program name: FILE1 FILE2, DIR1 DIR2 or --show
// FILE... with options. Returns the exit status: 0 no differences, 1
// differences (in folder mode also files in one folder only), 2 trouble.
int run_command(const std::vector<std::string>& arguments, const CommandStreams& streams);

}  // namespace twinlens::cli
