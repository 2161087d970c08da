#include "comparison/file_report.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "comparison/contents.h"
#include "comparison/paths.h"
#include "pe/image/little_endian.h"

namespace twinlens::cli {
std::string hex_offset(std::uint64_t offset) {
  return hex_text(offset);
}

namespace {

// Bytes that can be read once only (standard input, a pipe, a process
// substitution) are copied to a temporary file that the comparison reads
// at any offset, as many as this: a PE file's headers place everything
// with 32-bit offsets and sizes, so 4 GiB holds any image and a large
// overlay, and an endless stream (yes | twinlens-diff - x) stops there
// instead of filling the disk.
constexpr std::uint64_t kMaxStreamedFileSize = std::uint64_t{4} << 30;

// A temporary file holding what `in` gives, opened for reading and already
// removed (the open reader keeps its bytes until it is closed); nullptr
// with the reason when that cannot be done.
std::unique_ptr<FileReader> store_stream(std::istream& in, std::string& trouble) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) {
    trouble = "no folder for temporary files: " + error.message();
    return nullptr;
  }
  std::random_device random;
  std::filesystem::path path;
  std::ofstream out;
  for (int attempt = 0; attempt < 16 && !out.is_open(); ++attempt) {
    char name[48];
    std::snprintf(name, sizeof name, "twinlens-diff-%08x%08x.tmp", random(), random());
    path = folder / name;
    if (std::filesystem::exists(path, error)) continue;
    out.open(path, std::ios::binary);
  }
  if (!out.is_open()) {
    trouble = "cannot make a temporary file in " + folder.u8string();
    return nullptr;
  }
  std::vector<char> chunk(kChunkSize);
  std::uint64_t stored = 0;
  while (in && out) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    if (stored + got > kMaxStreamedFileSize) {
      trouble = "more than " + std::to_string(kMaxStreamedFileSize >> 30) +
                " GiB to read from a pipe; give it as a file";
      break;
    }
    out.write(chunk.data(), static_cast<std::streamsize>(got));
    stored += got;
  }
  if (trouble.empty() && in.bad()) trouble = "read failed";
  out.close();
  if (trouble.empty() && !out) {
    trouble = "cannot write a temporary copy in " + folder.u8string() + " (is the disk full?)";
  }
  std::unique_ptr<FileReader> reader;
  if (trouble.empty()) {
    OpenTrouble open_trouble;
    reader = open_file_for_reading(path, open_trouble);
    if (!reader) trouble = "cannot read its temporary copy: " + open_trouble.reason;
  }
  std::filesystem::remove(path, error);
  return reader;
}

// What the window would show otherwise: it reads 16 directory entries and
// the section table right behind the fixed-size NT headers record.
std::vector<std::string> layout_notes(const HeaderReading& reading) {
  std::vector<std::string> notes;
  if (reading.directory_entries < kDataDirectoryCount) {
    notes.push_back(std::to_string(reading.directory_entries) +
                    " directory entries (NumberOfRvaAndSizes and SizeOfOptionalHeader); the "
                    "window shows 16, the others from the bytes that follow");
  }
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
          reading.short_read_bytes >= kNtHeadersSize || reading.cut_short_pe32_plus
              ? kNtHeaders64Size
              : kNtHeadersSize;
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
             " bytes at offset " +
             hex_offset(static_cast<std::uint64_t>(reading.section_headers_offset)) + ", " +
             std::to_string(reading.short_read_bytes) + " there";
    case ReadStop::Complete:
      break;
  }
  return "";
}

FileReport read_file_report(const std::string& path, FileReader& file) {
  FileReport report;
  report.path = path;
  report.reading = read_headers(file, kCommandReadingRules);
  report.trouble = trouble_of(report.reading);
  if (report.complete()) report.notes = layout_notes(report.reading);
  return report;
}

OpenFile open_file_report(const std::string& path, std::istream* standard_input) {
  OpenFile open;
  std::string trouble;
  if (path == "-" && standard_input) {
    open.reader = store_stream(*standard_input, trouble);
  } else {
    OpenTrouble open_trouble;
    open.reader = open_file_for_reading(path_from_argument(path), open_trouble);
    trouble = open_trouble.reason;
    if (!open.reader && open_trouble.stream) {
      // A FIFO, /dev/stdin, <(...): read from start to end, as diff does.
      std::ifstream stream(path_from_argument(path), std::ios::binary);
      if (stream) {
        trouble.clear();
        open.reader = store_stream(stream, trouble);
      }
    }
  }
  if (!open.reader) {
    std::error_code error;
    // Windows refuses to open a folder as "Access is denied".
    if (path != "-" && std::filesystem::is_directory(path_from_argument(path), error)) {
      trouble = "Is a directory";
    }
    open.report.path = path;
    open.report.trouble = trouble;
    return open;
  }
  open.report = read_file_report(path, *open.reader);
  return open;
}

FileReport read_file_report(const std::string& path) {
  return open_file_report(path).report;
}

bool is_pe_file(const HeaderReading& reading) {
  return reading.got_past(ReadStop::NoPeSignature);
}

}  // namespace twinlens::cli
