// The four output formats of twinlens-diff. Each turns finished results
// into one text; none of them reads a file or decides what differs.
//
// The machine formats (JSON, CSV) keep their shape whatever the options: the
// JSON schema is versioned (docs/twinlens-diff-json.md), the CSV columns are
// fixed.
#pragma once

#include <string>
#include <vector>

#include "cli/report.h"

namespace twinlens::cli {

enum class Format { Text, Json, Csv, Markdown };

struct OutputOptions {
  Format format = Format::Text;
  bool colour = false;            // text only: differing rows in red
  bool only_differences = false;  // leave out the rows that do not count
  bool decode = false;
  Options comparison;  // as the results were built with, for the JSON's record of them
};

inline constexpr int kJsonSchemaVersion = 1;

// `results` are one per compared pair, or one per shown file.
std::string format_results(const std::vector<Result>& results, const OutputOptions& options);

}  // namespace twinlens::cli
