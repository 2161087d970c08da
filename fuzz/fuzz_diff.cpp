// libFuzzer target over twinlens-diff's side: the pure reading and every
// output format. Each input is one option byte and then the bytes of a file.
// The file is read as the command reads it (in full without imports, PE32+
// by its Magic), shown alone or compared with a valid file as the option
// byte says, and printed in the format it picks, with or without meanings;
// a compared pair also as a folder's entry.
// Whatever the bytes, the reading stays within its three reads, the rows
// are fixed-width hex, a file compared with itself never differs, every
// output is valid UTF-8 and the JSON reads back. A broken rule aborts.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comparison/model.h"
#include "comparison/records.h"
#include "invariant.h"
#include "printers/printer.h"
#include "printers/printing.h"
#include "printers/record_lines.h"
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
  for (const ReportTable& table : result.tables) {
    for (const Row& row : table.rows) {
      for (const auto& value : row.values) {
        if (!value) continue;
        const Cells& cells = *value;
        check(cells.size() == table_columns(table.kind).size(), "one text per column");
        for (std::size_t i = table.kind == ReportTableKind::Sections ? 1 : 0; i < cells.size();
             ++i) {
          const std::size_t size = cells[i].size();
          check(is_hex(cells[i].str()), "values are upper-case hex");
          check(size == 2 || size == 4 || size == 8 || size == 16 || size == 40,
                "values are 2, 4, 8, 16 or 40 digits");
        }
      }
    }
  }
}

// A compared pair as folder mode prints it, in a document of its own: the
// pair of a PE file and a file that is none too, which the two-file mode
// leaves to standard error.
void check_folder_entry(const Result& result, const OutputOptions& output) {
  if (!result.compared()) return;
  FolderEntryReport entry;
  entry.path = "input.exe";
  entry.result = result;
  entry.result.lone_pe_file_differs = true;
  const Status status = entry.result.status();
  if (status == Status::Trouble) return;  // folder mode says why on standard error
  entry.status = status == Status::Same ? EntryStatus::Same : EntryStatus::Different;
  const std::array<std::string, 2> folders = {"one", "two"};
  const std::unique_ptr<Printer> printer = make_printer(output);
  std::string document = printer->folder_start(folders);
  printer->add_entry(entry.status, printer->entry_text(entry, folders), document);
  FolderSummary summary;
  summary.count(entry.status);
  document += printer->folder_finish(summary);
  check(is_utf8(document), "folder output is UTF-8");
  if (output.format == Format::Json) check(nlohmann::json::accept(document), "its JSON reads back");
}

const test::Bytes& reference_bytes() {
  static const test::Bytes bytes = test::make_pe32();
  return bytes;
}

const FileReport& reference() {
  static const FileReport file = [] {
    InputFile reader(reference_bytes().data(), reference_bytes().size());
    return read_file_report("reference.exe", reader);
  }();
  return file;
}

// Every byte of both files in exactly one region, each count in order, a
// digest exactly where bytes differ.
void check_contents(const Result& result, const std::array<std::uint64_t, 2>& sizes) {
  if (!result.contents) return;
  check(result.contents->trouble.empty(), "files held in memory are read whole");
  std::array<std::vector<twinlens::FileSpan>, 2> spans;
  for (const RegionComparison& region : result.contents->regions) {
    check(region.ignored_bytes <= region.differing_bytes, "ignored bytes are differing bytes");
    check(region.ranges.size() <= kMaxRanges, "at most kMaxRanges ranges kept");
    check(region.any_difference() == (!region.sha256[0].empty() || !region.sha256[1].empty()),
          "digests exactly where bytes differ");
    for (std::size_t f = 0; f < 2; ++f) {
      if (region.spans[f]) spans[f].push_back(*region.spans[f]);
      check(region.sha256[f].empty() || region.sha256[f].size() == 64, "SHA-256 in hex");
    }
  }
  for (std::size_t f = 0; f < 2; ++f) {
    std::sort(spans[f].begin(), spans[f].end(),
              [](const auto& a, const auto& b) { return a.offset < b.offset; });
    std::uint64_t at = 0;
    for (const twinlens::FileSpan& span : spans[f]) {
      check(span.offset == at && span.size > 0, "regions follow one another without gaps");
      at = span.end();
    }
    check(at == sizes[f], "regions cover the file");
  }
}

// The file against a copy of itself with one byte changed, at a place the
// input's last byte picks: the comparison, which reads both from the start
// as far as that byte and then only what follows it, never calls the pair
// the same unless an ignored row or rebuild noise covers the byte, and
// where the regions stay put finds exactly that byte, in one region.
void check_one_changed_byte(const std::uint8_t* bytes, std::size_t size, const FileReport& file,
                            const Options& options) {
  if (size < 2 || !file.complete()) return;
  std::vector<std::uint8_t> changed(bytes, bytes + size);
  const std::size_t at = (size - 1) * changed.back() / 256;
  changed[at] ^= 0x5A;
  InputFile one(bytes, size), two(changed.data(), changed.size());
  FileReport changed_file = read_file_report("changed.exe", two);
  if (!changed_file.complete()) return;
  const Result result = compare_files(file, one, std::move(changed_file), two, options);
  check(result.status() != Status::Same || !options.ignored.empty(),
        "a changed byte makes the pair differ");
  check(result.contents.has_value() && result.contents->trouble.empty(),
        "a changed byte is compared");
  check(result.contents->differing_bytes() >= 1, "the changed byte is found");
  // A byte of the headers may move the regions (a section's place, the
  // section table's size); where it leaves them all where they were, the
  // changed byte is the only difference.
  const bool same_layout = std::all_of(
      result.contents->regions.begin(), result.contents->regions.end(),
      [](const RegionComparison& region) { return region.spans[0] == region.spans[1]; });
  if (!same_layout) return;
  check(result.contents->differing_bytes() == 1, "exactly the changed byte differs");
  std::size_t found = 0;
  for (const RegionComparison& region : result.contents->regions) {
    if (region.differing_bytes == 0) continue;
    ++found;
    check(region.differing_bytes == 1 && !region.ranges.empty() &&
              region.ranges[0].offsets[0] == std::optional<std::uint64_t>(at),
          "the changed byte is found where it is");
  }
  check(found == 1, "the changed byte lies in one region");
  check_contents(result, {size, size});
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
  if ((choice & 128) != 0) {
    options.ignored = reproducible_ignored_rows();
    options.reproducible = true;
  }
  const int mode = (choice >> 5) & 3;

  // The files are compared byte for byte unless --headers-only (bit 4 of
  // a second byte would be too rare; the comparison of bytes is what needs
  // the fuzzing).
  InputFile again(data + 1, size - 1);
  InputFile other(reference_bytes().data(), reference_bytes().size());
  Result result;
  if (mode == 0) {
    result = compare_files(file, reader, file, again, options);
    check(result.status() == (file.complete() ? Status::Same : Status::Trouble),
          "a file compared with itself does not differ");
    check(!result.contents || result.contents->counted_bytes() == 0,
          "no byte of a file differs from itself");
    check_contents(result, {size - 1, size - 1});
    check_one_changed_byte(data + 1, size - 1, file, options);
  } else if (mode == 3) {
    result = show_file(file, options);
    check(result.status() == (file.complete() ? Status::Same : Status::Trouble),
          "a file shown is status 0, or 2 with its reason");
    // Its record, as --show --records makes it.
    InputFile whole(data + 1, size - 1);
    FileRecord record;
    std::string trouble;
    check(make_record(file, whole, record, trouble), "a file that stays put gets its record");
    check(record.size == size - 1 && record.sha256.size() == 64, "a record has the file's size");
    check(!file.complete() || record.sections.size() == file.reading.sections.size(),
          "a record has every section");
    const std::string line = record_json_line(record);
    check(is_utf8(line) && line.find('\n') == std::string::npos && nlohmann::json::accept(line),
          "a record is one line of JSON");
    const std::string csv = record_csv_line(record);
    check(is_utf8(csv) && csv.size() >= 2 && csv.compare(csv.size() - 2, 2, "\r\n") == 0,
          "a record is a CSV line");
  } else {
    result = mode == 1 ? compare_files(reference(), other, file, reader, options)
                       : compare_files(file, reader, reference(), other, options);
    check(result.status() != Status::Same ||
              (result.counted_differences() == 0 &&
               (!result.contents || result.contents->counted_bytes() == 0)),
          "status 0 means no differences that count");
    const std::uint64_t input = size - 1, made = reference_bytes().size();
    const bool same_bytes = input == made && std::memcmp(data + 1, reference_bytes().data(),
                                                         reference_bytes().size()) == 0;
    check(same_bytes || !options.ignored.empty() || result.status() != Status::Same,
          "files whose bytes differ are never the same");
    check_contents(result, mode == 1 ? std::array<std::uint64_t, 2>{made, input}
                                     : std::array<std::uint64_t, 2>{input, made});
  }
  check_rows(result);

  OutputOptions output;
  output.format = static_cast<Format>(choice & 3);
  output.only_differences = (choice & 8) != 0 && result.compared();
  output.colour = mode == 2;
  output.comparison = options;
  std::vector<Result> results;
  results.push_back(std::move(result));
  const std::string text = make_printer(output)->results_text(results);
  check(is_utf8(text), "output is UTF-8");
  if (output.format == Format::Json) {
    check(nlohmann::json::accept(text), "the JSON reads back");
    const std::string outcome = std::string("\"outcome\":\"") +
                                (file.complete() ? "complete" : outcome_name(file.reading.stop)) +
                                "\"";
    check(text.find(outcome) != std::string::npos, "the JSON has the file's outcome");
  }
  check_folder_entry(results[0], output);
  return 0;
}
