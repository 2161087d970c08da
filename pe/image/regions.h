// A file cut into regions that together hold every byte of it once: the
// headers' records, the DOS stub, the rest of the headers, each section's
// raw data, the bytes between sections and the overlay. Comparing two files
// region by region accounts for every byte of both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

enum class RegionKind {
  DosHeader,        // the 64-byte MS-DOS header
  DosStub,          // between the DOS header and the NT headers (the Rich header's place)
  NtHeaders,        // the signature, file header and optional header
  SectionTable,     // the section headers
  RestOfHeaders,    // what else lies before SizeOfHeaders
  Section,          // a section's raw data
  BetweenSections,  // past SizeOfHeaders, before the last section's raw data ends
  Overlay,          // past the last section's raw data (the certificate table's place)
};

struct Region {
  RegionKind kind = RegionKind::DosHeader;
  FileSpan span;
  std::size_t section = 0;  // Section: its index in the section table
  // Regions of one kind (and section) in the file's order: a section whose
  // raw data is cut in two by another's is two regions, 0 and 1.
  std::size_t part = 0;
};

// The regions of a file, in file order, without gaps or overlaps: their
// spans add up to the file. Where records or raw data overlap, the bytes go
// to the first of: DOS header, NT headers, section table, the sections in
// table order; bytes nobody claims are named by where they lie.
std::vector<Region> file_regions(const Image& image);

// "DOS stub", "Section 2", "Overlay", ...
const char* region_kind_name(RegionKind kind);

// At most this many notes on a file's layout; then one that says how many
// more there were.
inline constexpr std::size_t kMaxLayoutNotes = 16;

// What is odd about where the file's parts lie: a section's raw data that
// runs past the end of the file, or overlaps another section's; headers
// that SizeOfHeaders says end past the end of the file.
std::vector<std::string> layout_notes(const Image& image);

}  // namespace twinlens
