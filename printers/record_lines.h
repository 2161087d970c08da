// --show --records prints each file's record (comparison/records.h) as a
// line of JSON or of CSV.
#pragma once

#include <string>

#include "comparison/records.h"

namespace twinlens::cli {

// The record as one line of JSON (no line break), valid UTF-8.
std::string record_json_line(const FileRecord& record);
// The CSV header line and one record's line (each ending with CRLF).
std::string record_csv_header();
std::string record_csv_line(const FileRecord& record);

}  // namespace twinlens::cli
