// twinlens-diff's command line: its options, parsed into one plain struct
// and checked for everything the arguments alone can tell. What the files
// hold is the model's business, how it is printed the printers'.
#pragma once

#include <string>
#include <vector>

#include "comparison/model.h"
#include "printers/printer.h"

namespace twinlens::cli {

enum class ColourChoice { Auto, Always, Never };

struct Arguments {
  std::vector<std::string> files;  // FILE1 FILE2, DIR1 DIR2, or the files to --show
  bool show = false;
  bool folders = false;  // two folders to compare, not two files
  bool only_differences = false;
  bool brief = false;      // a line per pair and its verdict
  bool records = false;    // --show: a line per file (JSON Lines or CSV)
  std::string files_from;  // --show: a file of paths, one a line ("-": standard input)
  Format format = Format::Text;
  ColourChoice colour = ColourChoice::Auto;
  // --decode, --sections-by-name, and the rows --ignore and --reproducible
  // leave out of the exit status.
  Options comparison;
};

// What the command line asks for: a run, a text to print at once with
// status 0 (--help, --version), or nothing, refused for a reason.
struct CommandLine {
  enum class Action { Run, Print, Refuse };
  Action action = Action::Run;
  Arguments arguments;  // Run
  std::string text;     // Print: what to print; Refuse: what is wrong, one line
};

// `arguments` without the program name.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

}  // namespace twinlens::cli
