/*
 * Derives a file's layout from its parsed headers and section table in two ways. layout_notes
 * reports raw data that lies oddly and headers that run past the file. file_regions collects
 * claims for the header records and each section's raw data, turns them into start and end events
 * plus fixed cuts, and sweeps them in offset order. In that sweep each piece goes to the
 * lowest-indexed active claim, or is named by the band it lies in.
 */
#include "pe/image/regions.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "pe/image/little_endian.h"

namespace twinlens {
namespace {

// One owner's bytes. section is the section-table index for Section claims and 0 otherwise, which
// the merging and part numbering in file_regions rely on.
struct Claim {
  RegionKind kind;
  FileSpan span;
  std::size_t section = 0;
};

// Keeps the offset and trims the size to the file: offset 0x100 with size 0x200 in a 0x180-byte
// file gives 0x80 bytes; an offset at or past the end gives an empty span.
FileSpan clipped(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
  if (offset >= file_size) return {offset, 0};
  return {offset, std::min(size, file_size - offset)};
}

}  // namespace

std::vector<std::string> layout_notes(const Image& image) {
  std::vector<std::string> notes;
  std::size_t more = 0;
  // Notes past kMaxLayoutNotes are only counted, and the count becomes one closing note, so up to
  // kMaxLayoutNotes + 1 notes come back.
  const auto note = [&](std::string text) {
    if (notes.size() < kMaxLayoutNotes) {
      notes.push_back(std::move(text));
    } else {
      ++more;
    }
  };
  const std::vector<ImageSectionHeader>& sections = image.sections();
  // Sections with raw data, by where it starts: each overlaps the ones
  // after it that start before it ends.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::uint64_t size = static_cast<std::uint32_t>(sections[i].SizeOfRawData);
    const std::uint64_t at = static_cast<std::uint32_t>(sections[i].PointerToRawData);
    if (size == 0) continue;
    // Raw data at offset 0 is reported and kept out of the overlap check; raw data that runs past
    // the file is reported but still checked.
    if (at == 0) {
      note("section " + std::to_string(i + 1) + " has " + hex_text(size) +
           " bytes of raw data at offset 0, which are no raw data");
      continue;
    }
    if (at + size > image.file_size()) {
      note("section " + std::to_string(i + 1) + "'s raw data (" + hex_text(size) + " bytes at " +
           hex_text(at) + ") runs past the end of the file at " + hex_text(image.file_size()));
    }
    order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return static_cast<std::uint32_t>(sections[a].PointerToRawData) <
           static_cast<std::uint32_t>(sections[b].PointerToRawData);
  });
  // reach is the furthest raw-data end seen so far and reaching is the section that got there, so
  // each section is compared with the widest one before it. Example: with A at 0x400 holding 0x200
  // bytes, B at 0x500 and C at 0x580 both overlap A, because B's end of 0x600 does not pass A's.
  std::uint64_t reach = 0;
  std::size_t reaching = 0;
  for (std::size_t i : order) {
    const std::uint64_t at = static_cast<std::uint32_t>(sections[i].PointerToRawData);
    const std::uint64_t end = at + static_cast<std::uint32_t>(sections[i].SizeOfRawData);
    if (at < reach) {
      note("section " + std::to_string(i + 1) + "'s raw data overlaps section " +
           std::to_string(reaching + 1) + "'s; the bytes go to the first in the table");
    }
    if (end > reach) {
      reach = end;
      reaching = i;
    }
  }
  if (image.size_of_headers() > image.file_size()) {
    note("SizeOfHeaders (" + hex_text(image.size_of_headers()) +
         ") is past the end of the file at " + hex_text(image.file_size()));
  }
  if (more > 0) notes.push_back("and " + std::to_string(more) + " more notes on the layout");
  return notes;
}

const char* region_kind_name(RegionKind kind) {
  switch (kind) {
    case RegionKind::DosHeader:
      return "DOS header";
    case RegionKind::DosStub:
      return "DOS stub";
    case RegionKind::NtHeaders:
      return "NT headers";
    case RegionKind::SectionTable:
      return "Section table";
    case RegionKind::RestOfHeaders:
      return "Rest of headers";
    case RegionKind::Section:
      return "Section";
    case RegionKind::BetweenSections:
      return "Between sections";
    case RegionKind::Overlay:
      break;
  }
  return "Overlay";
}

std::vector<Region> file_regions(const Image& image) {
  const std::uint64_t size = image.file_size();
  const HeaderReading& headers = image.headers();
  const auto optional_header_size =
      static_cast<std::uint16_t>(headers.nt_headers.FileHeader.SizeOfOptionalHeader);

  // What the records and the raw data claim, first claim first served.
  std::vector<Claim> claims;
  claims.push_back({RegionKind::DosHeader, clipped(0, kDosHeaderSize, size)});
  // The span of the 4-byte signature, the file header and an optional header of the size the file
  // header gives.
  claims.push_back(
      {RegionKind::NtHeaders, clipped(static_cast<std::uint64_t>(headers.nt_headers_offset),
                                      4 + kFileHeaderSize + optional_header_size, size)});
  claims.push_back(
      {RegionKind::SectionTable, clipped(static_cast<std::uint64_t>(headers.section_headers_offset),
                                         headers.sections.size() * kSectionHeaderSize, size)});
  std::uint64_t sections_end = 0;
  for (std::size_t i = 0; i < headers.sections.size(); ++i) {
    const FileSpan data = image.raw_data(i);
    if (data.size == 0) continue;
    claims.push_back({RegionKind::Section, data, i});
    sections_end = std::max(sections_end, data.end());
  }
  const std::uint64_t nt_headers_at = static_cast<std::uint64_t>(headers.nt_headers_offset);
  const std::uint64_t headers_end = std::min<std::uint64_t>(image.size_of_headers(), size);

  // A sweep over every offset where an owner may change, keeping the claims
  // that cover the piece in hand, first claim first: the work grows with
  // n log n for n sections, so 65,535 of them cost no more than their reading.
  struct Event {
    std::uint64_t at;
    bool starts;
    std::size_t claim;
  };
  std::vector<Event> events;
  events.reserve(2 * claims.size());
  for (std::size_t i = 0; i < claims.size(); ++i) {
    if (claims[i].span.size == 0) continue;
    events.push_back({claims[i].span.offset, true, i});
    events.push_back({claims[i].span.end(), false, i});
  }
  // These cuts carry the sentinel index claims.size() and change no owner. They end pieces at the
  // DOS stub, header, section and file boundaries, so each unclaimed piece lies in one band and
  // the checks below can name it by where it ends.
  for (const std::uint64_t at : {std::uint64_t{0}, std::min(nt_headers_at, size), headers_end,
                                 std::min(sections_end, size), size}) {
    events.push_back({at, false, claims.size()});  // a cut for the names of unclaimed bytes
  }
  std::sort(events.begin(), events.end(),
            [](const Event& a, const Event& b) { return a.at < b.at; });

  std::vector<Region> regions;
  std::map<std::pair<RegionKind, std::size_t>, std::size_t> parts;
  std::set<std::size_t> active;
  std::size_t e = 0;
  while (e < events.size()) {
    const std::uint64_t at = events[e].at;
    for (; e < events.size() && events[e].at == at; ++e) {
      if (events[e].claim == claims.size()) continue;
      if (events[e].starts) {
        active.insert(events[e].claim);
      } else {
        active.erase(events[e].claim);
      }
    }
    // Stopping at the file's size drops any claim end past it; the min below clips the last piece
    // to the file's end.
    if (e == events.size() || at >= size) break;
    const FileSpan piece{at, std::min(events[e].at, size) - at};
    if (piece.size == 0) continue;
    Region region;
    region.span = piece;
    // std::set keeps the indices sorted, so *active.begin() is the claim pushed first: DOS header,
    // NT headers, section table, then the sections in table order. Unclaimed bytes take the first
    // band whose end they fit under: with the NT headers at 0x80, the bytes 0x40..0x80 are the DOS
    // stub.
    if (!active.empty()) {
      region.kind = claims[*active.begin()].kind;
      region.section = claims[*active.begin()].section;
    } else if (piece.offset >= kDosHeaderSize && piece.end() <= nt_headers_at) {
      region.kind = RegionKind::DosStub;
    } else if (piece.end() <= headers_end) {
      region.kind = RegionKind::RestOfHeaders;
    } else if (piece.end() <= sections_end) {
      region.kind = RegionKind::BetweenSections;
    } else {
      region.kind = RegionKind::Overlay;
    }
    // Pieces of one owner next to each other are one region.
    if (!regions.empty() && regions.back().kind == region.kind &&
        regions.back().section == region.section && regions.back().span.end() == piece.offset) {
      regions.back().span.size += piece.size;
      continue;
    }
    // part counts the earlier regions of the same kind and section, so a section whose raw data
    // another section interrupts shows up as parts 0 and 1.
    region.part = parts[{region.kind, region.section}]++;
    regions.push_back(region);
  }
  return regions;
}

}  // namespace twinlens
