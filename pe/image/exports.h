// What a DLL exports: its export directory (directory entry 0), its own
// name, and each function by ordinal with its names, its RVA or, where that
// RVA lies inside the directory's range, the forwarder string it points at
// ("NTDLL.RtlAllocateHeap"). Each piece with where it lies in the file, and
// notes on what the file got wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

inline constexpr int kExportDirectory = 0;
inline constexpr std::size_t kExportDirectorySize = 40;

// The name ordinal table's entries are 16 bits, so a name reaches only the
// first 65,536 functions, and the loader's ordinals (Base + index) are 16
// bits too; a directory that claims more functions (NumberOfFunctions in the
// millions) is read this far.
inline constexpr std::size_t kMaxExportFunctions = 65536;
// Each name is one read, of a function among kMaxExportFunctions; a DLL
// with more names than that names its functions over and over.
inline constexpr std::size_t kMaxExportNames = 65536;
// The longest name or forwarder string read: MSVC truncates decorated names
// at 4,096 bytes; a longer one has lost its terminator.
inline constexpr std::size_t kMaxExportNameLength = 4096;

struct ImageExportDirectory {
  std::uint32_t Characteristics = 0;
  std::uint32_t TimeDateStamp = 0;
  std::uint16_t MajorVersion = 0;
  std::uint16_t MinorVersion = 0;
  std::uint32_t Name = 0;
  std::uint32_t Base = 0;
  std::uint32_t NumberOfFunctions = 0;
  std::uint32_t NumberOfNames = 0;
  std::uint32_t AddressOfFunctions = 0;
  std::uint32_t AddressOfNames = 0;
  std::uint32_t AddressOfNameOrdinals = 0;
};

template <class Record, class Visit>
constexpr void visit_fields_of_export_directory(Record& r, Visit&& visit) {
  visit("Characteristics", r.Characteristics);
  visit("TimeDateStamp", r.TimeDateStamp);
  visit("MajorVersion", r.MajorVersion);
  visit("MinorVersion", r.MinorVersion);
  visit("Name", r.Name);
  visit("Base", r.Base);
  visit("NumberOfFunctions", r.NumberOfFunctions);
  visit("NumberOfNames", r.NumberOfNames);
  visit("AddressOfFunctions", r.AddressOfFunctions);
  visit("AddressOfNames", r.AddressOfNames);
  visit("AddressOfNameOrdinals", r.AddressOfNameOrdinals);
}

// A name of an exported function, from the name table.
struct ExportName {
  std::string name;
  std::uint32_t index = 0;  // its place in the name (and name ordinal) table
  FileSpan span;            // the name and its terminator
};

// A function of the export address table whose RVA is not 0 (slots of RVA
// 0 are gaps in the ordinals, and are left out).
struct ExportedFunction {
  std::uint32_t index = 0;    // in the export address table
  std::uint64_t ordinal = 0;  // Base + index
  std::uint32_t rva = 0;      // the table's entry
  FileSpan rva_span;          // that entry's 4 bytes
  // Its names in name-table order: none, one, or several.
  std::vector<ExportName> names;
  // An RVA inside the export directory's range points at a forwarder
  // string ("DLL.Function" or "DLL.#Ordinal"): `forwarded` is set, and
  // `forwarder` holds the string when the file holds it with its terminator.
  bool forwarded = false;
  std::optional<std::string> forwarder;
  FileSpan forwarder_span;  // the string and its terminator
};

struct ExportsReading {
  bool present = false;  // the file has an export directory entry
  bool read = false;     // its 40 bytes were read
  ImageExportDirectory fields;
  FileSpan directory;        // the 40 bytes
  FileSpan time_date_stamp;  // the TimeDateStamp field's 4 bytes, which a rebuild changes
  std::string name;          // the DLL's own name, when name_read
  bool name_read = false;
  FileSpan name_span;
  // The three tables as far as they were read.
  FileSpan functions_table;
  FileSpan names_table;
  FileSpan ordinals_table;
  std::vector<ExportedFunction> functions;  // by index
  std::vector<std::string> notes;
};

ExportsReading read_exports(const Image& image);

}  // namespace twinlens
