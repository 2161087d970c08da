/*
 * Builds a FileReport for one path. The file is opened, its headers are read under
 * kCommandReadingRules, and trouble_of turns the stop reason into a one-line message that is empty
 * when reading completed. A file that cannot be opened gets a report without a reading, and its
 * reason comes from the file system. is_pe_file decides by how far reading got, not by whether it
 * completed.
 */
#include "cli/file_report.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli/console.h"

namespace twinlens::cli {
namespace {

std::string hex_offset(std::int64_t offset) {
  char text[24];
  // Prints the offset in upper-case hex, so 248 gives "0xF8"; 24 bytes hold "0x", 16 digits and
  // the terminator.
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(offset));
  return text;
}

// Why a path that could not be opened for reading could not be.
std::string cannot_open_reason(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path_from_argument(path), error);
  if (error) return error.message();
  if (std::filesystem::is_directory(status)) return "Is a directory";
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  return "cannot be opened for reading";
}

}  // namespace

std::string trouble_of(const HeaderReading& reading) {
  const std::string offset = hex_offset(reading.nt_headers_offset);
  switch (reading.stop) {
    case ReadStop::CannotOpen:
      return "cannot be opened for reading";
    case ReadStop::ShorterThanDosHeader:
      return "not a PE file: " + std::to_string(reading.short_read_bytes) +
             " bytes, shorter than the 64-byte MS-DOS header";
    case ReadStop::NoMzSignature:
      return "not a PE file: no MZ signature at offset 0";
    case ReadStop::NtHeadersCutShort: {
      // A PE32+ file whose 264 bytes are cut short got past the 248 of PE32.
      const std::size_t needed =
          reading.short_read_bytes >= kNtHeadersSize ? kNtHeaders64Size : kNtHeadersSize;
      return "not a PE file: NT headers cut short: " + std::to_string(needed) +
             " bytes needed at offset " + offset + ", " + std::to_string(reading.short_read_bytes) +
             " there";
    }
    case ReadStop::NoPeSignature:
      return "not a PE file: no PE signature at offset " + offset;
    case ReadStop::NoImportDirectory:
      return "no import directory";
    case ReadStop::SectionHeadersCutShort:
      return "section headers cut short: " + std::to_string(reading.section_count) +
             " sections need " + std::to_string(reading.section_count * kSectionHeaderSize) +
             " bytes at offset " + hex_offset(reading.section_headers_offset) + ", " +
             std::to_string(reading.short_read_bytes) + " there";
    case ReadStop::Complete:
      break;
  }
  // Complete falls through to the empty string, which marks a report without trouble.
  return "";
}

FileReport read_file_report(const std::string& path, FileReader& file) {
  FileReport report;
  report.path = path;
  report.reading = read_headers(file, kCommandReadingRules);
  report.trouble = trouble_of(report.reading);
  return report;
}

FileReport read_file_report(const std::string& path) {
  const std::unique_ptr<FileReader> file = open_file_for_reading(path_from_argument(path));
  if (!file) {
    FileReport report;
    report.path = path;
    // No reading is done, so report.reading keeps its default.
    report.trouble = cannot_open_reason(path);
    return report;
  }
  return read_file_report(path, *file);
}

bool is_pe_file(const HeaderReading& reading) {
  return reading.got_past(ReadStop::NoPeSignature);
}

}  // namespace twinlens::cli
