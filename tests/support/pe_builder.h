// Builds small PE32 files in memory for the tests: a valid file first, then
// the test pokes the fields it is about with put16/put32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace twinlens::test {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void put32(Bytes& bytes, std::size_t offset, std::uint32_t value);

// Where make_pe32 puts the NT headers unless told otherwise (its e_lfanew).
inline constexpr std::size_t kNtHeadersAt = 0x80;
// The file offset of e_lfanew in the DOS header.
inline constexpr std::size_t kLfanewOffset = 60;

// Offsets of the fields the tests poke, from the start of the NT headers.
inline constexpr std::size_t kSignatureOffset = 0;
inline constexpr std::size_t kMachineOffset = 4;
inline constexpr std::size_t kNumberOfSectionsOffset = 6;
inline constexpr std::size_t kTimeDateStampOffset = 8;
inline constexpr std::size_t kSizeOfOptionalHeaderOffset = 20;
inline constexpr std::size_t kCharacteristicsOffset = 22;
inline constexpr std::size_t kOptionalHeaderOffset = 24;
inline constexpr std::size_t kMagicOffset = kOptionalHeaderOffset;
inline constexpr std::size_t kCheckSumOffset = kOptionalHeaderOffset + 64;
inline constexpr std::size_t kNumberOfRvaAndSizesOffset = kOptionalHeaderOffset + 92;
inline constexpr std::size_t kDataDirectoryOffset = kOptionalHeaderOffset + 96;
inline constexpr std::size_t kDataDirectoryEntrySize = 8;
// Directory entry i's VirtualAddress is at kDataDirectoryOffset + i * 8, its Size 4 further.
inline constexpr std::size_t kImportSizeOffset = kDataDirectoryOffset + kDataDirectoryEntrySize + 4;
inline constexpr std::size_t kSectionTableOffset = 248;
inline constexpr std::size_t kSectionHeaderSize = 40;

struct SectionSpec {
  std::string name;  // up to 8 bytes, copied as they are
  std::uint32_t virtual_size = 0x1000;
  std::uint32_t virtual_address = 0x1000;
  std::uint32_t size_of_raw_data = 0x200;
  std::uint32_t pointer_to_raw_data = 0x400;
  std::uint32_t characteristics = 0x60000020;
};

struct PeSpec {
  std::int32_t e_lfanew = static_cast<std::int32_t>(kNtHeadersAt);
  std::vector<SectionSpec> sections = {
      {".text", 0x1234, 0x1000, 0x1400, 0x400, 0x60000020},
      {".data", 0x0200, 0x3000, 0x0200, 0x1800, 0xC0000040},
  };
  std::uint32_t import_size = 0x28;
  std::uint32_t time_date_stamp = 0x5F3759DF;
};

// A valid PE32 file: the DOS header, the NT headers at e_lfanew and the
// section headers right behind them, and nothing else.
Bytes make_pe32(const PeSpec& spec = {});

// A valid PE32 file with `count` sections: section i is named "s<i>", lies
// at 0x1000 * (i + 1) with a VirtualSize of 0x200 + i, and has 0x200 raw
// bytes at 0x400 + 0x200 * i; `characteristics` tells files apart.
Bytes make_pe32_with_sections(int count, std::uint32_t characteristics);

// The PE32+ layout (Magic 0x20B, x64): a 264-byte NT headers record with a
// 64-bit ImageBase (0x140000000) and stack and heap sizes, the directory at
// optional-header offset 112 and the section headers right behind it.
inline constexpr std::size_t kNtHeaders64Size = 264;
inline constexpr std::size_t kDataDirectory64Offset = kOptionalHeaderOffset + 112;
Bytes make_pe32_plus(const PeSpec& spec = {});

// ---- Structures in a file's data, for the structure readers' tests ----

// Sets directory entry `index` of a file make_pe32 or make_pe32_plus built,
// in the layout its Magic says.
void put_directory(Bytes& bytes, int index, std::uint32_t rva, std::uint32_t size);

// Grows a built file (zeros) to the end of its sections' raw data, so that
// the bytes the section headers promise are there to write into.
void lay_out_raw_data(Bytes& bytes);

// A debug directory entry's fields.
struct DebugEntryFields {
  std::uint32_t type = 2;  // CODEVIEW
  std::uint32_t size_of_data = 0;
  std::uint32_t address_of_raw_data = 0;
  std::uint32_t pointer_to_raw_data = 0;
  std::uint32_t time_date_stamp = 0x5F3759DF;
  std::uint16_t major_version = 0;
  std::uint16_t minor_version = 0;
  std::uint32_t characteristics = 0;
};
inline constexpr std::size_t kDebugEntrySize = 28;
void put_debug_entry(Bytes& bytes, std::size_t offset, const DebugEntryFields& entry);

// CodeView payloads: RSDS (a GUID as stored, the age, the path and its
// terminator) and NB10 (offset 0, a time stamp, the age, the path).
Bytes codeview_rsds(const std::array<std::uint8_t, 16>& guid, std::uint32_t age,
                    const std::string& pdb_path);
Bytes codeview_nb10(std::uint32_t signature, std::uint32_t age, const std::string& pdb_path);

// Where make_pe32_with_debug_directory puts the debug directory: in .text,
// whose raw data starts at 0x400 for RVA 0x1000.
inline constexpr std::uint32_t kDebugDirectoryRva = 0x1100;
inline constexpr std::size_t kDebugDirectoryAt = 0x500;

struct DebugPayload {
  std::uint32_t type = 2;
  Bytes payload;  // none: SizeOfData, AddressOfRawData and PointerToRawData are 0
};

// Writes a debug directory into a built file whose raw data is laid out, in
// .text at kDebugDirectoryRva: an entry per payload, the payloads right
// behind the entries, 4-byte aligned, their AddressOfRawData and
// PointerToRawData agreeing; and sets its directory entry.
void put_debug_directory(Bytes& bytes, const std::vector<DebugPayload>& payloads);
// The same in a file of make_pe32 or make_pe32_plus, raw data laid out.
Bytes make_pe32_with_debug_directory(const std::vector<DebugPayload>& payloads);
Bytes make_pe32_plus_with_debug_directory(const std::vector<DebugPayload>& payloads);

// A Rich header entry: a tool's product id and build, and how many objects
// it made.
struct RichHeaderEntry {
  std::uint16_t product_id = 0;
  std::uint16_t build = 0;
  std::uint32_t count = 0;
};
// Where the Rich header starts, as Microsoft's linker writes it: right
// behind the 64-byte DOS stub program.
inline constexpr std::size_t kRichHeaderAt = 0x80;

// The key Microsoft's linker XORs its Rich header with: a checksum of the
// DOS header and stub before the header (e_lfanew left out), each byte
// rotated left by its offset, and of the entries, each product-and-build
// dword rotated left by its count, on top of the header's offset.
std::uint32_t rich_header_key(const Bytes& bytes, const std::vector<RichHeaderEntry>& entries);

// A PE32 file as Microsoft's linker lays out its start: the DOS header, the
// DOS stub program at 0x40, the Rich header at 0x80 with those entries, and
// the NT headers 8-byte aligned behind it.
Bytes make_pe32_with_rich_header(const std::vector<RichHeaderEntry>& entries);

// The certificate table of a file: each certificate, with its 8-byte
// WIN_CERTIFICATE header (revision 2.0, PKCS_SIGNED_DATA) and padded to 8
// bytes, appended at the file's end (padded to 8 bytes first), and the
// directory entry set to them.
void append_certificates(Bytes& bytes, const std::vector<Bytes>& certificates);

// ---- The load config, TLS and CLR directories (their readers' tests) ----

// Where the put_* helpers below put each structure: in .text, whose raw data
// starts at 0x400 for RVA 0x1000 (an RVA's offset is RVA - 0xC00), behind
// the debug directory's place and clear of one another.
inline constexpr std::uint32_t kLoadConfigRva = 0x1400;
inline constexpr std::uint32_t kTlsRva = 0x1600;
inline constexpr std::uint32_t kTlsCallbacksRva = 0x1680;
inline constexpr std::uint32_t kClrHeaderRva = 0x1800;
inline constexpr std::uint32_t kClrMetadataRva = 0x1880;
inline constexpr std::size_t kTextRvaToOffset = 0xC00;

// The ImageBase make_pe32 and make_pe32_plus write.
std::uint64_t image_base_of(const Bytes& bytes);

// A load config of `size` bytes (its Size field and its directory entry's
// size) at kLoadConfigRva, every byte after Size holding a pattern: the
// byte at offset i of the structure is (i + 1) mod 256, up to 320 bytes in.
void put_load_config(Bytes& bytes, std::uint32_t size);

// A TLS directory at kTlsRva whose AddressOfCallBacks is the VA of
// kTlsCallbacksRva, with those callbacks' VAs there and a zero behind them;
// the directory's other addresses are VAs near ImageBase.
void put_tls_directory(Bytes& bytes, const std::vector<std::uint64_t>& callbacks);

// A CLR header at kClrHeaderRva (cb 72, runtime 2.5, the flags given) and
// its metadata root at kClrMetadataRva: "BSJB", version 1.1, and the
// version string zero-padded to a multiple of 4, then 16 bytes of stream
// headers' stand-in; MetaData.Size covers it all.
void put_clr_header(Bytes& bytes, std::uint32_t flags, const std::string& version);

// ---- Imports and exports, for their readers' tests ----

// A function imported by name (with its hint) or, where the name is empty,
// by ordinal.
struct ImportFunctionSpec {
  std::string name;
  std::uint16_t hint = 0;
  std::uint16_t ordinal = 0;
};

struct ImportDllSpec {
  std::string dll;
  std::vector<ImportFunctionSpec> functions;
  // No lookup table: OriginalFirstThunk (ImportNameTableRVA) 0, the
  // functions named by the address table alone, as old linkers wrote.
  bool without_lookup_table = false;
  std::uint32_t time_date_stamp = 0;
};

// Where put_imports and put_delay_imports lay their tables out, in .text
// (whose raw data starts at 0x400 for RVA 0x1000): the descriptors first,
// then each DLL's lookup table, its address table, and the names.
inline constexpr std::uint32_t kImportsRva = 0x1800;
inline constexpr std::size_t kImportsAt = 0xC00;
inline constexpr std::uint32_t kDelayImportsRva = 0x1C00;
inline constexpr std::size_t kDelayImportsAt = 0x1000;

// Writes an import directory into a built file whose raw data is laid out
// (entries of 32 or 64 bits as its Magic says) and sets directory entry 1.
void put_imports(Bytes& bytes, const std::vector<ImportDllSpec>& dlls);
// The same as delay-load descriptors (ImgDelayDescr) and directory entry
// 13; with `virtual_addresses`, the old form: Attributes 0, and every RVA
// in the descriptors and the lookup tables written as ImageBase + RVA.
void put_delay_imports(Bytes& bytes, const std::vector<ImportDllSpec>& dlls,
                       bool virtual_addresses = false);

// A bound import descriptor: the DLL, its time stamp, and its forwarder
// references (name and time stamp).
struct BoundImportSpec {
  std::string dll;
  std::uint32_t time_date_stamp = 0;
  std::vector<std::pair<std::string, std::uint32_t>> forwarders;
};
// Where put_bound_imports puts the bound import directory: in the headers,
// behind the section table, as linkers do.
inline constexpr std::size_t kBoundImportsAt = 0x200;
// Writes the descriptors and references, a zero descriptor, then the names,
// and sets directory entry 11.
void put_bound_imports(Bytes& bytes, const std::vector<BoundImportSpec>& bound);

// An exported function: its RVA, or where `forwarder` is not empty that
// string, written inside the directory; and its names, none or several.
struct ExportFunctionSpec {
  std::uint32_t rva = 0;
  std::vector<std::string> names;
  std::string forwarder;
};
struct ExportSpec {
  std::string dll;
  std::uint32_t base = 1;
  std::uint32_t time_date_stamp = 0x5F3759DF;
  std::vector<ExportFunctionSpec> functions;  // by index; a zero RVA is a gap
};
// Where put_exports lays the export directory out, in .text: the 40 bytes,
// the address, name and name ordinal tables, the DLL's name, the names
// and the forwarder strings; the directory entry's size covers them all.
inline constexpr std::uint32_t kExportsRva = 0x1E00;
inline constexpr std::size_t kExportsAt = 0x1200;
// The tables' places, at fixed offsets from the directory for the tests
// that poke them: room for 64 functions and 64 names.
inline constexpr std::size_t kExportFunctionsAt = kExportsAt + 40;
inline constexpr std::size_t kExportNamesAt = kExportFunctionsAt + 64 * 4;
inline constexpr std::size_t kExportOrdinalsAt = kExportNamesAt + 64 * 4;
// Writes the directory (names sorted, as linkers sort them) and sets
// directory entry 0.
void put_exports(Bytes& bytes, const ExportSpec& exports);

}  // namespace twinlens::test

// ---- Resources: a resource directory and version blobs ----
// (Kept together at the end of the file, apart from the other helpers.)

#include <utility>

namespace twinlens::test {

// One step of a resource's path: a name when `name` is not empty, else `id`.
struct ResourceStep {
  std::uint32_t id = 0;
  std::u16string name;
};

// A leaf: its type, name and language, its data and code page.
struct ResourceSpec {
  ResourceStep type;
  ResourceStep name;
  std::uint16_t language = 0x409;
  Bytes data;
  std::uint32_t code_page = 0;
};

// A resource directory laid out as linkers write it: the tables first
// (root, the types', the names'), then the names, the data entries and
// the data, 8-byte aligned. In each table named entries come first, then
// the numbered ones, each in the order of the leaves given. Offsets count
// from the directory's start; OffsetToData is `rva` plus the data's offset.
struct ResourceLayout {
  Bytes bytes;
  std::vector<std::uint32_t> tables;        // every table's offset, root first
  std::vector<std::uint32_t> data_entries;  // each leaf's data entry, in tree order
  std::vector<std::uint32_t> data;          // each leaf's data, in tree order
};
ResourceLayout lay_out_resources(const std::vector<ResourceSpec>& leaves, std::uint32_t rva);

// Where make_pe_with_resources puts the directory: a ".rsrc" section behind
// .data, its raw data at the end of the file.
inline constexpr std::uint32_t kResourceRva = 0x4000;
inline constexpr std::size_t kResourceAt = 0x2000;

// A file of make_pe32 (or make_pe32_plus) with a ".rsrc" section holding
// the layout (made for kResourceRva) and directory entry 2 set to it.
Bytes make_pe_with_resources(const ResourceLayout& layout, bool pe32_plus = false);

// A version block: wLength, wValueLength, wType, the key and its
// terminator, padding to 32 bits, the value, and each child on a 32-bit
// boundary; wLength runs to the end of the last child.
Bytes version_block(const std::u16string& key, std::uint16_t type, const Bytes& value,
                    std::uint16_t value_length, const std::vector<Bytes>& children);

struct VersionTableSpec {
  std::u16string key = u"040904B0";
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

struct VersionSpec {
  bool fixed = true;  // a VS_FIXEDFILEINFO with these fields
  std::uint32_t file_version_ms = 0x00010002;
  std::uint32_t file_version_ls = 0x00030004;
  std::uint32_t product_version_ms = 0x00050006;
  std::uint32_t product_version_ls = 0x00070008;
  std::uint32_t file_flags = 0;
  std::uint32_t file_os = 0x40004;  // VOS_NT_WINDOWS32
  std::uint32_t file_type = 2;      // VFT_DLL
  std::vector<VersionTableSpec> tables;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;  // language, code page
};

// A VS_VERSIONINFO blob as resource compilers write it: each string's
// wValueLength counts its characters with the terminator.
Bytes version_blob(const VersionSpec& spec);

}  // namespace twinlens::test
