// What a file imports: the import directory (directory entry 1), its
// IMAGE_IMPORT_DESCRIPTORs and the functions each DLL's lookup table names;
// the delay-load imports (entry 13) read the same way; and the bound imports
// (entry 11), the time stamps of the DLLs the file was bound against. Each
// piece with where it lies in the file, and notes on what the file got wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

// kImportDirectory (1) is pe_records.h's.
inline constexpr int kBoundImportDirectory = 11;
inline constexpr int kDelayImportDirectory = 13;
inline constexpr std::size_t kImportDescriptorSize = 20;
inline constexpr std::size_t kDelayImportDescriptorSize = 32;
inline constexpr std::size_t kBoundImportDescriptorSize = 8;

// Programs import from a few dozen DLLs, the largest from a few hundred; a
// descriptor table that goes on past this many has lost its terminator.
inline constexpr std::size_t kMaxImportDescriptors = 4096;
// An import is named or numbered by a 16-bit ordinal, so no DLL has more
// functions to import than this; a lookup table that runs on past it never
// ends.
inline constexpr std::size_t kMaxImportsPerDll = 65536;
// The longest name read: MSVC truncates decorated names at 4,096 bytes, the
// longest any linker writes; a longer one has lost its terminator.
inline constexpr std::size_t kMaxImportNameLength = 4096;
// The functions read from one file, all directories together: the largest
// real programs import a few thousand; this bounds the names read (each at
// most kMaxImportNameLength bytes) to 256 MiB however the tables lie.
inline constexpr std::size_t kMaxImportsPerFile = 65536;
// Bound import descriptors and forwarder references together: one each per
// DLL the file was bound against, and those DLLs' own forwards.
inline constexpr std::size_t kMaxBoundImports = 4096;

// The flag of a lookup-table entry that imports by ordinal: the top bit of
// the 32-bit (PE32) or 64-bit (PE32+) entry.
inline constexpr std::uint64_t kImportByOrdinal32 = 0x80000000u;
inline constexpr std::uint64_t kImportByOrdinal64 = 0x8000000000000000u;
// Bit 0 of a delay-load descriptor's Attributes: its fields are RVAs. Old
// linkers (before Visual C++ 6.0) left it clear and wrote virtual addresses.
inline constexpr std::uint32_t kDelayAttributesRva = 1;

struct ImageImportDescriptor {
  std::uint32_t OriginalFirstThunk = 0;
  std::uint32_t TimeDateStamp = 0;
  std::uint32_t ForwarderChain = 0;
  std::uint32_t Name = 0;
  std::uint32_t FirstThunk = 0;
};

template <class Record, class Visit>
constexpr void visit_fields_of_import_descriptor(Record& r, Visit&& visit) {
  visit("OriginalFirstThunk", r.OriginalFirstThunk);
  visit("TimeDateStamp", r.TimeDateStamp);
  visit("ForwarderChain", r.ForwarderChain);
  visit("Name", r.Name);
  visit("FirstThunk", r.FirstThunk);
}

// ImgDelayDescr, as delayimp.h names its fields.
struct ImageDelayImportDescriptor {
  std::uint32_t Attributes = 0;
  std::uint32_t DllNameRVA = 0;
  std::uint32_t ModuleHandleRVA = 0;
  std::uint32_t ImportAddressTableRVA = 0;
  std::uint32_t ImportNameTableRVA = 0;
  std::uint32_t BoundImportAddressTableRVA = 0;
  std::uint32_t UnloadInformationTableRVA = 0;
  std::uint32_t TimeDateStamp = 0;
};

template <class Record, class Visit>
constexpr void visit_fields_of_delay_import_descriptor(Record& r, Visit&& visit) {
  visit("Attributes", r.Attributes);
  visit("DllNameRVA", r.DllNameRVA);
  visit("ModuleHandleRVA", r.ModuleHandleRVA);
  visit("ImportAddressTableRVA", r.ImportAddressTableRVA);
  visit("ImportNameTableRVA", r.ImportNameTableRVA);
  visit("BoundImportAddressTableRVA", r.BoundImportAddressTableRVA);
  visit("UnloadInformationTableRVA", r.UnloadInformationTableRVA);
  visit("TimeDateStamp", r.TimeDateStamp);
}

// IMAGE_BOUND_IMPORT_DESCRIPTOR; an IMAGE_BOUND_FORWARDER_REF has the same
// layout with its last field Reserved.
struct ImageBoundImportDescriptor {
  std::uint32_t TimeDateStamp = 0;
  std::uint16_t OffsetModuleName = 0;
  std::uint16_t NumberOfModuleForwarderRefs = 0;
};

template <class Record, class Visit>
constexpr void visit_fields_of_bound_import_descriptor(Record& r, Visit&& visit) {
  visit("TimeDateStamp", r.TimeDateStamp);
  visit("OffsetModuleName", r.OffsetModuleName);
  visit("NumberOfModuleForwarderRefs", r.NumberOfModuleForwarderRefs);
}

// One entry of a lookup table.
struct ImportedFunction {
  std::uint64_t thunk = 0;  // the entry as written, 32 or 64 bits
  FileSpan thunk_span;      // the entry in the lookup table
  bool by_ordinal = false;
  std::uint16_t ordinal = 0;  // by ordinal: the entry's low 16 bits
  // By name: the hint and the name from the hint/name entry the thunk points
  // at, when the file holds it with its terminator (name_read).
  std::uint16_t hint = 0;
  std::string name;
  bool name_read = false;
  FileSpan hint_name_span;  // the hint, the name and its terminator
};

// What the two kinds of import descriptor share: the DLL's name and the
// functions its lookup table names.
struct ImportedModule {
  std::string name;        // the DLL's name as written, when name_read
  bool name_read = false;  // held with its terminator within kMaxImportNameLength
  FileSpan name_span;      // the name and its terminator
  // The table the functions were read from: the lookup (name) table, or the
  // address table where the descriptor gives no lookup table. The span runs
  // over the entries read and the zero entry that ends them.
  std::uint32_t lookup_rva = 0;
  bool lookup_is_address_table = false;
  FileSpan lookup_table;
  // The address table (FirstThunk, ImportAddressTableRVA): as many entries
  // as the lookup table read, when the file holds them all.
  std::optional<FileSpan> address_table;
  std::vector<ImportedFunction> functions;
};

struct ImportedDll : ImportedModule {
  ImageImportDescriptor fields;
  FileSpan span;  // the descriptor's 20 bytes
};

struct DelayImportedDll : ImportedModule {
  ImageDelayImportDescriptor fields;  // as written
  FileSpan span;                      // the descriptor's 32 bytes
  // Attributes bit 0 clear in a PE32 file: the fields and the lookup
  // table's entries are virtual addresses, read here with ImageBase taken
  // off those that lie in the image (as pefile reads them), and noted.
  bool virtual_addresses = false;
};

struct BoundForwarderRef {
  ImageBoundImportDescriptor fields;  // NumberOfModuleForwarderRefs: the Reserved field
  FileSpan span;
  std::string name;  // at OffsetModuleName from the directory's start, when name_read
  bool name_read = false;
  FileSpan name_span;
};

struct BoundImport {
  ImageBoundImportDescriptor fields;
  FileSpan span;
  std::string name;
  bool name_read = false;
  FileSpan name_span;
  std::vector<BoundForwarderRef> forwarder_refs;
};

struct ImportsReading {
  bool present = false;  // the file has an import directory entry
  FileSpan table;        // the descriptors read and the zero one that ends them
  std::vector<ImportedDll> dlls;

  bool delay_present = false;
  FileSpan delay_table;
  std::vector<DelayImportedDll> delay_dlls;

  bool bound_present = false;
  FileSpan bound_table;  // the descriptors and references read, and the zero one
  std::vector<BoundImport> bound;

  std::vector<std::string> notes;
};

ImportsReading read_imports(const Image& image);

// The text whose MD5 is the file's import hash, as pefile's get_imphash()
// makes it from the import directory alone (no delay-load imports): for each
// function of each DLL in order, "dll.function" in lower case, where dll is
// the DLL's name without a ".dll", ".ocx" or ".sys" extension and function
// is its name, or for one imported by ordinal the name pefile's ordinal
// tables give it (ws2_32, wsock32, oleaut32) or "ord<N>"; joined by ",".
// As in pefile, a DLL name of other characters than a DOS file name's is
// "*invalid*", a function name of other characters than a mangled name's
// is left out, and so is every function of a DLL whose table has a name
// the file does not hold.
std::string import_hash_input(const ImportsReading& reading);

}  // namespace twinlens
