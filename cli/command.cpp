/*
 * Runs one invocation from the argument list to an exit status. run parses the command line,
 * extends the file list from --files-from and builds one printer from the output options. It then
 * hands off to record listing or to folder comparison, or runs its own show-or-compare loop over
 * open_file_report results. Trouble with files goes to standard error, prefixed with the program
 * name, and results go to standard output in one write. run_command wraps run so that a failed
 * write to standard output turns any status into trouble.
 */
#include "cli/command.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "cli/arguments.h"
#include "cli/folders.h"
#include "comparison/model.h"
#include "printers/printer.h"

namespace twinlens::cli {
namespace {

void say(const CommandStreams& streams, const std::string& message) {
  streams.err.write(std::string(kProgramName) + ": " + message + "\n");
}

bool wants_colour(const Arguments& arguments, const CommandStreams& streams) {
  // The tests run in this order. A format that cannot show colour, or never, wins over everything,
  // and always wins over NO_COLOR and the terminal test. NO_COLOR counts only when it is
  // non-empty, so an empty NO_COLOR still allows colour on a terminal.
  if (!shows_colour(arguments.format) || arguments.colour == ColourChoice::Never) return false;
  if (arguments.colour == ColourChoice::Always) return true;
  const auto no_colour = streams.environment("NO_COLOR");
  if (no_colour && !no_colour->empty()) return false;
  return streams.out.colour_terminal();
}

// --files-from: the paths in `list`, one a line (a CR before the line break
// is no part of the path; empty lines name nothing). False with the reason
// when the list cannot be read.
bool read_file_list(const std::string& list, std::vector<std::string>& files,
                    std::string& trouble) {
  std::ifstream named;
  if (list != "-") {
    // Binary mode keeps any CR, so the loop strips it the same way on every platform.
    named.open(std::filesystem::u8path(list), std::ios::binary);
    if (!named) {
      trouble = list + ": cannot be read";
      return false;
    }
  }
  std::istream& in = list == "-" ? std::cin : named;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) files.push_back(line);
  }
  // Reaching the end of the input sets only eof and fail, so bad alone tells a read error from a
  // finished list.
  if (in.bad()) {
    trouble = (list == "-" ? std::string("standard input") : list) + ": read failed";
    return false;
  }
  return true;
}

// Everything but the check that standard output took what it was given.
int run(const std::vector<std::string>& given, const CommandStreams& streams) {
  const CommandLine command_line = parse_command_line(given);
  if (command_line.action == CommandLine::Action::Print) {
    streams.out.write(command_line.text);
    return 0;
  }
  if (command_line.action == CommandLine::Action::Refuse) {
    say(streams, command_line.text + " (try --help)");
    return static_cast<int>(Status::Trouble);
  }
  // This is a copy because read_file_list appends the listed paths after the FILE arguments.
  Arguments arguments = command_line.arguments;
  const Options& options = arguments.comparison;
  if (!arguments.files_from.empty()) {
    std::string trouble;
    if (!read_file_list(arguments.files_from, arguments.files, trouble)) {
      say(streams, trouble);
      return static_cast<int>(Status::Trouble);
    }
  }

  OutputOptions output;
  output.format = arguments.format;
  output.colour = wants_colour(arguments, streams);
  output.only_differences = arguments.only_differences;
  output.brief = arguments.brief;
  output.records = arguments.records;
  output.comparison = options;
  const std::unique_ptr<Printer> printer = make_printer(output);
  if (arguments.records) return show_records(arguments.files, output, *printer, streams);
  if (arguments.folders) {
    return compare_folders({arguments.files[0], arguments.files[1]}, output, *printer, streams);
  }

  std::vector<Result> results;
  if (arguments.show) {
    for (const std::string& file : arguments.files) {
      OpenFile open = open_file_report(file);
      // A file that could not be opened still yields a result, built from its report alone.
      results.push_back(open.reader ? show_file(std::move(open.report), *open.reader, options)
                                    : show_file(std::move(open.report), options));
    }
  } else {
    OpenFile one = open_file_report(arguments.files[0]);
    OpenFile two = open_file_report(arguments.files[1]);
    // Comparing bytes needs both readers; if either file failed to open, only the two reports are
    // compared.
    if (one.reader && two.reader) {
      results.push_back(compare_files(std::move(one.report), *one.reader, std::move(two.report),
                                      *two.reader, options));
    } else {
      results.push_back(compare_files(std::move(one.report), std::move(two.report), options));
    }
  }

  int status = 0;
  for (const Result& result : results) {
    for (const FileReport& file : result.files) {
      if (!file.complete()) say(streams, file.path + ": " + file.trouble);
    }
    // Trouble from comparing contents concerns the pair, so it is reported under both paths.
    if (result.contents && !result.contents->trouble.empty()) {
      say(streams,
          result.files[0].path + ", " + result.files[1].path + ": " + result.contents->trouble);
    }
    // The worst status among all results wins: statuses 0 and 2 give 2.
    status = std::max(status, static_cast<int>(result.status()));
  }

  const std::string text = printer->results_text(results);
  if (!text.empty()) streams.out.write(text);
  return status;
}

}  // namespace

// Output that could not be written (a full disk, a closed pipe) is trouble,
// whatever the comparison found: a script must not take a cut-short report
// for a whole one.
int run_command(const std::vector<std::string>& arguments, const CommandStreams& streams) {
  const int status = run(arguments, streams);
  if (const std::optional<std::string>& failure = streams.out.failure()) {
    streams.err.write(std::string(kProgramName) + ": standard output: " + *failure + "\n");
    return 2;
  }
  return status;
}

}  // namespace twinlens::cli
