#include "cli/command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <map>

#include "cli/folder_tree.h"
#include "cli/folders.h"
#include "cli/formats.h"
#include "cli/model.h"
#include "pe/pe_records.h"
#include "twinlens_version.h"  // configured from app/resources/version.h.in

namespace twinlens::cli {
namespace {

constexpr int kTroubleStatus = static_cast<int>(Status::Trouble);

struct Arguments {
  std::vector<std::string> files;
  bool show = false;
  bool decode = false;
  bool only_differences = false;
  std::vector<std::string> ignore;
  bool reproducible = false;
  bool sections_by_name = false;
  std::string format = "text";
  std::string colour = "auto";
};

const char* const kDescription =
    "Compares the headers of two PE files as Twinlens shows them: the MS-DOS header, the file "
    "header, the optional header, the 16 data directory entries and the section table, every "
    "field as fixed-width upper-case hex. Given two folders, it compares every pair of files "
    "with the same path inside them and lists the PE files that only one folder has. Exit "
    "status: 0 no differences, 1 differences, 2 trouble.";

// After the options: the directory entries' names and what --reproducible
// ignores, as the comparison has them.
std::string footer() {
  std::string directories;
  for (const char* name : kDataDirectoryNames) {
    if (!directories.empty()) directories += ", ";
    directories += name;
  }
  const std::vector<std::string> reproducible = in_row_order(reproducible_ignored_rows());
  std::string ignored;
  for (std::size_t i = 0; i < reproducible.size(); ++i) {
    if (i > 0) ignored += i + 1 == reproducible.size() ? " and " : ", ";
    ignored += reproducible[i];
  }
  return "Row names for --ignore are the header fields (e_lfanew, TimeDateStamp, CheckSum, ...) "
         "and the directory entries: " +
         directories + ".\n--reproducible ignores " + ignored +
         ".\nColour follows --color; with auto, only on a terminal and never when NO_COLOR is "
         "set.";
}

void define(CLI::App& app, Arguments& arguments) {
  // A path like /usr/x.exe is a file on Windows too, never an option.
  app.allow_windows_style_options(false);
  app.description(kDescription);
  app.footer(footer());
  app.set_version_flag("--version", std::string(kProgramName) + " " + TWINLENS_VERSION_TEXT);
  app.add_option("FILE", arguments.files,
                 "FILE1 FILE2 or DIR1 DIR2 to compare, or the files to --show")
      ->type_name("");
  app.add_flag("--show", arguments.show, "Print the rows of each FILE instead of comparing");
  app.add_flag("--decode", arguments.decode,
               "Add what values mean: times, machine, magic, subsystem, flag names");
  app.add_flag("--only-differences", arguments.only_differences,
               "Print only the rows that differ (and are not ignored), and of two folders "
               "only the pairs that differ");
  app.add_option("--ignore", arguments.ignore, "Leave these rows out of the exit status")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("NAME[,NAME...]");
  app.add_flag("--reproducible", arguments.reproducible,
               "Ignore what honest rebuilds of one source differ in");
  app.add_flag("--sections-by-name", arguments.sections_by_name,
               "Pair sections by name instead of by position");
  app.add_option("--format", arguments.format, "Output format (default text)")
      ->check(CLI::IsMember({"text", "json", "csv", "markdown"}).description(""))
      ->type_name("text|json|csv|markdown");
  app.add_option("--color", arguments.colour,
                 "Colour differing rows (default auto); a bare --color means always")
      ->check(CLI::IsMember({"auto", "always", "never"}).description(""))
      ->type_name("=auto|always|never");
}

void say(const CommandStreams& streams, const std::string& message) {
  streams.err.write(std::string(kProgramName) + ": " + message + "\n");
}

// A one-line complaint about the command line, and status 2.
int bad_arguments(const CommandStreams& streams, const std::string& message) {
  say(streams, message + " (try --help)");
  return kTroubleStatus;
}

Format format_named(const std::string& name) {
  static const std::map<std::string, Format> formats = {{"text", Format::Text},
                                                        {"json", Format::Json},
                                                        {"csv", Format::Csv},
                                                        {"markdown", Format::Markdown}};
  return formats.at(name);
}

bool wants_colour(const Arguments& arguments, const CommandStreams& streams) {
  if (arguments.format != "text" || arguments.colour == "never") return false;
  if (arguments.colour == "always") return true;
  const auto no_colour = streams.environment("NO_COLOR");
  if (no_colour && !no_colour->empty()) return false;
  return streams.out.colour_terminal();
}

}  // namespace

namespace {

// Everything but the check that standard output took what it was given.
int run(const std::vector<std::string>& arguments_given, const CommandStreams& streams) {
  CLI::App app{"", kProgramName};
  Arguments arguments;
  define(app, arguments);
  try {
    // CLI11 takes the arguments last first. As in git, --color takes a
    // value only as --color=WHEN: a bare --color means always, and the
    // argument after it stays a file.
    std::vector<std::string> reversed(arguments_given.rbegin(), arguments_given.rend());
    std::replace(reversed.begin(), reversed.end(), std::string("--color"),
                 std::string("--color=always"));
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::string help = app.help();
    if (help.back() != '\n') help += '\n';
    streams.out.write(help);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    streams.out.write(std::string(version.what()) + "\n");
    return 0;
  } catch (const CLI::ParseError& error) {
    std::string message = error.what();
    std::replace(message.begin(), message.end(), '\n', ' ');
    return bad_arguments(streams, message);
  }
  if (arguments.show) {
    if (arguments.files.empty()) return bad_arguments(streams, "--show needs a FILE");
    for (const char* comparing :
         {"--only-differences", "--ignore", "--reproducible", "--sections-by-name"}) {
      if (app.get_option(comparing)->count() > 0) {
        return bad_arguments(streams,
                             std::string(comparing) + " applies to a comparison, not --show");
      }
    }
  } else if (arguments.files.size() != 2) {
    return bad_arguments(streams, "two files or two folders to compare are needed, " +
                                      std::to_string(arguments.files.size()) + " given");
  }
  // Each argument looked at once: two folders, or two files.
  std::array<bool, 2> is_folder{};
  if (!arguments.show) {
    for (std::size_t i = 0; i < 2; ++i) is_folder[i] = names_folder(arguments.files[i]);
    if (is_folder[0] != is_folder[1]) {
      const std::size_t i = is_folder[0] ? 0 : 1;
      return bad_arguments(streams, arguments.files[i] + " is a folder and " +
                                        arguments.files[1 - i] +
                                        " is not: compare two files or two folders");
    }
  }
  const bool folders = is_folder[0] && is_folder[1];

  Options options;
  options.decode = arguments.decode;
  options.sections_by_name = arguments.sections_by_name;
  for (const std::string& name : arguments.ignore) {
    if (ignorable_row_names().count(name) == 0) {
      return bad_arguments(streams, "--ignore: no row is named '" + name + "'");
    }
    options.ignored.insert(name);
  }
  if (arguments.reproducible) {
    options.ignored.insert(reproducible_ignored_rows().begin(), reproducible_ignored_rows().end());
  }

  OutputOptions output;
  output.format = format_named(arguments.format);
  output.colour = wants_colour(arguments, streams);
  output.only_differences = arguments.only_differences;
  output.comparison = options;
  if (folders) return compare_folders({arguments.files[0], arguments.files[1]}, output, streams);

  std::vector<Result> results;
  if (arguments.show) {
    for (const std::string& file : arguments.files) {
      results.push_back(show_file(read_file_report(file), options));
    }
  } else {
    results.push_back(compare_files(read_file_report(arguments.files[0]),
                                    read_file_report(arguments.files[1]), options));
  }

  int status = 0;
  for (const Result& result : results) {
    for (const FileReport& file : result.files) {
      if (!file.complete()) say(streams, file.path + ": " + file.trouble);
    }
    status = std::max(status, static_cast<int>(result.status()));
  }

  // The JSON document records every file's outcome; the other formats print
  // only what could be read, and the trouble goes to stderr alone.
  if (output.format != Format::Json) {
    results.erase(std::remove_if(results.begin(), results.end(),
                                 [](const Result& result) { return result.trouble(); }),
                  results.end());
  }
  if (!results.empty() || output.format == Format::Json) {
    streams.out.write(format_results(results, output));
  }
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
