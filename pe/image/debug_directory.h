// The debug directory (directory entry 6): its IMAGE_DEBUG_DIRECTORY
// entries, where each entry and its payload lie in the file, and the two
// payloads that tell builds apart: the CodeView record (the PDB's identity
// and path) and the REPRO entry's hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

inline constexpr int kDebugDirectory = 6;
inline constexpr std::size_t kDebugEntrySize = 28;
// Linkers write a handful of entries (MSVC up to six, lld three); a
// directory that claims more than this is read this far and said to be so.
inline constexpr std::size_t kMaxDebugEntries = 4096;

// Debug types by their winnt.h numbers.
inline constexpr std::uint32_t kDebugTypeCodeView = 2;
inline constexpr std::uint32_t kDebugTypeRepro = 16;

struct ImageDebugDirectory {
  std::uint32_t Characteristics = 0;
  std::uint32_t TimeDateStamp = 0;
  std::uint16_t MajorVersion = 0;
  std::uint16_t MinorVersion = 0;
  std::uint32_t Type = 0;
  std::uint32_t SizeOfData = 0;
  std::uint32_t AddressOfRawData = 0;
  std::uint32_t PointerToRawData = 0;
};

template <class Record, class Visit>
constexpr void visit_fields_of_debug_directory(Record& r, Visit&& visit) {
  visit("Characteristics", r.Characteristics);
  visit("TimeDateStamp", r.TimeDateStamp);
  visit("MajorVersion", r.MajorVersion);
  visit("MinorVersion", r.MinorVersion);
  visit("Type", r.Type);
  visit("SizeOfData", r.SizeOfData);
  visit("AddressOfRawData", r.AddressOfRawData);
  visit("PointerToRawData", r.PointerToRawData);
}

// The name of a debug type as winnt.h has it without IMAGE_DEBUG_TYPE_
// ("CODEVIEW", "REPRO"), or "unknown" for a number it does not name.
const char* debug_type_name(std::uint32_t type);

enum class CodeViewFormat { Rsds, Nb10 };

// A CodeView payload: RSDS (PDB 7.0) or NB10 (PDB 2.0).
struct CodeViewRecord {
  CodeViewFormat format = CodeViewFormat::Rsds;
  std::array<std::uint8_t, 16> guid{};  // RSDS: the 16 bytes as stored
  std::string guid_text;                // RSDS: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  std::uint32_t offset = 0;             // NB10: CvHeaderOffset
  std::uint32_t signature = 0;          // NB10: the PDB's time stamp
  std::uint32_t age = 0;
  // The path's bytes up to its terminator, or to the payload's end when it
  // has none (pdb_path_terminated is then false); not checked as UTF-8.
  std::string pdb_path;
  bool pdb_path_terminated = false;
  FileSpan fixed_fields;   // the signature up to the age: 24 bytes (RSDS) or 16 (NB10)
  FileSpan pdb_path_span;  // the path with its terminator when it has one
};

// A REPRO payload: a 4-byte length and that many bytes of hash.
struct ReproHash {
  std::uint32_t length = 0;
  std::vector<std::uint8_t> hash;
  FileSpan hash_span;
};

struct DebugEntry {
  ImageDebugDirectory fields;
  const char* type_name = "unknown";
  FileSpan span;  // the entry's 28 bytes
  // What the file holds of SizeOfData bytes at PointerToRawData; nothing
  // when SizeOfData or PointerToRawData is 0.
  std::optional<FileSpan> payload;
  // Where AddressOfRawData lies in the file, through the section table;
  // nothing when it is 0 or maps to no byte of the file.
  std::optional<std::uint64_t> mapped_offset;
  std::optional<CodeViewRecord> codeview;  // a CODEVIEW entry's RSDS or NB10 record
  std::optional<ReproHash> repro;          // a REPRO entry's hash; nothing for an empty one
};

struct DebugDirectoryReading {
  bool present = false;  // the file has a debug directory entry
  FileSpan table;        // the entries read
  std::vector<DebugEntry> entries;
  std::vector<std::string> notes;
};

DebugDirectoryReading read_debug_directory(const Image& image);

}  // namespace twinlens
