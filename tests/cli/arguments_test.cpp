// twinlens-diff's command line parsed on its own: what each accepted command
// line asks for, and the exact reason a refused one gives.
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace twinlens::cli {
namespace {

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += argument + " ";
  return text;
}

// Files that need not exist: only folders are looked at.
const std::string kOne = "one.exe", kTwo = "two.exe";

// Each case gives a command line and every field the parse must produce; folders stays false
// throughout because kOne and kTwo name no folder.
TEST(Arguments, AcceptedCommandLinesAreParsedIntoWhatTheyAskFor) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> files;
    bool show;
    Format format;
    ColourChoice colour;
    std::set<std::string> ignored;
  };
  // The expected set comes from the parser's own list, so these cases follow that list instead of
  // restating it.
  const std::set<std::string> reproducible = reproducible_ignored_rows();
  std::set<std::string> reproducible_and_size = reproducible;
  // --ignore and --reproducible add up: the expected set is the reproducible rows plus
  // SizeOfImage.
  reproducible_and_size.insert("SizeOfImage");
  const Case cases[] = {
      {{kOne, kTwo}, {kOne, kTwo}, false, Format::Text, ColourChoice::Auto, {}},
      {{"--format", "json", kOne, kTwo}, {kOne, kTwo}, false, Format::Json, ColourChoice::Auto, {}},
      {{"--format=csv", kOne, kTwo}, {kOne, kTwo}, false, Format::Csv, ColourChoice::Auto, {}},
      {{"--format", "markdown", kOne, kTwo},
       {kOne, kTwo},
       false,
       Format::Markdown,
       ColourChoice::Auto,
       {}},
      // A bare --color means always and takes no value: the file after it stays a file.
      {{"--color", kOne, kTwo}, {kOne, kTwo}, false, Format::Text, ColourChoice::Always, {}},
      {{kOne, "--color", kTwo}, {kOne, kTwo}, false, Format::Text, ColourChoice::Always, {}},
      {{"--color=never", kOne, kTwo}, {kOne, kTwo}, false, Format::Text, ColourChoice::Never, {}},
      {{"--color=auto", kOne, kTwo}, {kOne, kTwo}, false, Format::Text, ColourChoice::Auto, {}},
      // --ignore takes a list, and more than once; --reproducible adds its rows.
      {{"--ignore", "CheckSum,Machine", "--ignore", "Certificate", kOne, kTwo},
       {kOne, kTwo},
       false,
       Format::Text,
       ColourChoice::Auto,
       {"CheckSum", "Machine", "Certificate"}},
      {{"--reproducible", kOne, kTwo},
       {kOne, kTwo},
       false,
       Format::Text,
       ColourChoice::Auto,
       reproducible},
      {{"--ignore=SizeOfImage", "--reproducible", kOne, kTwo},
       {kOne, kTwo},
       false,
       Format::Text,
       ColourChoice::Auto,
       reproducible_and_size},
      {{"--show", kOne, kTwo, kOne},
       {kOne, kTwo, kOne},
       true,
       Format::Text,
       ColourChoice::Auto,
       {}},
      // Values apart from their options, as CLI11's users write them: a
      // colour word after --color, row names after --ignore.
      {{"--color", "always", kOne, kTwo},
       {kOne, kTwo},
       false,
       Format::Text,
       ColourChoice::Always,
       {}},
      {{"--color", "never", kOne, kTwo},
       {kOne, kTwo},
       false,
       Format::Text,
       ColourChoice::Never,
       {}},
      {{"--ignore", "CheckSum", "TimeDateStamp", kOne, kTwo},
       {kOne, kTwo},
       false,
       Format::Text,
       ColourChoice::Auto,
       {"CheckSum", "TimeDateStamp"}},
      {{"--ignore=CheckSum", "Debug", kOne, kTwo},
       {kOne, kTwo},
       false,
       Format::Text,
       ColourChoice::Auto,
       {"CheckSum", "Debug"}},
      {{kOne, kTwo, "--ignore", "Machine,CheckSum", "TimeDateStamp"},
       {kOne, kTwo},
       false,
       Format::Text,
       ColourChoice::Auto,
       {"Machine", "CheckSum", "TimeDateStamp"}},
      // After "--", a name that looks like an option is a file.
      {{"--", "--show", kOne}, {"--show", kOne}, false, Format::Text, ColourChoice::Auto, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.arguments));
    const CommandLine parsed = parse_command_line(c.arguments);
    // ASSERT stops this case on a refusal and prints the parser's reason, since the fields checked
    // after it hold nothing meaningful then.
    ASSERT_EQ(parsed.action, CommandLine::Action::Run) << parsed.text;
    const Arguments& arguments = parsed.arguments;
    EXPECT_EQ(arguments.files, c.files);
    EXPECT_EQ(arguments.show, c.show);
    EXPECT_FALSE(arguments.folders);
    EXPECT_EQ(arguments.format, c.format);
    EXPECT_EQ(arguments.colour, c.colour);
    // The expectation is a std::set, so the order in which names were given and any repeats do not
    // count.
    EXPECT_EQ(arguments.comparison.ignored, c.ignored);
  }
}

// Each comparison flag is checked once when set and once when left out, so a default that turned
// on by itself would fail the second half.
TEST(Arguments, ComparisonOptionsReachTheModelsOptions) {
  const CommandLine parsed =
      parse_command_line({"--decode", "--sections-by-name", "--only-differences", kOne, kTwo});
  ASSERT_EQ(parsed.action, CommandLine::Action::Run) << parsed.text;
  EXPECT_TRUE(parsed.arguments.comparison.decode);
  EXPECT_TRUE(parsed.arguments.comparison.sections_by_name);
  EXPECT_TRUE(parsed.arguments.only_differences);

  const CommandLine plain = parse_command_line({kOne, kTwo});
  EXPECT_FALSE(plain.arguments.comparison.decode);
  EXPECT_FALSE(plain.arguments.comparison.sections_by_name);
  EXPECT_FALSE(plain.arguments.only_differences);
}

// -q is --brief; -s and --silent also set brief, so every silent run is a brief one, and
// verdict_only in the comparison options follows brief alone.
TEST(Arguments, BriefAndSilentAskOnlyForTheVerdictInTheirShortFormsToo) {
  struct Case {
    std::vector<std::string> arguments;
    bool brief;
    bool silent;
  };
  for (const Case& c :
       {Case{{"--brief", kOne, kTwo}, true, false}, Case{{"-q", kOne, kTwo}, true, false},
        Case{{"-s", kOne, kTwo}, true, true}, Case{{"--silent", kOne, kTwo}, true, true},
        Case{{"-q", "-s", kOne, kTwo}, true, true}, Case{{kOne, kTwo}, false, false}}) {
    SCOPED_TRACE(joined(c.arguments));
    const CommandLine parsed = parse_command_line(c.arguments);
    ASSERT_EQ(parsed.action, CommandLine::Action::Run) << parsed.text;
    EXPECT_EQ(parsed.arguments.brief, c.brief);
    EXPECT_EQ(parsed.arguments.silent, c.silent);
    EXPECT_EQ(parsed.arguments.comparison.verdict_only, c.brief);
  }
}

// Two real folders give folder mode. The refusal is then checked with the folder on either side of
// a file, and ahead of a row name that would otherwise be refused.
TEST(Arguments, TwoFoldersAreFolderModeAndAFolderBesideAFileIsRefused) {
  const test::TempDir one, two;
  // u8string gives each temporary folder's path as UTF-8 text, the form the parser takes its
  // arguments in.
  const std::string first = one.path().u8string(), second = two.path().u8string();
  const CommandLine folders = parse_command_line({first, second});
  ASSERT_EQ(folders.action, CommandLine::Action::Run) << folders.text;
  EXPECT_TRUE(folders.arguments.folders);

  for (const auto& [arguments, reason] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{first, kOne}, first + " is a folder and " + kOne + " is not"},
           {{kOne, first}, first + " is a folder and " + kOne + " is not"},
           // The folders are told before the rows --ignore names.
           {{"--ignore", "Nope", first, kOne}, first + " is a folder and " + kOne + " is not"},
       }) {
    SCOPED_TRACE(joined(arguments));
    const CommandLine parsed = parse_command_line(arguments);
    EXPECT_EQ(parsed.action, CommandLine::Action::Refuse);
    // Whichever side the folder is on, the reason names the folder first and ends with the same
    // advice.
    EXPECT_EQ(parsed.text, reason + ": compare two files or two folders");
  }
}

// Each refusal's text is checked whole: the count of operands actually given, the option that
// means nothing with --show, the unknown row name in quotes, and the format that clashes with
// --brief or --silent.
TEST(Arguments, RefusedCommandLinesSayWhyInOneLine) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "two files or two folders to compare are needed, 0 given"},
      {{kOne, kTwo, kOne}, "two files or two folders to compare are needed, 3 given"},
      {{"--show"}, "--show needs a FILE"},
      {{"--show", "--only-differences", kOne},
       "--only-differences applies to a comparison, not --show"},
      {{"--show", "--ignore", "CheckSum", kOne}, "--ignore applies to a comparison, not --show"},
      {{"--show", "--reproducible", kOne}, "--reproducible applies to a comparison, not --show"},
      {{"--show", "--sections-by-name", kOne},
       "--sections-by-name applies to a comparison, not --show"},
      {{"--ignore", "CheckSum,Nope", kOne, kTwo}, "--ignore: no row is named 'Nope'"},
      {{"--show", "--headers-only", kOne}, "--headers-only applies to a comparison, not --show"},
      {{"--show", "--brief", kOne}, "--brief applies to a comparison, not --show"},
      {{"--brief", "--format=json", kOne, kTwo},
       "--brief prints text; --format=json has its own shape"},
      {{"-s", "--format=csv", kOne, kTwo},
       "--silent prints nothing; --format=csv has its own shape"},
      {{"--show", "-s", kOne}, "--silent applies to a comparison, not --show"},
      // A word after --ignore that is no row's name is a file.
      {{"--ignore", "CheckSum", kOne, kTwo, kOne},
       "two files or two folders to compare are needed, 3 given"},
  };
  for (const auto& [arguments, reason] : cases) {
    SCOPED_TRACE(joined(arguments));
    const CommandLine parsed = parse_command_line(arguments);
    // Every case must be refused with exactly its reason, with no text added around it.
    EXPECT_EQ(parsed.action, CommandLine::Action::Refuse);
    EXPECT_EQ(parsed.text, reason);
  }
  // CLI11's own complaints, made one line.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--frob", kOne, kTwo},
                                             {"--format", "xml", kOne, kTwo},
                                             {"--color=sometimes", kOne, kTwo},
                                             {"--format"}}) {
    // These messages come from CLI11, so only their shape is pinned: a refusal, some text, and no
    // line break that would split the one-line report.
    SCOPED_TRACE(joined(arguments));
    const CommandLine parsed = parse_command_line(arguments);
    EXPECT_EQ(parsed.action, CommandLine::Action::Refuse);
    EXPECT_FALSE(parsed.text.empty());
    EXPECT_EQ(parsed.text.find('\n'), std::string::npos) << parsed.text;
  }
}

// Each of --help, -h and --version wins over a file operand after it and gives Print rather than
// Run or Refuse.
TEST(Arguments, HelpAndVersionArePrintedWholeWithTheirLastLineEnded) {
  for (const char* option : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(option);
    // kOne is a plain word here; the file does not exist, and the parse still prints.
    const CommandLine parsed = parse_command_line({option, kOne});
    EXPECT_EQ(parsed.action, CommandLine::Action::Print);
    // ASSERT first, since back() on an empty string would be undefined.
    ASSERT_FALSE(parsed.text.empty());
    EXPECT_EQ(parsed.text.back(), '\n');
  }
  // The names --format and --color take, as --help lists them.
  const std::string help = parse_command_line({"--help"}).text;
  EXPECT_NE(help.find("text|json|csv|markdown"), std::string::npos) << help;
  EXPECT_NE(help.find("=auto|always|never"), std::string::npos) << help;
  // Lines a terminal of 80 columns shows whole, the first a short summary.
  std::istringstream lines(help);
  std::size_t number = 0;
  for (std::string line; std::getline(lines, line); ++number) {
    // At most 79 bytes a line; the limit counts bytes, not columns, so a line holding multi-byte
    // UTF-8 is held tighter than it needs.
    EXPECT_LE(line.size(), 79u) << line;
  }
  // rfind from position 0 matches only at the start, so this checks the help's opening words.
  EXPECT_EQ(help.rfind("Compares two PE files", 0), 0u) << help;
  // Everything --reproducible leaves out, in the structures too.
  std::string flat = help;
  // Newlines become spaces so that a phrase the help wraps is still found, provided the wrap
  // leaves a single space at the break.
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  for (const char* noise : {"TimeDateStamp", "CheckSum", "Certificate",
                            "Debug entries' TimeDateStamp", "CodeView GUID and age", "REPRO hash",
                            "Export directory TimeDateStamp", "Resource directory TimeDateStamp"}) {
    EXPECT_NE(flat.find(noise), std::string::npos) << noise;
  }
}

}  // namespace
}  // namespace twinlens::cli
