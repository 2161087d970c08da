// libFuzzer target over pe/image's structure readers: each input is a file,
// read as twinlens-diff reads it (PE32+ by its Magic, no import directory
// needed, the layout from the header's own fields) and, once its headers are
// whole, given to the debug directory, Rich header and certificate table
// readers. Whatever the bytes, every span lies within the file and within
// the structure it belongs to, the counts stay within their limits, every
// note is one line of text, and the reads are bounded in number and size.
// A broken rule aborts.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "invariant.h"
#include "pe/header_reading.h"
#include "pe/image/certificate_table.h"
#include "pe/image/debug_directory.h"
#include "pe/image/image.h"
#include "pe/image/rich_header.h"
#include "support/memory_file.h"

namespace twinlens {
namespace {

using fuzz::check;

void check_notes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) {
    check(!note.empty(), "a note says something");
    check(std::all_of(note.begin(), note.end(), [](char c) { return c >= 0x20 && c < 0x7F; }),
          "a note is one line of printable ASCII");
  }
}

void check_debug(const DebugDirectoryReading& reading, const FileSpan& file) {
  check_notes(reading.notes);
  check(reading.entries.size() <= kMaxDebugEntries, "at most kMaxDebugEntries entries");
  if (reading.entries.empty()) return;
  check(file.contains(reading.table), "the debug directory lies in the file");
  for (const DebugEntry& entry : reading.entries) {
    check(reading.table.contains(entry.span) && entry.span.size == kDebugEntrySize,
          "a debug entry lies in its table");
    if (entry.mapped_offset) check(*entry.mapped_offset < file.size, "a mapped offset is a byte");
    if (entry.payload) {
      check(entry.payload->size > 0 && file.contains(*entry.payload), "a payload is in the file");
      check(entry.payload->offset == entry.fields.PointerToRawData &&
                entry.payload->size <= entry.fields.SizeOfData,
            "a payload is where PointerToRawData puts it");
    }
    if (const auto& cv = entry.codeview) {
      check(entry.payload && entry.fields.Type == kDebugTypeCodeView, "CodeView has a payload");
      check(entry.payload->contains(cv->fixed_fields) && entry.payload->contains(cv->pdb_path_span),
            "a CodeView record lies in its payload");
      check(cv->fixed_fields.end() == cv->pdb_path_span.offset,
            "the path follows the fixed fields");
      check(cv->pdb_path.size() + (cv->pdb_path_terminated ? 1 : 0) == cv->pdb_path_span.size,
            "the path's span holds the path");
      check(cv->format != CodeViewFormat::Rsds || cv->guid_text.size() == 38,
            "a GUID's text is 38 characters");
    }
    if (const auto& repro = entry.repro) {
      check(entry.payload && entry.fields.Type == kDebugTypeRepro, "REPRO has a payload");
      check(repro->hash.size() == repro->length && repro->hash_span.size == repro->length &&
                entry.payload->contains(repro->hash_span),
            "a REPRO hash lies in its payload");
    }
  }
}

void check_rich(const RichHeaderReading& reading, const FileSpan& file, const Image& image) {
  check_notes(reading.notes);
  if (!reading.header) return;
  const RichHeader& header = *reading.header;
  check(reading.notes.size() <= 2, "a header read has at most its padding and layout noted");
  const auto stub_end = static_cast<std::uint64_t>(
      std::max<std::int64_t>(image.headers().nt_headers_offset, kDosHeaderSize));
  const FileSpan stub{kDosHeaderSize, stub_end - kDosHeaderSize};
  check(file.contains(header.span) && stub.contains(header.span), "the header lies in the stub");
  check(header.span.contains(header.clear_span) && header.clear_span.offset == header.span.offset &&
            header.clear_span.size + 8 == header.span.size,
        "the hashed bytes run from \"DanS\" to \"Rich\"");
  check(header.clear_bytes.size() == header.clear_span.size, "the hashed bytes are all there");
  check(std::string(header.clear_bytes.begin(), header.clear_bytes.begin() + 4) == "DanS",
        "the hashed bytes start with \"DanS\"");
  check(header.entries.size() <= kMaxRichSearch / 8, "at most the search's entries");
  for (const RichEntry& entry : header.entries) {
    check(header.clear_span.contains(entry.span) && entry.span.size == 8,
          "an entry lies in the header");
  }
}

void check_certificates(const CertificateTableReading& reading, const FileSpan& file) {
  check_notes(reading.notes);
  check(reading.entries.size() <= kMaxCertificates, "at most kMaxCertificates entries");
  if (reading.table.size > 0) check(file.contains(reading.table), "the table lies in the file");
  std::uint64_t next = reading.table.offset;
  for (const CertificateEntry& entry : reading.entries) {
    check(entry.span.offset == next, "entries follow one another");
    check(reading.table.contains(entry.span) && reading.table.contains(entry.padding),
          "an entry and its padding lie in the table");
    check(entry.span.size == entry.fields.dwLength && entry.span.size >= kCertificateHeaderSize,
          "an entry is dwLength bytes");
    check(entry.certificate.offset == entry.span.offset + kCertificateHeaderSize &&
              entry.certificate.end() == entry.span.end(),
          "the certificate follows its header");
    check(entry.padding.offset == entry.span.end() && entry.padding.size < kCertificateAlignment,
          "the padding follows the entry");
    next = entry.padding.end();
  }
}

}  // namespace
}  // namespace twinlens

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace twinlens;
  test::MemoryFile file(test::Bytes(data, data + size));
  const HeaderReading headers = read_headers(file, ReadingRules{false, true, true});
  if (headers.stop != ReadStop::Complete) return 0;
  const Image image(file, headers);
  const FileSpan whole{0, size};
  const std::size_t header_reads = file.asked.size();

  check_debug(read_debug_directory(image), whole);
  check_rich(read_rich_header(image), whole, image);
  check_certificates(read_certificate_table(image), whole);

  // A table read and a payload an entry; the stub; a header and the padding
  // a certificate.
  check(file.asked.size() - header_reads <= 1 + kMaxDebugEntries + 1 + 2 * kMaxCertificates,
        "a bounded number of reads");
  check(std::all_of(file.asked.begin(), file.asked.end(),
                    [](std::size_t count) { return count <= kMaxStructureRead; }),
        "no read larger than kMaxStructureRead");
  return 0;
}
