// twinlens-diff: compares the headers of two PE files from the command line.
#include <string>
#include <vector>

#include "cli/command.h"

#ifdef _WIN32
#include "pe/wide_text.h"

// The wide command line carries any file name; the program speaks UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(twinlens::wide_to_utf8(argv[i]));
  return twinlens::cli::run_command(
      arguments, {twinlens::cli::standard_output(), twinlens::cli::standard_error()});
}
#else
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return twinlens::cli::run_command(
      arguments, {twinlens::cli::standard_output(), twinlens::cli::standard_error()});
}
#endif
