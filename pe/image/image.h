// A whole PE file as the PE/COFF format lays it out, for twinlens-diff: its
// headers read where the file's own fields put them, and every further read
// bounded by what the file holds. The structure readers of this folder read
// through it and nothing else.
//
// An RVA is found in the file through the section table as written: a
// section's raw data, SizeOfRawData bytes at PointerToRawData, holds the
// RVAs from its VirtualAddress on; the bytes past the raw data are zeros
// the loader makes, not bytes of the file. RVAs below SizeOfHeaders (and
// below the first section) are the headers' own offsets. Where sections
// overlap, the first in the table that holds an RVA is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/file_reader.h"
#include "pe/header_reading.h"
#include "pe/pe_records.h"

namespace twinlens {

// Bytes of a file: `size` bytes from `offset`.
struct FileSpan {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  std::uint64_t end() const { return offset + size; }
  bool contains(std::uint64_t at) const { return at >= offset && at - offset < size; }
  bool contains(const FileSpan& other) const {
    return other.offset >= offset && other.end() <= end();
  }
  bool operator==(const FileSpan& other) const {
    return offset == other.offset && size == other.size;
  }
  bool operator!=(const FileSpan& other) const { return !(*this == other); }
};

// Reads of structures go through a cache of this many bytes of the file:
// the readers ask for many small pieces that lie close together (an export
// table's thousands of names), which then cost one read of the file.
inline constexpr std::size_t kImageCacheSize = 64 * 1024;

// The most any one read of a structure takes: a table or blob the file
// claims to be larger is read no further, and said to be so.
inline constexpr std::size_t kMaxStructureRead = 64 * 1024 * 1024;

// The RVA and size of a directory entry, as unsigned numbers.
struct DirectoryEntry {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

// An image and its cache belong to one thread at a time.
class Image {
 public:
  // `headers` is a complete reading of `file`, which must outlive the image.
  Image(FileReader& file, const HeaderReading& headers);

  // The file read, for reads of its raw bytes in pieces of the caller's.
  FileReader& file() const { return file_; }
  const HeaderReading& headers() const { return headers_; }
  std::uint64_t file_size() const { return file_size_; }
  bool pe32_plus() const { return headers_.nt_headers64.has_value(); }
  const std::vector<ImageSectionHeader>& sections() const { return headers_.sections; }
  std::uint32_t size_of_headers() const;
  std::uint32_t file_alignment() const;

  // Directory entry `index`, or nothing where the file holds no such entry
  // (NumberOfRvaAndSizes, SizeOfOptionalHeader) or it is zero.
  std::optional<DirectoryEntry> directory(int index) const;

  // Exactly `count` bytes at `offset` (at most kMaxStructureRead); false,
  // with `out` empty, when the file does not hold them all.
  bool read(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) const;

  // Where an RVA's bytes lie in the file: from there to the end of what the
  // file holds of the section (or headers) that maps it. Nothing for an RVA
  // the file holds no byte of.
  std::optional<FileSpan> file_span_of_rva(std::uint32_t rva) const;
  // Exactly `count` bytes at an RVA, all inside one such span.
  bool read_rva(std::uint32_t rva, std::size_t count, std::vector<std::uint8_t>& out) const;
  // A zero-terminated string at an RVA, of at most `limit` bytes before its
  // terminator; nothing without a terminator in the limit and the span.
  std::optional<std::string> string_at_rva(std::uint32_t rva, std::size_t limit) const;

  // The index of the section whose raw data holds a file offset, or that
  // maps an RVA.
  std::optional<std::size_t> section_of_offset(std::uint64_t offset) const;
  std::optional<std::size_t> section_of_rva(std::uint32_t rva) const;
  // What the file holds of a section's raw data: its span clipped to the
  // file's end.
  FileSpan raw_data(std::size_t section) const;

 private:
  // The `count` bytes at `offset` in the cache, filled from there when it
  // does not hold them; nullptr when count exceeds the cache or the file
  // does not hold them all.
  const std::uint8_t* cached(std::uint64_t offset, std::size_t count) const;

  FileReader& file_;
  const HeaderReading& headers_;
  mutable std::vector<std::uint8_t> cache_;
  mutable std::uint64_t cache_offset_ = 0;
  std::uint64_t file_size_;
  // RVAs below this are the headers' own offsets: SizeOfHeaders, or the
  // lowest section's VirtualAddress if that is lower.
  std::uint64_t headers_end_;
};

}  // namespace twinlens
