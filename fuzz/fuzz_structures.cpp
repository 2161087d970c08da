// libFuzzer target over pe/image's structure readers: each input is a file,
// read as twinlens-diff reads it (PE32+ by its Magic, no import directory
// needed, the layout from the header's own fields) and, once its headers are
// whole, given to the debug directory, Rich header, certificate table (and
// every signature in it, checked against the file's Authenticode digest),
// imports and exports readers. Whatever the bytes, every span lies within the file and within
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
#include "pe/image/exports.h"
#include "pe/image/image.h"
#include "pe/image/imports.h"
#include "pe/image/rich_header.h"
#include "pe/signing/signatures.h"
#include "support/memory_file.h"

namespace twinlens {
namespace {

using fuzz::check;

// A note fails if it is empty or holds any byte below 0x20 or at 0x7F and above, so no line breaks
// or non-ASCII text.
void check_notes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) {
    check(!note.empty(), "a note says something");
    check(std::all_of(note.begin(), note.end(), [](char c) { return c >= 0x20 && c < 0x7F; }),
          "a note is one line of printable ASCII");
  }
}

// With no entries the reader returns before the table check, so a table span that yielded no entry
// is not tested against the file.
void check_debug(const DebugDirectoryReading& reading, const FileSpan& file) {
  check_notes(reading.notes);
  check(reading.entries.size() <= kMaxDebugEntries, "at most kMaxDebugEntries entries");
  if (reading.entries.empty()) return;
  check(file.contains(reading.table), "the debug directory lies in the file");
  for (const DebugEntry& entry : reading.entries) {
    // Each entry is exactly kDebugEntrySize bytes inside the table that was read.
    check(reading.table.contains(entry.span) && entry.span.size == kDebugEntrySize,
          "a debug entry lies in its table");
    // A mapped offset must name a byte of the file, so an offset equal to the file's size fails.
    if (entry.mapped_offset) check(*entry.mapped_offset < file.size, "a mapped offset is a byte");
    // A payload is never empty. It starts at PointerToRawData and may be cut short of SizeOfData
    // but never run past it.
    if (entry.payload) {
      check(entry.payload->size > 0 && file.contains(*entry.payload), "a payload is in the file");
      check(entry.payload->offset == entry.fields.PointerToRawData &&
                entry.payload->size <= entry.fields.SizeOfData,
            "a payload is where PointerToRawData puts it");
    }
    // A CodeView record appears only on an entry of CodeView type that has a payload. Its path
    // follows the fixed fields directly, and its span counts the terminator only when one was
    // found: "a.pdb" terminated spans 6 bytes.
    if (const auto& cv = entry.codeview) {
      check(entry.payload && entry.fields.Type == kDebugTypeCodeView, "CodeView has a payload");
      check(entry.payload->contains(cv->fixed_fields) && entry.payload->contains(cv->pdb_path_span),
            "a CodeView record lies in its payload");
      check(cv->fixed_fields.end() == cv->pdb_path_span.offset,
            "the path follows the fixed fields");
      check(cv->pdb_path.size() + (cv->pdb_path_terminated ? 1 : 0) == cv->pdb_path_span.size,
            "the path's span holds the path");
      // The text of an RSDS GUID in braces with hyphens is 38 characters: 32 hex digits, 4 hyphens
      // and 2 braces.
      check(cv->format != CodeViewFormat::Rsds || cv->guid_text.size() == 38,
            "a GUID's text is 38 characters");
    }
    // The REPRO length gives both the hash's byte count and its span's size, and the span lies in
    // the payload.
    if (const auto& repro = entry.repro) {
      check(entry.payload && entry.fields.Type == kDebugTypeRepro, "REPRO has a payload");
      check(repro->hash.size() == repro->length && repro->hash_span.size == repro->length &&
                entry.payload->contains(repro->hash_span),
            "a REPRO hash lies in its payload");
    }
  }
}

// The stub runs from the end of the DOS header to the NT headers. When the NT headers start inside
// the DOS header, the max leaves the stub empty, so no header may be reported.
void check_rich(const RichHeaderReading& reading, const FileSpan& file, const Image& image) {
  check_notes(reading.notes);
  if (!reading.header) return;
  const RichHeader& header = *reading.header;
  // Once a header is found, the reader may note no more than two things about it.
  check(reading.notes.size() <= 2, "a header read has at most its padding and layout noted");
  const auto stub_end = static_cast<std::uint64_t>(
      std::max<std::int64_t>(image.headers().nt_headers_offset, kDosHeaderSize));
  const FileSpan stub{kDosHeaderSize, stub_end - kDosHeaderSize};
  check(file.contains(header.span) && stub.contains(header.span), "the header lies in the stub");
  // The hashed bytes begin where the header begins and stop 8 bytes short of its end.
  check(header.span.contains(header.clear_span) && header.clear_span.offset == header.span.offset &&
            header.clear_span.size + 8 == header.span.size,
        "the hashed bytes run from \"DanS\" to \"Rich\"");
  check(header.clear_bytes.size() == header.clear_span.size, "the hashed bytes are all there");
  check(std::string(header.clear_bytes.begin(), header.clear_bytes.begin() + 4) == "DanS",
        "the hashed bytes start with \"DanS\"");
  // Each entry takes 8 bytes of the searched range, so the range bounds the entry count.
  check(header.entries.size() <= kMaxRichSearch / 8, "at most the search's entries");
  for (const RichEntry& entry : header.entries) {
    check(header.clear_span.contains(entry.span) && entry.span.size == 8,
          "an entry lies in the header");
  }
}

// The walk keeps `next` at the end of the last entry's padding, starting at the table's offset. An
// entry at 0x1000 of dwLength 0x105 has padding at 0x1105, fewer than 8 bytes, so the next entry
// starts no later than 0x110C.
void check_certificates(const CertificateTableReading& reading, const FileSpan& file) {
  check_notes(reading.notes);
  check(reading.entries.size() <= kMaxCertificates, "at most kMaxCertificates entries");
  if (reading.table.size > 0) check(file.contains(reading.table), "the table lies in the file");
  std::uint64_t next = reading.table.offset;
  for (const CertificateEntry& entry : reading.entries) {
    check(entry.span.offset == next, "entries follow one another");
    check(reading.table.contains(entry.span) && reading.table.contains(entry.padding),
          "an entry and its padding lie in the table");
    // An entry's span is exactly dwLength bytes and holds at least its header. The certificate is
    // everything after the header.
    check(entry.span.size == entry.fields.dwLength && entry.span.size >= kCertificateHeaderSize,
          "an entry is dwLength bytes");
    check(entry.certificate.offset == entry.span.offset + kCertificateHeaderSize &&
              entry.certificate.end() == entry.span.end(),
          "the certificate follows its header");
    check(entry.padding.offset == entry.span.end() && entry.padding.size < kCertificateAlignment,
          "the padding follows the entry");
    next = entry.padding.end();
  }
  // The alignment span is always checked against the file, even when it is empty.
  check(reading.alignment.size < kCertificateAlignment && file.contains(reading.alignment),
        "the alignment is fewer than 8 bytes of the file");
  // Anything left after the entries starts where the last entry's padding ended and stays inside
  // the table.
  if (reading.after_entries.size > 0) {
    check(reading.after_entries.offset == next && reading.table.contains(reading.after_entries),
          "what follows the entries is the rest of the table");
  }
}

// Even an unsigned file must yield a 64-character Authenticode SHA-256 digest text, since a file
// in memory can always be digested.
void check_signatures(const SignaturesReading& reading, const CertificateTableReading& table) {
  check_notes(reading.notes);
  check(reading.signatures.size() <= kMaxSignatures, "at most kMaxSignatures signatures");
  check(reading.authenticode_sha256.size() == 64, "a file in memory has its Authenticode digest");
  for (std::size_t i = 0; i < reading.signatures.size(); ++i) {
    const FileSignature& signature = reading.signatures[i];
    // Signatures name their certificate entry by index, and a nested signature's holder has a
    // smaller index, so it is listed earlier.
    check(signature.entry < table.entries.size(), "a signature is an entry's");
    check(!signature.nested_in || *signature.nested_in < i, "a nested one follows its holder");
    // Only a top-level signature may have bytes after its blob, and those bytes lie within its
    // entry's certificate.
    if (signature.after_blob.size > 0) {
      check(!signature.nested_in &&
                table.entries[signature.entry].certificate.contains(signature.after_blob),
            "what follows a blob lies in its entry");
    }
    // A digest verdict of NotChecked comes with a note saying why, and every other verdict comes
    // with none.
    check((signature.digest == DigestVerdict::NotChecked) == !signature.digest_note.empty(),
          "a digest is checked, or why not is said");
    // A compared digest's text is twice the size of the signed digest's bytes, except where the
    // verdict is DoesNotMatch.
    check(signature.digest == DigestVerdict::NotChecked ||
              signature.file_digest.size() == 2 * signature.summary.file_digest.size() ||
              signature.digest == DigestVerdict::DoesNotMatch,
          "a digest compared is the signed one's size, or differs");
  }
}

// A name's span: in the file, the name and its terminator.
void check_name(bool read, const std::string& name, const FileSpan& span, const FileSpan& file,
                std::size_t limit) {
  // A name that was not read is not checked.
  if (!read) return;
  // The span holds the name and one terminator: "a.dll" spans 6 bytes. The name must also be
  // within the caller's limit.
  check(file.contains(span) && span.size == name.size() + 1 && name.size() <= limit,
        "a name lies in the file with its terminator, within its limit");
  // No NUL appears inside the name, so its terminator is the span's last byte.
  check(name.find('\0') == std::string::npos, "a name holds no terminator");
}

// Returns the functions the module's lookup table gave.
std::size_t check_module(const ImportedModule& module, const FileSpan& file, bool plus) {
  // The module's name is held to kMaxImportNameLength.
  check_name(module.name_read, module.name, module.name_span, file, kMaxImportNameLength);
  check(module.functions.size() <= kMaxImportsPerDll, "at most kMaxImportsPerDll functions");
  if (module.lookup_table.size > 0)
    check(file.contains(module.lookup_table), "a table in the file");
  // An address table, when present, is as long as its lookup table.
  if (module.address_table) {
    check(file.contains(*module.address_table) &&
              module.address_table->size == module.lookup_table.size,
          "an address table in the file, as long as its lookup table");
  }
  // Lookup entries are 8 bytes in PE32+ and 4 otherwise.
  const std::size_t thunk = plus ? 8 : 4;
  for (std::size_t i = 0; i < module.functions.size(); ++i) {
    const ImportedFunction& function = module.functions[i];
    check(function.thunk != 0, "no function from a zero entry");
    // Function i's entry sits at i entries into the lookup table: the fourth in PE32+ is at offset
    // + 24, 8 bytes. No entry is skipped between functions.
    check(function.thunk_span == FileSpan{module.lookup_table.offset + i * thunk, thunk} &&
              module.lookup_table.contains(function.thunk_span),
          "the entries lie one after another in their table");
    check(!(function.by_ordinal && function.name_read), "by ordinal or by name");
    if (function.name_read) {
      // A hint/name entry is a 2-byte hint, the name and its terminator, hence name size + 3.
      check(file.contains(function.hint_name_span) &&
                function.hint_name_span.size == function.name.size() + 3 &&
                function.name.size() <= kMaxImportNameLength,
            "a hint/name entry lies in the file");
    }
  }
  return module.functions.size();
}

// Functions of plain and delay-loaded modules are summed for the file-wide limit.
void check_imports(const ImportsReading& reading, const FileSpan& file, bool plus) {
  check_notes(reading.notes);
  check(reading.dlls.size() <= kMaxImportDescriptors &&
            reading.delay_dlls.size() <= kMaxImportDescriptors,
        "at most kMaxImportDescriptors descriptors");
  std::size_t functions = 0;
  for (const ImportedDll& dll : reading.dlls) {
    check(reading.table.contains(dll.span) && dll.span.size == kImportDescriptorSize,
          "a descriptor lies in its table");
    functions += check_module(dll, file, plus);
  }
  for (const DelayImportedDll& dll : reading.delay_dlls) {
    check(reading.delay_table.contains(dll.span) && dll.span.size == kDelayImportDescriptorSize,
          "a delay descriptor lies in its table");
    // A delay descriptor that uses virtual addresses cannot come from a PE32+ file.
    check(!(dll.virtual_addresses && plus), "no PE32+ descriptor of virtual addresses");
    functions += check_module(dll, file, plus);
  }
  check(functions <= kMaxImportsPerFile, "at most kMaxImportsPerFile functions");
  if (reading.table.size > 0) check(file.contains(reading.table), "the import table in the file");
  if (reading.delay_table.size > 0) check(file.contains(reading.delay_table), "the delay table");
  // Each bound descriptor and each of its forwarder references count as one record toward
  // kMaxBoundImports.
  std::size_t bound = 0;
  if (reading.bound_table.size > 0) check(file.contains(reading.bound_table), "the bound table");
  for (const BoundImport& entry : reading.bound) {
    ++bound;
    check(reading.bound_table.contains(entry.span), "a bound descriptor lies in its table");
    check_name(entry.name_read, entry.name, entry.name_span, file, kMaxImportNameLength);
    for (const BoundForwarderRef& ref : entry.forwarder_refs) {
      ++bound;
      check(reading.bound_table.contains(ref.span), "a forwarder reference lies in the table");
      check_name(ref.name_read, ref.name, ref.name_span, file, kMaxImportNameLength);
    }
  }
  check(bound <= kMaxBoundImports, "at most kMaxBoundImports bound records");
  // The hash input is bounded per imported function by two names and 2 more bytes, so a file with
  // no functions must give an empty input.
  const std::string hash_input = import_hash_input(reading);
  check(hash_input.size() <= functions * (2 * kMaxImportNameLength + 2),
        "the hash's text holds a DLL and a function name an import");
}

// With no directory read, no function may be reported.
void check_exports(const ExportsReading& reading, const FileSpan& file) {
  check_notes(reading.notes);
  check(reading.functions.size() <= kMaxExportFunctions, "at most kMaxExportFunctions functions");
  if (!reading.read) {
    check(reading.functions.empty(), "no functions without the directory");
    return;
  }
  check(file.contains(reading.directory) && reading.directory.size == kExportDirectorySize,
        "the directory lies in the file");
  // TimeDateStamp is the 4 bytes at offset 4 of the directory.
  check(reading.time_date_stamp == FileSpan{reading.directory.offset + 4, 4},
        "TimeDateStamp is the directory's second field");
  check_name(reading.name_read, reading.name, reading.name_span, file, kMaxExportNameLength);
  for (const FileSpan& table :
       {reading.functions_table, reading.names_table, reading.ordinals_table}) {
    if (table.size > 0) check(file.contains(table), "an export table lies in the file");
  }
  // Each name table entry is 4 bytes, so size / 4 is its entry count.
  check(reading.names_table.size / 4 <= kMaxExportNames, "at most kMaxExportNames names");
  std::size_t names = 0;
  for (const ExportedFunction& function : reading.functions) {
    // Every reported export has a non-zero RVA.
    check(function.rva != 0, "no export of RVA 0");
    // The sum is taken in 64 bits so a large Base does not wrap: Base 0xFFFFFFFF and index 2 give
    // 0x100000001.
    check(function.ordinal == std::uint64_t{reading.fields.Base} + function.index,
          "an ordinal is Base + index");
    // An export's RVA is the 4 bytes at 4 * index into the address table.
    check(function.rva_span == FileSpan{reading.functions_table.offset + 4 * function.index, 4} &&
              reading.functions_table.contains(function.rva_span),
          "an RVA lies at its index in the address table");
    check(function.forwarded || !function.forwarder, "a forwarder only where forwarded");
    if (function.forwarder) {
      check_name(true, *function.forwarder, function.forwarder_span, file, kMaxExportNameLength);
    }
    // Names are counted over all functions and may not outnumber the name table's entries.
    for (const ExportName& name : function.names) {
      ++names;
      check_name(true, name.name, name.span, file, kMaxExportNameLength);
    }
  }
  check(names <= reading.names_table.size / 4, "no more names than the name table's entries");
}

}  // namespace
}  // namespace twinlens

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace twinlens;
  test::MemoryFile file(test::Bytes(data, data + size));
  // Only a file whose headers read completely goes on to the readers.
  const HeaderReading headers = read_headers(file, ReadingRules{false, true, true});
  if (headers.stop != ReadStop::Complete) return 0;
  const Image image(file, headers);
  const FileSpan whole{0, size};
  // Reads made for the headers are set aside, so each bound below counts only what its readers
  // asked.
  const std::size_t header_reads = file.asked.size();

  check_debug(read_debug_directory(image), whole);
  check_rich(read_rich_header(image), whole, image);
  const CertificateTableReading certificates = read_certificate_table(image);
  check_certificates(certificates, whole);

  // A table read and a payload an entry; the stub; the certificate table's
  // alignment, and a header and the padding a certificate.
  check(file.asked.size() - header_reads <= 1 + kMaxDebugEntries + 1 + 1 + 2 * kMaxCertificates,
        "a bounded number of reads");

  // The imports: a read a descriptor table; a DLL name, a hint/name entry
  // a function and a read of 512 lookup entries (and one over) a module; a
  // name a bound record.
  std::size_t reads = file.asked.size();
  const ImportsReading imports = read_imports(image);
  check_imports(imports, whole, image.pe32_plus());
  std::size_t expected = 3;
  // A module may take 3 reads plus its functions scaled by 513 / 512: 1024 functions allow 3 +
  // 1026 reads.
  for (const ImportedDll& dll : imports.dlls) expected += 3 + dll.functions.size() * 513 / 512;
  for (const DelayImportedDll& dll : imports.delay_dlls) {
    expected += 3 + dll.functions.size() * 513 / 512;
  }
  // A bound record may take one read, plus one read for each of its forwarder references.
  for (const BoundImport& bound : imports.bound) expected += 1 + bound.forwarder_refs.size();
  check(file.asked.size() - reads <= expected, "a bounded number of import reads");

  // The exports: the directory, its name and three tables; a name or a
  // forwarder string a function and a name.
  reads = file.asked.size();
  const ExportsReading exports = read_exports(image);
  check_exports(exports, whole);
  // The exports may take five reads, plus one per function and one per name table entry.
  check(file.asked.size() - reads <= 5 + exports.functions.size() + exports.names_table.size / 4,
        "a bounded number of export reads");
  // Every signature, nested ones to their limits, and the file digested.
  check_signatures(read_signatures(image, certificates), certificates);
  // Every read counts here, including those made for the headers.
  check(std::all_of(file.asked.begin(), file.asked.end(),
                    [](std::size_t count) { return count <= kMaxStructureRead; }),
        "no read larger than kMaxStructureRead");
  return 0;
}
