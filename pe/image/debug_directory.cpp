/*
 * Reads the debug directory as an array of 28-byte entries and, for each one, locates its payload
 * and decodes it when it is a CodeView or REPRO record. read_debug_directory limits the entry
 * count three ways: by the directory's Size, by kMaxDebugEntries, and by the bytes the file holds
 * at the mapped RVA. It then calls read_payload for each entry in order. read_payload checks
 * AddressOfRawData against PointerToRawData and reads the payload from PointerToRawData. That read
 * is capped at kMaxStructureRead, and read_payload passes it to decode_codeview or decode_repro.
 * Every problem becomes a note, and an entry is kept even when its payload is not decoded.
 */
#include "pe/image/debug_directory.h"

#include <algorithm>
#include <cstdio>

#include "pe/image/little_endian.h"
#include "pe/pe_records.h"

namespace twinlens {
namespace {

constexpr auto kAllDebugFields = [](auto& record, auto&& visit) {
  visit_fields_of_debug_directory(record, visit);
};
// The entry's visited fields must pack to exactly 28 bytes, the stride used to slice the table
// below.
static_assert(packed_size<ImageDebugDirectory>(kAllDebugFields) == kDebugEntrySize);

// Types 17 and 19 are the portable PDB's, 18 the sample-based PGO data's.
constexpr const char* kDebugTypeNames[] = {"UNKNOWN",    "COFF",        "CODEVIEW",
                                           "FPO",        "MISC",        "EXCEPTION",
                                           "FIXUP",      "OMAP_TO_SRC", "OMAP_FROM_SRC",
                                           "BORLAND",    "RESERVED10",  "CLSID",
                                           "VC_FEATURE", "POGO",        "ILTCG",
                                           "MPX",        "REPRO",       "EMBEDDED_PORTABLE_PDB",
                                           "SPGO",       "PDBCHECKSUM", "EX_DLLCHARACTERISTICS"};

constexpr std::size_t kRsdsSize = 24;  // "RSDS", the GUID, the age
constexpr std::size_t kNb10Size = 16;  // "NB10", the offset, the signature, the age

// The first three groups are read little-endian and the last eight bytes are printed in stored
// order. For example, stored bytes 01 02 03 04 begin the text with "{04030201". The formatted text
// takes 38 characters plus its terminator, which fits in 40.
std::string guid_text(const std::array<std::uint8_t, 16>& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                little_endian<std::uint32_t>(g.data(), 0),
                little_endian<std::uint16_t>(g.data(), 4),
                little_endian<std::uint16_t>(g.data(), 6), g[8], g[9], g[10], g[11], g[12], g[13],
                g[14], g[15]);
  return text;
}

// Decodes a CodeView payload, all of which is in `bytes`, found at `offset`.
std::optional<CodeViewRecord> decode_codeview(const std::vector<std::uint8_t>& bytes,
                                              std::uint64_t offset, const std::string& entry,
                                              std::vector<std::string>& notes) {
  if (bytes.size() < 4) {
    notes.push_back(entry + ": CodeView payload of " + std::to_string(bytes.size()) +
                    " bytes has no signature");
    return {};
  }
  // The signature is compared as four raw bytes. A payload too short for the signature has already
  // been turned away, so these four bytes always exist.
  const std::string signature(bytes.begin(), bytes.begin() + 4);
  CodeViewRecord record;
  std::size_t fixed = 0;
  if (signature == "RSDS") {
    fixed = kRsdsSize;
  } else if (signature == "NB10") {
    record.format = CodeViewFormat::Nb10;
    fixed = kNb10Size;
  } else {
    notes.push_back(entry + ": CodeView signature " + hex_text(le32(bytes, 0)) +
                    " is neither RSDS nor NB10; not decoded");
    return {};
  }
  // RSDS needs 24 bytes: 4 for the signature, 16 for the GUID and 4 for the age. NB10 needs 16:
  // the signature, then offset, signature and age at 4, 8 and 12.
  if (bytes.size() < fixed) {
    notes.push_back(entry + ": " + signature + " record of " + std::to_string(bytes.size()) +
                    " bytes is shorter than its " + std::to_string(fixed) + " fixed bytes");
    return {};
  }
  if (record.format == CodeViewFormat::Rsds) {
    std::copy_n(bytes.begin() + 4, record.guid.size(), record.guid.begin());
    record.guid_text = guid_text(record.guid);
    record.age = le32(bytes, 20);
  } else {
    record.offset = le32(bytes, 4);
    record.signature = le32(bytes, 8);
    record.age = le32(bytes, 12);
  }
  record.fixed_fields = {offset, fixed};
  // The PDB path runs from the end of the fixed fields to the first zero, and its span counts that
  // zero when one is found. For example, an RSDS payload of 24 bytes followed by "a.pdb" and a
  // zero gives the path "a.pdb" and the span {offset+24, 6}.
  const auto path_start = bytes.begin() + static_cast<std::ptrdiff_t>(fixed);
  const auto terminator = std::find(path_start, bytes.end(), std::uint8_t{0});
  record.pdb_path.assign(path_start, terminator);
  record.pdb_path_terminated = terminator != bytes.end();
  record.pdb_path_span = {offset + fixed,
                          record.pdb_path.size() + (record.pdb_path_terminated ? 1 : 0)};
  if (!record.pdb_path_terminated) {
    notes.push_back(entry + ": the PDB path has no terminator within the payload");
  }
  return record;
}

// Decodes a REPRO payload, all of which is in `bytes`, found at `offset`.
std::optional<ReproHash> decode_repro(const std::vector<std::uint8_t>& bytes, std::uint64_t offset,
                                      const std::string& entry, std::vector<std::string>& notes) {
  if (bytes.size() < 4) {
    notes.push_back(entry + ": REPRO payload of " + std::to_string(bytes.size()) +
                    " bytes has no hash length");
    return {};
  }
  ReproHash repro;
  repro.length = le32(bytes, 0);
  // The payload holds at least 4 bytes at this point, so the subtraction cannot wrap. A payload of
  // 36 bytes with length 32 yields a 32-byte hash at offset+4.
  if (repro.length > bytes.size() - 4) {
    notes.push_back(entry + ": REPRO hash claims " + std::to_string(repro.length) +
                    " bytes; the payload holds " + std::to_string(bytes.size() - 4));
    return {};
  }
  const auto hash = bytes.begin() + 4;
  repro.hash.assign(hash, hash + static_cast<std::ptrdiff_t>(repro.length));
  repro.hash_span = {offset + 4, repro.length};
  return repro;
}

// Where the entry's payload lies, its place by AddressOfRawData, and the
// decoded CodeView or REPRO payload.
void read_payload(const Image& image, std::size_t index, DebugEntry& entry,
                  std::vector<std::string>& notes) {
  const ImageDebugDirectory& f = entry.fields;
  const std::string name = "debug entry " + std::to_string(index);
  // AddressOfRawData is only checked against the file offset it maps to. The payload itself is
  // always taken from PointerToRawData.
  if (f.AddressOfRawData != 0) {
    const std::optional<FileSpan> mapped = image.file_span_of_rva(f.AddressOfRawData);
    if (!mapped) {
      notes.push_back(name + ": AddressOfRawData " + hex_text(f.AddressOfRawData) +
                      " maps to no byte of the file");
    } else {
      entry.mapped_offset = mapped->offset;
      if (mapped->offset != f.PointerToRawData) {
        notes.push_back(name + ": AddressOfRawData " + hex_text(f.AddressOfRawData) +
                        " lies at file offset " + hex_text(mapped->offset) +
                        "; PointerToRawData is " + hex_text(f.PointerToRawData));
      }
    }
  }
  // Without a size or a file offset, the entry has no payload span. The AddressOfRawData note
  // above is still made.
  if (f.SizeOfData == 0 || f.PointerToRawData == 0) return;

  const std::uint64_t file_size = image.file_size();
  if (f.PointerToRawData >= file_size) {
    notes.push_back(name + ": payload at " + hex_text(f.PointerToRawData) +
                    " lies past the end of the file (" + hex_text(file_size) + ")");
    return;
  }
  // The payload is clipped at the file's end. The check above keeps file_size - PointerToRawData
  // from wrapping around.
  const std::uint64_t held = std::min<std::uint64_t>(f.SizeOfData, file_size - f.PointerToRawData);
  entry.payload = FileSpan{f.PointerToRawData, held};
  if (held < f.SizeOfData) {
    notes.push_back(name + ": payload of " + std::to_string(f.SizeOfData) + " bytes at " +
                    hex_text(f.PointerToRawData) + " runs past the end of the file; " +
                    std::to_string(held) + " held");
    // A clipped payload keeps its span but is not decoded, even when it is CodeView or REPRO.
    return;
  }
  if (f.Type != kDebugTypeCodeView && f.Type != kDebugTypeRepro) return;

  // Only the first kMaxStructureRead bytes are read and decoded. A CodeView path that runs past
  // that cap is therefore reported as having no terminator.
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(held, kMaxStructureRead));
  if (count < held) {
    notes.push_back(name + ": payload of " + std::to_string(held) + " bytes; the first " +
                    std::to_string(count) + " read");
  }
  std::vector<std::uint8_t> bytes;
  if (!image.read(f.PointerToRawData, count, bytes)) {
    notes.push_back(name + ": the payload could not be read");
    return;
  }
  if (f.Type == kDebugTypeCodeView) {
    entry.codeview = decode_codeview(bytes, f.PointerToRawData, name, notes);
  } else {
    entry.repro = decode_repro(bytes, f.PointerToRawData, name, notes);
  }
}

}  // namespace

// The names are indexed by Type, covering types 0 through 20. Type 21 or any higher value gives
// "unknown".
const char* debug_type_name(std::uint32_t type) {
  constexpr std::size_t count = sizeof kDebugTypeNames / sizeof kDebugTypeNames[0];
  return type < count ? kDebugTypeNames[type] : "unknown";
}

DebugDirectoryReading read_debug_directory(const Image& image) {
  DebugDirectoryReading reading;
  const std::optional<DirectoryEntry> directory = image.directory(kDebugDirectory);
  if (!directory) return reading;
  reading.present = true;
  std::vector<std::string>& notes = reading.notes;

  // The entry count comes from whole 28-byte entries. For example, Size 60 claims 2 entries, and
  // the 4 bytes left over produce the note below.
  const std::size_t claimed = directory->size / kDebugEntrySize;
  if (claimed == 0) {
    notes.push_back("debug directory of " + std::to_string(directory->size) +
                    " bytes holds no 28-byte entry");
    return reading;
  }
  if (directory->size % kDebugEntrySize != 0) {
    notes.push_back("debug directory of " + std::to_string(directory->size) +
                    " bytes is no whole number of 28-byte entries");
  }
  const std::optional<FileSpan> span = image.file_span_of_rva(directory->rva);
  if (!span) {
    notes.push_back("debug directory at RVA " + hex_text(directory->rva) +
                    " lies in no byte of the file");
    return reading;
  }
  std::size_t count = std::min(claimed, kMaxDebugEntries);
  if (count < claimed) {
    notes.push_back("debug directory claims " + std::to_string(claimed) + " entries; " +
                    std::to_string(count) + " read");
  }
  // What the mapped span holds is capped the same way, so count ends up as the smallest of the
  // claimed count, the limit and the file. For example, Size 84 claims 3 entries, but a span of 60
  // bytes holds only 2, so 2 are read.
  const std::size_t held = static_cast<std::size_t>(
      std::min<std::uint64_t>(span->size / kDebugEntrySize, kMaxDebugEntries));
  if (held < count) {
    notes.push_back("debug directory at RVA " + hex_text(directory->rva) + " claims " +
                    std::to_string(count) + " entries; the file holds " + std::to_string(held));
    count = held;
  }
  std::vector<std::uint8_t> bytes;
  if (!image.read(span->offset, count * kDebugEntrySize, bytes)) {
    notes.push_back("debug directory at " + hex_text(span->offset) + " could not be read");
    return reading;
  }
  // The table span covers only the entries actually read, not the directory's full Size.
  reading.table = {span->offset, bytes.size()};
  for (std::size_t i = 0; i < count; ++i) {
    DebugEntry entry;
    visit_fields_of_debug_directory(entry.fields, LittleEndianFields(bytes, i * kDebugEntrySize));
    entry.type_name = debug_type_name(entry.fields.Type);
    entry.span = {span->offset + i * kDebugEntrySize, kDebugEntrySize};
    // read_payload only fills in payload fields and adds notes, so every entry read from the table
    // is kept.
    read_payload(image, i, entry, notes);
    reading.entries.push_back(std::move(entry));
  }
  return reading;
}

}  // namespace twinlens
