/*
 * Turns the argument list into a CommandLine. define binds every option to a Given, CLI11 parses
 * into it, and parse_command_line then checks the option combinations that the arguments alone can
 * rule out before copying them into Arguments. Help and version become a Print action, and any
 * parse or combination problem becomes a Refuse with a one-line reason, so the caller never sees
 * an exception. The kFormats and kColours tables give CLI11 its accepted values and also map each
 * name to its enum. The file system is touched only through names_folder, once per argument.
 */
#include "cli/arguments.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>

#include "cli/folder_tree.h"
#include "cli/streams.h"
#include "pe/pe_records.h"
#include "twinlens_version.h"  // configured from app/resources/version.h.in

namespace twinlens::cli {
namespace {

// The options as CLI11 gives them, before they are checked.
struct Given {
  std::vector<std::string> files;
  bool show = false;
  bool decode = false;
  bool only_differences = false;
  std::vector<std::string> ignore;
  bool reproducible = false;
  bool sections_by_name = false;
  bool headers_only = false;
  bool brief = false;
  bool records = false;
  std::string files_from;
  // This default stands even when --format was not given, which is why parse_command_line asks
  // CLI11 whether the option was counted.
  std::string format = "text";
  std::string colour = "auto";
};

// The values --format and --color take, in the order --help lists them.
template <class Value>
using Named = std::vector<std::pair<std::string, Value>>;
// The order matters only for --help; lookups go by name.
const Named<Format> kFormats = {{"text", Format::Text},
                                {"json", Format::Json},
                                {"csv", Format::Csv},
                                {"markdown", Format::Markdown},
                                {"jsonl", Format::JsonLines}};
const Named<ColourChoice> kColours = {
    {"auto", ColourChoice::Auto}, {"always", ColourChoice::Always}, {"never", ColourChoice::Never}};

template <class Value>
std::vector<std::string> names_of(const Named<Value>& values) {
  std::vector<std::string> names;
  for (const auto& value : values) names.push_back(value.first);
  return names;
}

template <class Value>
std::string names_text(const Named<Value>& values) {
  std::string text;
  // Joins the names with bars: kFormats gives "text|json|csv|markdown|jsonl", which --help shows
  // as the option's value type.
  for (const std::string& name : names_of(values)) text += (text.empty() ? "" : "|") + name;
  return text;
}

// A value CLI11 has already checked to be one of `values`.
template <class Value>
Value value_named(const Named<Value>& values, const std::string& name) {
  // A linear search; the tables hold five and three entries.
  return std::find_if(values.begin(), values.end(),
                      [&name](const auto& value) { return value.first == name; })
      ->second;
}

const char* const kDescription =
    "Compares two PE files: their headers as Twinlens shows them (the MS-DOS header, the file "
    "header, the optional header, the data directory entries and the section table, every "
    "field as fixed-width upper-case hex), and every byte of both, region by region, saying "
    "where they differ and in what. Given two folders, it compares every pair of files with "
    "the same path inside them and lists the PE files that only one folder has. Exit status: "
    "0 no differences, 1 differences, 2 trouble.";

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
    // The separators make an English list. With three names, i=1 adds ", " and i=2, the last, adds
    // " and ", giving "a, b and c"; a single name gets no separator.
    if (i > 0) ignored += i + 1 == reproducible.size() ? " and " : ", ";
    ignored += reproducible[i];
  }
  return "Row names for --ignore are the header fields (e_lfanew, TimeDateStamp, CheckSum, ...) "
         "and the directory entries: " +
         directories + ".\n--reproducible ignores " + ignored +
         ".\nColour follows --color; with auto, only on a terminal and never when NO_COLOR is "
         "set.";
}

// Binds each option to a field of given, and CLI11 writes into those fields during parse, so given
// must outlive the call to app.parse.
void define(CLI::App& app, Given& given) {
  // A path like /usr/x.exe is a file on Windows too, never an option.
  app.allow_windows_style_options(false);
  app.description(kDescription);
  // Made only when --help asks for it.
  app.footer(std::function<std::string()>(footer));
  app.set_version_flag("--version", std::string(kProgramName) + " " + TWINLENS_VERSION_TEXT);
  // The empty type name keeps --help from printing a value type after FILE.
  app.add_option("FILE", given.files, "FILE1 FILE2 or DIR1 DIR2 to compare, or the files to --show")
      ->type_name("");
  app.add_flag("--show", given.show, "Print the rows of each FILE instead of comparing");
  app.add_flag("--records", given.records,
               "With --show: one line per file of the features collections are queried by "
               "(JSON Lines, or CSV with --format=csv); a FILE may be a folder, walked as folder "
               "mode walks one");
  app.add_option("--files-from", given.files_from,
                 "With --show: also show the files named in FILE, one path per line (- for "
                 "standard input)")
      ->type_name("FILE");
  app.add_flag("--decode", given.decode,
               "Add what values mean: times, machine, magic, subsystem, flag names");
  app.add_flag("--only-differences", given.only_differences,
               "Print only the rows and regions that differ (and are not ignored), and of two "
               "folders only the pairs that differ");
  // The comma delimiter splits --ignore A,B into two names, and TakeAll keeps every repeated
  // --ignore. allow_extra_args(false) stops the option from taking the next bare argument, which
  // stays a FILE.
  app.add_option("--ignore", given.ignore, "Leave these rows out of the exit status")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("NAME[,NAME...]");
  app.add_flag("--reproducible", given.reproducible,
               "Ignore what honest rebuilds of one source differ in");
  app.add_flag("--sections-by-name", given.sections_by_name,
               "Pair sections by name instead of by position");
  app.add_flag("--headers-only", given.headers_only,
               "Compare the header rows alone, not every byte of the files");
  app.add_flag("--brief", given.brief,
               "Print one line per pair of files, its path and verdict (identical, "
               "equivalent, different), as diff -q does");
  app.add_option("--format", given.format, "Output format (default text)")
      ->check(CLI::IsMember(names_of(kFormats)).description(""))
      ->type_name(names_text(kFormats));
  app.add_option("--color", given.colour,
                 "Colour differing rows (default auto); a bare --color means always")
      ->check(CLI::IsMember(names_of(kColours)).description(""))
      ->type_name("=" + names_text(kColours));
}

CommandLine refused(const std::string& reason) {
  CommandLine command_line;
  command_line.action = CommandLine::Action::Refuse;
  command_line.text = reason;
  return command_line;
}

CommandLine printed(std::string text) {
  CommandLine command_line;
  command_line.action = CommandLine::Action::Print;
  command_line.text = std::move(text);
  return command_line;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CLI::App app{"", kProgramName};
  Given given;
  define(app, given);
  try {
    // CLI11 takes the arguments last first. As in git, --color takes a
    // value only as --color=WHEN: a bare --color means always, and the
    // argument after it stays a file.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    std::replace(reversed.begin(), reversed.end(), std::string("--color"),
                 std::string("--color=always"));
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::string help = app.help();
    if (help.back() != '\n') help += '\n';
    return printed(help);
  } catch (const CLI::CallForVersion& version) {
    return printed(std::string(version.what()) + "\n");
  } catch (const CLI::ParseError& error) {
    std::string message = error.what();
    // The text of a Refuse is one line, so CLI11's multi-line messages are flattened with spaces.
    std::replace(message.begin(), message.end(), '\n', ' ');
    return refused(message);
  }
  // The count tells an explicit --format=text from the default, which given.format alone cannot.
  const bool format_given = app.get_option("--format")->count() > 0;
  // --format=jsonl implies --records, so the checks below apply to it too.
  if (given.format == "jsonl") given.records = true;
  if (given.records || !given.files_from.empty()) {
    const char* option = given.records ? "--records" : "--files-from";
    // When jsonl switched records on, the refusal names the option that was actually typed.
    if (given.format == "jsonl") option = "--format=jsonl";
    if (!given.show) return refused(std::string(option) + " applies to --show");
  }
  // Only an explicit format can clash with --records; with none given, Format::JsonLines is chosen
  // below.
  if (given.records && format_given && given.format != "jsonl" && given.format != "csv") {
    return refused("--records prints --format=jsonl or --format=csv, not " + given.format);
  }
  if (given.show) {
    if (given.files.empty() && given.files_from.empty()) return refused("--show needs a FILE");
    // Under --show, folders are accepted only with --records, which walks them.
    if (!given.records) {
      for (const std::string& file : given.files) {
        if (names_folder(file)) {
          return refused(file + " is a folder: --show --records prints a line for each file in it");
        }
      }
    }
    for (const char* comparing : {"--only-differences", "--ignore", "--reproducible",
                                  "--sections-by-name", "--headers-only", "--brief"}) {
      // Comparison options are refused when they appear on the command line at all, whatever their
      // value.
      if (app.get_option(comparing)->count() > 0) {
        return refused(std::string(comparing) + " applies to a comparison, not --show");
      }
    }
  } else if (given.files.size() != 2) {
    return refused("two files or two folders to compare are needed, " +
                   std::to_string(given.files.size()) + " given");
  }
  // Each argument looked at once: two folders, or two files.
  std::array<bool, 2> is_folder{};
  if (!given.show) {
    for (std::size_t i = 0; i < 2; ++i) is_folder[i] = names_folder(given.files[i]);
    if (is_folder[0] != is_folder[1]) {
      // i is the index of the folder, so the message names the folder first, whichever argument it
      // was.
      const std::size_t i = is_folder[0] ? 0 : 1;
      return refused(given.files[i] + " is a folder and " + given.files[1 - i] +
                     " is not: compare two files or two folders");
    }
  }

  CommandLine command_line;
  Arguments& parsed = command_line.arguments;
  parsed.files = given.files;
  parsed.show = given.show;
  parsed.folders = is_folder[0] && is_folder[1];
  parsed.only_differences = given.only_differences;
  parsed.brief = given.brief;
  parsed.comparison.verdict_only = given.brief;
  parsed.records = given.records;
  parsed.files_from = given.files_from;
  // This is checked after the copying above; the refusal drops the partly filled command_line.
  if (given.brief && given.format != "text") {
    return refused("--brief prints text; --format=" + given.format + " has its own shape");
  }
  // Examples: --show --records x.exe leaves "text" uncounted and gives JsonLines; --show --records
  // --format=csv gives Csv; --show --format=jsonl gives JsonLines through the table.
  parsed.format =
      given.records && !format_given ? Format::JsonLines : value_named(kFormats, given.format);
  parsed.colour = value_named(kColours, given.colour);
  parsed.comparison.decode = given.decode;
  parsed.comparison.sections_by_name = given.sections_by_name;
  parsed.comparison.headers_only = given.headers_only;
  for (const std::string& name : given.ignore) {
    // The first unknown name refuses the whole command line, and the names already inserted are
    // dropped with it.
    if (ignorable_row_names().count(name) == 0) {
      return refused("--ignore: no row is named '" + name + "'");
    }
    parsed.comparison.ignored.insert(name);
  }
  if (given.reproducible) leave_out_rebuild_noise(parsed.comparison);
  return command_line;
}

}  // namespace twinlens::cli
