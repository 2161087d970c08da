// The version resource (type 16): a VS_VERSIONINFO block, its
// VS_FIXEDFILEINFO, the StringFileInfo's tables of strings and the
// VarFileInfo's translations.
//
// Every block is wLength, wValueLength, wType, a zero-terminated UTF-16 key,
// padding to 32 bits, the value, padding to 32 bits, and its children, each
// starting on a 32-bit boundary counted from the start of the blob.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/image/image.h"
#include "pe/image/resources.h"

namespace twinlens {

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr std::size_t kFixedFileInfoSize = 52;
// The root's wLength is 16 bits, so no block reaches further than this: a
// leaf that claims more is read this far.
inline constexpr std::size_t kMaxVersionInfoSize = 0xFFFF;
// Blocks read over the whole blob (tables, strings, translations' Vars):
// resource compilers write a few dozen; every block is at least 6 bytes,
// so a blob of 64 KiB holds at most about 11000.
inline constexpr std::size_t kMaxVersionBlocks = 4096;
// UTF-16 units of a key read ("VS_VERSION_INFO", "040904B0",
// "LegalCopyright"): keys are names of a few dozen characters.
inline constexpr std::size_t kMaxVersionKeyLength = 256;
// UTF-16 units of a string's value read: a long copyright or comment is a
// few hundred.
inline constexpr std::size_t kMaxVersionStringLength = 8192;
// Language and code page pairs kept from the Translation value.
inline constexpr std::size_t kMaxVersionTranslations = 1024;
// Notes kept, as for the resource tree.
inline constexpr std::size_t kMaxVersionNotes = 64;

struct VsFixedFileInfo {
  std::uint32_t dwSignature = 0;
  std::uint32_t dwStrucVersion = 0;
  std::uint32_t dwFileVersionMS = 0;
  std::uint32_t dwFileVersionLS = 0;
  std::uint32_t dwProductVersionMS = 0;
  std::uint32_t dwProductVersionLS = 0;
  std::uint32_t dwFileFlagsMask = 0;
  std::uint32_t dwFileFlags = 0;
  std::uint32_t dwFileOS = 0;
  std::uint32_t dwFileType = 0;
  std::uint32_t dwFileSubtype = 0;
  std::uint32_t dwFileDateMS = 0;
  std::uint32_t dwFileDateLS = 0;
};

template <class Record, class Visit>
constexpr void visit_fields_of_fixed_file_info(Record& r, Visit&& visit) {
  visit("dwSignature", r.dwSignature);
  visit("dwStrucVersion", r.dwStrucVersion);
  visit("dwFileVersionMS", r.dwFileVersionMS);
  visit("dwFileVersionLS", r.dwFileVersionLS);
  visit("dwProductVersionMS", r.dwProductVersionMS);
  visit("dwProductVersionLS", r.dwProductVersionLS);
  visit("dwFileFlagsMask", r.dwFileFlagsMask);
  visit("dwFileFlags", r.dwFileFlags);
  visit("dwFileOS", r.dwFileOS);
  visit("dwFileType", r.dwFileType);
  visit("dwFileSubtype", r.dwFileSubtype);
  visit("dwFileDateMS", r.dwFileDateMS);
  visit("dwFileDateLS", r.dwFileDateLS);
}

// "1.2.3.4": the four 16-bit parts of a version's MS and LS dwords.
std::string version_text(std::uint32_t ms, std::uint32_t ls);

struct VersionString {
  std::string key;    // UTF-8
  std::string value;  // UTF-8, up to its terminator or the block's end
};

struct VersionStringTable {
  std::string key;  // as written, "040904B0"
  // The key's eight hex digits: the language, then the code page; nothing
  // when the key is not eight hex digits.
  std::optional<std::uint16_t> language;
  std::optional<std::uint16_t> code_page;
  std::vector<VersionString> strings;  // in the blob's order
};

struct VersionTranslation {
  std::uint16_t language = 0;
  std::uint16_t code_page = 0;
};

struct VersionInfoReading {
  bool present = false;  // a VS_VERSION_INFO block was found
  // Where the blob lies in the file, when it was read from one.
  std::optional<FileSpan> blob;
  std::optional<VsFixedFileInfo> fixed;
  std::string file_version;     // from the fixed info, "a.b.c.d"; empty without it
  std::string product_version;  // likewise
  std::vector<VersionStringTable> string_tables;
  std::vector<VersionTranslation> translations;
  std::vector<std::string> notes;
};

// Decodes a version resource's bytes (at most kMaxVersionInfoSize of them
// are looked at).
VersionInfoReading decode_version_info(const std::vector<std::uint8_t>& bytes);

// The first VERSION leaf of the tree, read from the file and decoded;
// nothing present when the file has none.
VersionInfoReading read_version_info(const Image& image, const ResourcesReading& resources);

}  // namespace twinlens
