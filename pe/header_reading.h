// Reading one file's headers, with no side effects: the records read and how
// far the reading got. The window's load and the command line both read
// files through this, each with its own rules and its own way of telling the
// user what happened.
//
// At most three reads, whatever the file's size: 64 bytes at offset 0, the
// NT headers at e_lfanew (or right behind the DOS header when e_lfanew is
// negative and cannot be sought to), and NumberOfSections * 40 bytes of
// section headers: for the window right behind the NT headers record,
// whatever SizeOfOptionalHeader says, for the command line where it says.
// Offsets are computed in 64 bits; NumberOfSections is the unsigned 16-bit
// count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "pe/file_reader.h"
#include "pe/pe_records.h"

namespace twinlens {

// Where the reading stopped, in reading order: each stop but the last names
// the test that failed. Records read before the stop are kept.
enum class ReadStop {
  CannotOpen,              // the file could not be opened for reading
  ShorterThanDosHeader,    // fewer than 64 bytes
  NoMzSignature,           // e_magic is not "MZ"
  NtHeadersCutShort,       // fewer than the NT headers' bytes at their offset
  NoPeSignature,           // Signature is not "PE\0\0"
  NoImportDirectory,       // the import directory's Size is not above 0
  SectionHeadersCutShort,  // fewer than NumberOfSections * 40 bytes
  Complete,
};

struct ReadingRules {
  // The window refuses a file without an import directory; the command line
  // reads such a file (resource-only DLLs, drivers, EFI images) in full.
  bool import_directory_required = true;
  // The window takes every file in the PE32 layout, whatever its Magic; the
  // command line reads a file whose Magic is 0x20B in the PE32+ layout.
  bool pe32_plus_layout = false;
  // The window reads the section headers right behind the fixed-size NT
  // headers record and always 16 directory entries; the command line reads
  // them where the file's own fields put them: the section headers
  // SizeOfOptionalHeader bytes behind the optional header's start, and only
  // the directory entries that NumberOfRvaAndSizes counts and the optional
  // header holds.
  bool layout_from_header_fields = false;
};

struct HeaderReading {
  ReadStop stop = ReadStop::CannotOpen;

  ImageDosHeader dos_header;           // once past ShorterThanDosHeader
  std::int64_t nt_headers_offset = 0;  // where the NT headers were read
  ImageNtHeaders32 nt_headers;         // once past NtHeadersCutShort, in the PE32 layout
  // Once past NtHeadersCutShort, when the rules ask for the PE32+ layout and
  // Magic is 0x20B; nt_headers then holds the same bytes' first 248 as PE32.
  std::optional<ImageNtHeaders64> nt_headers64;
  bool has_import_directory = false;
  // The directory entries the file holds, entry 0 first: 16 under the
  // window's rules; under the format's, at most NumberOfRvaAndSizes and
  // what fits in SizeOfOptionalHeader. The records hold the bytes that
  // follow for the others, which are no entries.
  std::size_t directory_entries = kDataDirectoryCount;

  std::int64_t section_headers_offset = 0;   // once past NoImportDirectory
  std::size_t section_count = 0;             // once past NoImportDirectory
  std::vector<ImageSectionHeader> sections;  // when Complete, in file order

  // How many bytes the read that failed brought back (for the stops that
  // are short reads), to say how short the file was.
  std::size_t short_read_bytes = 0;
  // NtHeadersCutShort under rules that read PE32+: the bytes held the
  // Magic and it is 0x20B, so the NT headers need 264 bytes, not 248.
  bool cut_short_pe32_plus = false;

  bool got_past(ReadStop test) const { return stop > test; }
  // The bytes the NT headers take in the layout they were read in.
  std::size_t nt_headers_size() const { return nt_headers64 ? kNtHeaders64Size : kNtHeadersSize; }
};

// Reads from an open file, from its start. The file stays open: the caller
// decides what to tell the user before closing it.
HeaderReading read_headers(FileReader& file, const ReadingRules& rules = {});

// Whether two complete readings hold the same value in every field of every
// record (and the same layout): then every row the two files would show is
// the same, whatever the rows are made of.
bool same_headers(const HeaderReading& one, const HeaderReading& two);

// Opens the file, reads it and closes it again.
HeaderReading read_headers_of_file(const std::filesystem::path& path,
                                   const ReadingRules& rules = {});

}  // namespace twinlens
