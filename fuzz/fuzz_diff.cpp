// libFuzzer target over twinlens-diff's side: the pure reading and every
// output format. Each input is one option byte and then the bytes of a file.
// The file is read as the command reads it (in full without imports, PE32+
// by its Magic), shown alone or compared with a valid file as the option
// byte says, and printed in the format it picks, with or without meanings.
// Whatever the bytes, the reading stays within its three reads, the rows
// are fixed-width hex, a file compared with itself never differs, every
// output is valid UTF-8 and the JSON reads back. A broken rule aborts.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "cli/formats.h"
#include "cli/report.h"
#include "invariant.h"
#include "support/pe_builder.h"

namespace twinlens::cli {
namespace {

using fuzz::check;

// The input as a file, counting what is asked of it.
class InputFile : public FileReader {
 public:
  InputFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    ++reads;
    bytes_asked += count;
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= size_) return 0;
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t got = std::min<std::size_t>(count, size_ - at);
    if (got > 0) std::memcpy(buffer, data_ + at, got);
    return got;
  }

  int reads = 0;
  std::uint64_t bytes_asked = 0;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

bool is_hex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

bool is_utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80         ? 1
                         : (byte >> 5) == 6  ? 2
                         : (byte >> 4) == 14 ? 3
                         : (byte >> 3) == 30 ? 4
                                             : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void check_rows(const Result& result) {
  for (const Table& table : result.tables) {
    for (const Row& row : table.rows) {
      for (const auto& value : row.values) {
        if (!value) continue;
        const Cells& cells = *value;
        check(cells.size() == table_columns(table.kind).size(), "one text per column");
        for (std::size_t i = table.kind == TableKind::Sections ? 1 : 0; i < cells.size(); ++i) {
          const std::size_t size = cells[i].size();
          check(is_hex(cells[i].str()), "values are upper-case hex");
          check(size == 2 || size == 4 || size == 8 || size == 16 || size == 40,
                "values are 2, 4, 8, 16 or 40 digits");
        }
      }
    }
  }
}

const FileReport& reference() {
  static const FileReport file = [] {
    const test::Bytes bytes = test::make_pe32();
    InputFile reader(bytes.data(), bytes.size());
    return read_file_report("reference.exe", reader);
  }();
  return file;
}

}  // namespace
}  // namespace twinlens::cli

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace twinlens::cli;
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  InputFile reader(data + 1, size - 1);
  const FileReport file = read_file_report("input.exe", reader);

  check(reader.reads <= 3, "at most three reads");
  check(reader.bytes_asked <= 64 + 264 + 65535 * 40, "at most the three header chunks asked for");
  check(file.complete() == (file.reading.stop == twinlens::ReadStop::Complete),
        "a reason exactly when the reading stopped short");
  check(file.trouble.find('\n') == std::string::npos, "a reason is one line");

  // The option byte: bits 0-1 the format, 2 --decode, 3 --only-differences,
  // 4 --sections-by-name, 5-6 what is done, 7 --reproducible.
  Options options;
  options.decode = (choice & 4) != 0;
  options.sections_by_name = (choice & 16) != 0;
  if ((choice & 128) != 0) options.ignored = reproducible_ignored_rows();
  const int mode = (choice >> 5) & 3;

  Result result;
  if (mode == 0) {
    result = compare_files(file, file, options);
    check(result.status() == (file.complete() ? Status::Same : Status::Trouble),
          "a file compared with itself does not differ");
  } else if (mode == 3) {
    result = show_file(file, options);
    check(result.status() == (file.complete() ? Status::Same : Status::Trouble),
          "a file shown is status 0, or 2 with its reason");
  } else {
    result = mode == 1 ? compare_files(reference(), file, options)
                       : compare_files(file, reference(), options);
    check(result.status() != Status::Same || result.counted_differences() == 0,
          "status 0 means no differences that count");
  }
  check_rows(result);

  OutputOptions output;
  output.format = static_cast<Format>(choice & 3);
  output.only_differences = (choice & 8) != 0 && result.compared();
  output.colour = mode == 2;
  output.comparison = options;
  std::vector<Result> results;
  results.push_back(std::move(result));
  const std::string text = format_results(results, output);
  check(is_utf8(text), "output is UTF-8");
  if (output.format == Format::Json) {
    check(nlohmann::json::accept(text), "the JSON reads back");
    const std::string outcome = std::string("\"outcome\":\"") +
                                (file.complete() ? "complete" : outcome_name(file.reading.stop)) +
                                "\"";
    check(text.find(outcome) != std::string::npos, "the JSON has the file's outcome");
  }
  return 0;
}
