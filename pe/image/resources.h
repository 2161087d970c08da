// The resource directory (directory entry 2): its tree of
// IMAGE_RESOURCE_DIRECTORY tables, type, then name, then language, every
// table's place and time stamp, and its leaves (IMAGE_RESOURCE_DATA_ENTRY)
// as one list, each with the path that leads to it and where its data lies
// in the file, for the caller to hash.
//
// Offsets in the tree (to a table, a name, a data entry) count from the
// directory's RVA; a data entry's OffsetToData is an RVA of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

inline constexpr int kResourceDirectory = 2;
inline constexpr std::size_t kResourceDirectorySize = 16;
inline constexpr std::size_t kResourceEntrySize = 8;
inline constexpr std::size_t kResourceDataEntrySize = 16;

// Type, name and language: the loader and every resource compiler use three
// levels of tables, so a table a language entry points to is not read.
inline constexpr std::size_t kMaxResourceDepth = 3;
// NumberOfNamedEntries and NumberOfIdEntries are 16 bits each, so a table
// may claim 131070 entries. Wine's largest table (in its shell32) holds
// 1840; a table is read this far and said to be cut.
inline constexpr std::size_t kMaxResourceEntriesPerDirectory = 16384;
// Entries over all tables, which bounds the walk however the tables share
// and repeat one another: over ten times the most in one file seen (Wine's
// shell32, 5062 entries with 2980 leaves).
inline constexpr std::size_t kMaxResourceEntries = 65536;
// Leaves kept; every leaf is an entry, so this is the same bound.
inline constexpr std::size_t kMaxResourceLeaves = kMaxResourceEntries;
// UTF-16 units of an entry's name read; names are identifiers of a few
// dozen characters, and the length field allows 65535.
inline constexpr std::size_t kMaxResourceNameLength = 512;

// Notes kept: a tree whose every entry lies would otherwise give a note an
// entry; past this many, one more says the rest were left out.
inline constexpr std::size_t kMaxResourceNotes = 64;

struct ImageResourceDirectory {
  std::uint32_t Characteristics = 0;
  std::uint32_t TimeDateStamp = 0;
  std::uint16_t MajorVersion = 0;
  std::uint16_t MinorVersion = 0;
  std::uint16_t NumberOfNamedEntries = 0;
  std::uint16_t NumberOfIdEntries = 0;
};

template <class Record, class Visit>
constexpr void visit_fields_of_resource_directory(Record& r, Visit&& visit) {
  visit("Characteristics", r.Characteristics);
  visit("TimeDateStamp", r.TimeDateStamp);
  visit("MajorVersion", r.MajorVersion);
  visit("MinorVersion", r.MinorVersion);
  visit("NumberOfNamedEntries", r.NumberOfNamedEntries);
  visit("NumberOfIdEntries", r.NumberOfIdEntries);
}

struct ImageResourceDataEntry {
  std::uint32_t OffsetToData = 0;  // an RVA
  std::uint32_t Size = 0;
  std::uint32_t CodePage = 0;
  std::uint32_t Reserved = 0;
};

template <class Record, class Visit>
constexpr void visit_fields_of_resource_data_entry(Record& r, Visit&& visit) {
  visit("OffsetToData", r.OffsetToData);
  visit("Size", r.Size);
  visit("CodePage", r.CodePage);
  visit("Reserved", r.Reserved);
}

// Standard resource types by their winuser.h numbers.
inline constexpr std::uint32_t kResourceTypeVersion = 16;
inline constexpr std::uint32_t kResourceTypeManifest = 24;

// The name of a standard resource type without RT_ ("ICON", "VERSION",
// "MANIFEST"), or nothing for a number it does not name.
const char* resource_type_name(std::uint32_t type);

// One step of a path: an entry's name (IMAGE_RESOURCE_DIR_STRING_U, as
// UTF-8) or its number.
struct ResourceId {
  bool named = false;
  std::uint32_t id = 0;               // the entry's Name field when not named
  std::string name;                   // when named; see utf8_of_utf16le for units that are no text
  std::optional<FileSpan> name_span;  // the name's length field and the units read

  // The name, or the number in decimal.
  std::string text() const;
  bool operator==(const ResourceId& other) const {
    return named == other.named && id == other.id && name == other.name;
  }
  bool operator!=(const ResourceId& other) const { return !(*this == other); }
};

// One IMAGE_RESOURCE_DIRECTORY table, in the order of a depth-first walk
// from the root (the first).
struct ResourceDirectoryTable {
  ImageResourceDirectory fields;
  std::uint32_t offset = 0;      // from the directory's RVA
  std::size_t depth = 0;         // 0 the root (types), 1 names, 2 languages
  std::vector<ResourceId> path;  // the entries that lead to it: `depth` of them
  FileSpan span;                 // its 16 bytes
  FileSpan time_date_stamp;      // its TimeDateStamp's 4 bytes
  FileSpan entries;              // the entries read behind it
};

struct ResourceLeaf {
  // Type, name and language for a leaf where the format puts it; fewer
  // steps for a data entry a type or name entry points to.
  std::vector<ResourceId> path;
  // The type's standard name when path[0] is a number that has one.
  const char* type_name = nullptr;
  ImageResourceDataEntry fields;
  FileSpan span;  // the data entry's 16 bytes
  // What the file holds of Size bytes at OffsetToData, clipped where the
  // section's raw data or the file ends; nothing when OffsetToData maps to
  // no byte of the file.
  std::optional<FileSpan> data;
};

struct ResourcesReading {
  bool present = false;  // the file has a resource directory entry
  std::vector<ResourceDirectoryTable> directories;
  std::vector<ResourceLeaf> leaves;
  // The root table's TimeDateStamp, also directories[0].time_date_stamp.
  std::optional<FileSpan> root_time_date_stamp;
  std::vector<std::string> notes;
};

ResourcesReading read_resources(const Image& image);

// The first leaf of a numbered type (kResourceTypeVersion, ...), or nothing.
const ResourceLeaf* first_leaf_of_type(const ResourcesReading& reading, std::uint32_t type);

}  // namespace twinlens
