/*
 * Reads one file's headers with read_headers under the command's rules. The point where that
 * reading stopped becomes a message, and a complete reading also gets notes on layouts that the
 * fixed window misreads. open_file_report keeps the reader open beside the report for a later byte
 * comparison; when opening fails, it asks the file system why instead of reading. trouble_of maps
 * each ReadStop to its text, and an empty text means complete.
 */
#include "comparison/file_report.h"

#include <filesystem>
#include <memory>

#include "comparison/paths.h"
#include "pe/image/little_endian.h"

namespace twinlens::cli {
std::string hex_offset(std::uint64_t offset) {
  return hex_text(offset);
}

namespace {

// Why a path that could not be opened for reading could not be.
std::string cannot_open_reason(const std::string& path) {
  // Called only after opening failed: a status error gives the system's own message, and otherwise
  // the file's type picks the reason.
  std::error_code error;
  const auto status = std::filesystem::status(path_from_argument(path), error);
  if (error) return error.message();
  if (std::filesystem::is_directory(status)) return "Is a directory";
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  return "cannot be opened for reading";
}

// What the window would show otherwise: it reads 16 directory entries and
// the section table right behind the fixed-size NT headers record.
std::vector<std::string> layout_notes(const HeaderReading& reading) {
  std::vector<std::string> notes;
  // Example: a file holding 10 entries gets "10 directory entries ..."; one holding all 16 gets no
  // note.
  if (reading.directory_entries < kDataDirectoryCount) {
    notes.push_back(std::to_string(reading.directory_entries) +
                    " directory entries (NumberOfRvaAndSizes and SizeOfOptionalHeader); the "
                    "window shows 16, the others from the bytes that follow");
  }
  // The window expects the section table right after the NT headers record of the file's layout; a
  // file whose SizeOfOptionalHeader puts it elsewhere gets a note with both offsets.
  const std::int64_t window_offset =
      reading.nt_headers_offset + static_cast<std::int64_t>(reading.nt_headers_size());
  if (reading.section_headers_offset != window_offset) {
    notes.push_back("section table at " +
                    hex_offset(static_cast<std::uint64_t>(reading.section_headers_offset)) +
                    " (SizeOfOptionalHeader); the window reads it at " +
                    hex_offset(static_cast<std::uint64_t>(window_offset)));
  }
  return notes;
}

}  // namespace

std::string trouble_of(const HeaderReading& reading) {
  const std::string offset = hex_offset(static_cast<std::uint64_t>(reading.nt_headers_offset));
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
      // The bytes needed are the section count times the header size, set against the bytes
      // actually read there.
      return "section headers cut short: " + std::to_string(reading.section_count) +
             " sections need " + std::to_string(reading.section_count * kSectionHeaderSize) +
             " bytes at offset " +
             hex_offset(static_cast<std::uint64_t>(reading.section_headers_offset)) + ", " +
             std::to_string(reading.short_read_bytes) + " there";
    case ReadStop::Complete:
      break;
  }
  // Complete, and any stop the switch does not list, gives the empty text that
  // FileReport::complete treats as a full reading.
  return "";
}

FileReport read_file_report(const std::string& path, FileReader& file) {
  FileReport report;
  report.path = path;
  report.reading = read_headers(file, kCommandReadingRules);
  report.trouble = trouble_of(report.reading);
  // Layout notes read the header fields, so they are only made for a complete reading.
  if (report.complete()) report.notes = layout_notes(report.reading);
  return report;
}

OpenFile open_file_report(const std::string& path) {
  OpenFile open;
  // The reader stays in the result so its bytes can be compared later; on failure the report keeps
  // a default reading and only path and trouble are set.
  open.reader = open_file_for_reading(path_from_argument(path));
  if (!open.reader) {
    open.report.path = path;
    open.report.trouble = cannot_open_reason(path);
    return open;
  }
  open.report = read_file_report(path, *open.reader);
  return open;
}

FileReport read_file_report(const std::string& path) {
  // The reader is dropped with the OpenFile once its report is taken out.
  return open_file_report(path).report;
}

bool is_pe_file(const HeaderReading& reading) {
  // True once the reading got past the PE signature check, even when a later step, such as the
  // section table, stopped it.
  return reading.got_past(ReadStop::NoPeSignature);
}

}  // namespace twinlens::cli
