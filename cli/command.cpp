#include "cli/command.h"

#include <algorithm>
#include <memory>
#include <string>

#include "cli/arguments.h"
#include "cli/folders.h"
#include "cli/model.h"
#include "cli/printer.h"

namespace twinlens::cli {
namespace {

void say(const CommandStreams& streams, const std::string& message) {
  streams.err.write(std::string(kProgramName) + ": " + message + "\n");
}

bool wants_colour(const Arguments& arguments, const CommandStreams& streams) {
  if (!shows_colour(arguments.format) || arguments.colour == ColourChoice::Never) return false;
  if (arguments.colour == ColourChoice::Always) return true;
  const auto no_colour = streams.environment("NO_COLOR");
  if (no_colour && !no_colour->empty()) return false;
  return streams.out.colour_terminal();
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
  const Arguments& arguments = command_line.arguments;
  const Options& options = arguments.comparison;

  OutputOptions output;
  output.format = arguments.format;
  output.colour = wants_colour(arguments, streams);
  output.only_differences = arguments.only_differences;
  output.brief = arguments.brief;
  output.comparison = options;
  const std::unique_ptr<Printer> printer = make_printer(output);
  if (arguments.folders) {
    return compare_folders({arguments.files[0], arguments.files[1]}, output, *printer, streams);
  }

  std::vector<Result> results;
  if (arguments.show) {
    for (const std::string& file : arguments.files) {
      OpenFile open = open_file_report(file);
      results.push_back(open.reader ? show_file(std::move(open.report), *open.reader, options)
                                    : show_file(std::move(open.report), options));
    }
  } else {
    OpenFile one = open_file_report(arguments.files[0]);
    OpenFile two = open_file_report(arguments.files[1]);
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
    if (result.contents && !result.contents->trouble.empty()) {
      say(streams,
          result.files[0].path + ", " + result.files[1].path + ": " + result.contents->trouble);
    }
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
