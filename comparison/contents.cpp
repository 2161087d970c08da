/*
 * Compares two PE files region by region and byte by byte, and says where each differing byte
 * lies. compare_contents pairs the two files' regions by key. For each pair it runs a RegionScan,
 * which reads both spans in chunks and groups differing bytes into ranges. Each differing byte is
 * named by looking up its offset in a per-file SpanMap. That map is built only on first use, from
 * the named header, directory and decoded spans that spans_of gathers. Regions with a difference
 * then get SHA-256 digests. Every reading borrows its two chunk buffers from one process-wide pool
 * guarded by a mutex.
 */
#include "comparison/contents.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "comparison/file_report.h"
#include "comparison/structures.h"
#include "pe/crypto/digest.h"
#include "pe/pe_records.h"
#include "tables/texts/cell_text.h"

namespace twinlens::cli {
namespace {

// A named span of a file a differing byte can lie in (a header field, a
// directory's data, a decoded structure's part), and whether its bytes
// count.
struct MarkedSpan {
  FileSpan span;
  std::string name;
  // Set by SpanList::add from the options, by the span's row name or by its noise kind.
  bool ignored = false;
  Noise noise = Noise::None;
  // Ignored and noise only in bytes the other file lacks: the zeros that
  // align a signed file's certificate table stand where the unsigned file
  // ends, and the same bytes where both files have them are the build's.
  bool only_alone = false;
};

// A file's named spans flattened: pieces in file order, each with the
// innermost span that covers it (the smallest; the first listed of equal
// ones).
class SpanMap {
 public:
  // Sweeps the spans' start and end offsets to build the pieces. For example, A at 0 with size 64
  // and B at 4 with size 4 give the pieces (0,A), (4,B), (8,A) and (64,none).
  explicit SpanMap(std::vector<MarkedSpan> structures) : structures_(std::move(structures)) {
    struct Event {
      std::uint64_t at;
      bool starts;
      std::size_t index;
    };
    std::vector<Event> events;
    events.reserve(2 * structures_.size());
    for (std::size_t i = 0; i < structures_.size(); ++i) {
      // An empty span would start and end at one offset and cover nothing, so it gets no events.
      if (structures_[i].span.size == 0) continue;
      events.push_back({structures_[i].span.offset, true, i});
      events.push_back({structures_[i].span.end(), false, i});
    }
    // Sorting by offset alone is enough: all events at one offset are applied before a piece is
    // recorded, and a span of nonzero size never starts and ends at the same offset.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.at < b.at; });
    // The covering structures, smallest first.
    const auto smaller = [this](std::size_t a, std::size_t b) {
      // Ties in size fall to the lower index, the first listed. Distinct indices never compare
      // equal, so the set keeps every covering span.
      return std::make_pair(structures_[a].span.size, a) <
             std::make_pair(structures_[b].span.size, b);
    };
    std::set<std::size_t, decltype(smaller)> active(smaller);
    for (std::size_t e = 0; e < events.size();) {
      const std::uint64_t at = events[e].at;
      for (; e < events.size() && events[e].at == at; ++e) {
        if (events[e].starts) {
          active.insert(events[e].index);
        } else {
          active.erase(events[e].index);
        }
      }
      // One piece for each distinct event offset. The last piece has kNone, because every span has
      // ended by then.
      pieces_.push_back({at, active.empty() ? kNone : *active.begin()});
    }
  }

  // The innermost structure at `offset`, or nullptr.
  const MarkedSpan* at(std::uint64_t offset) const {
    // upper_bound finds the first piece that starts after `offset`; the piece before it covers
    // `offset`. An offset before the first piece lies in no span.
    auto it = std::upper_bound(
        pieces_.begin(), pieces_.end(), offset,
        [](std::uint64_t value, const Piece& piece) { return value < piece.start; });
    if (it == pieces_.begin()) return nullptr;
    --it;
    return it->structure == kNone ? nullptr : &structures_[it->structure];
  }

  // The offsets in [from, to) where the innermost structure changes.
  std::vector<std::uint64_t> changes(std::uint64_t from, std::uint64_t to) const {
    std::vector<std::uint64_t> offsets;
    // Only pieces starting strictly after `from` are returned, so `from` itself is never in the
    // list; tail adds it itself.
    auto it = std::upper_bound(
        pieces_.begin(), pieces_.end(), from,
        [](std::uint64_t value, const Piece& piece) { return value < piece.start; });
    for (; it != pieces_.end() && it->start < to; ++it) offsets.push_back(it->start);
    return offsets;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Piece {
    std::uint64_t start;
    std::size_t structure;
  };
  std::vector<MarkedSpan> structures_;
  std::vector<Piece> pieces_;
};

// Adds a named span of the file, ignored when the options say so by its row
// name or as rebuild noise.
class SpanList {
 public:
  explicit SpanList(const ContentOptions& options) : options_(options) {}

  void add(const FileSpan& span, std::string name, const std::string& row_name,
           Noise noise = Noise::None, bool only_alone = false) {
    // A span with an empty row name, such as "Signature" or a section header, can be ignored only
    // through its noise kind.
    const bool ignored =
        (!row_name.empty() && options_.ignored.count(row_name) > 0) || options_.ignores(noise);
    list.push_back({span, std::move(name), ignored, noise, only_alone});
  }

  std::vector<MarkedSpan> list;

 private:
  const ContentOptions& options_;
};

// Lays the record's fields back to back from `at`, in visit order, and uses only their sizes. A
// field that would end past `limit` is left out, but the offset still moves past it. So a short
// optional header drops its later fields and never misplaces them.
template <class Record, class VisitAll>
void add_fields(SpanList& structures, std::uint64_t at, std::uint64_t limit, VisitAll visit_all) {
  Record record{};
  std::uint64_t offset = at;
  visit_all(record, [&](const char* name, const auto& field) {
    const std::uint64_t size = sizeof(field);
    if (offset + size <= limit) {
      structures.add({offset, size}, name, name, noise_of_row(name));
    }
    offset += size;
  });
}

// A 32-bit TimeDateStamp at `offset` bytes into a directory's data.
void add_directory_time_stamp(SpanList& structures, const Image& image, int directory,
                              const char* name, Noise noise) {
  // The stamp sits 4 bytes into the directory's data, so both the entry and its file span must
  // hold at least 8 bytes. The row name is the directory's, so ignoring that directory's row also
  // ignores its stamp.
  const std::optional<DirectoryEntry> entry = image.directory(directory);
  if (!entry || entry->size < 8) return;
  const std::optional<FileSpan> span = image.file_span_of_rva(entry->rva);
  if (!span || span->size < 8) return;
  structures.add({span->offset + 4, 4}, name, kDataDirectoryNames[directory], noise);
}

std::string directory_data_name(std::size_t index) {
  if (index == kCertificateDirectory) return "Certificate table";
  return std::string(kDataDirectoryNames[index]) + " directory";
}

// For example, index 0 named .text gives "Section 1 (.text)".
std::string section_label(const Image& image, std::size_t section) {
  return "Section " + std::to_string(section + 1) + " (" +
         section_name_text(image.sections()[section].Name) + ")";
}

// The order of adding matters: among spans of equal size, SpanMap picks the first one listed.
// Header fields therefore win over decoded structures of the same size.
std::vector<MarkedSpan> spans_of(const Image& image, const FileStructures* decoded,
                                 const ContentOptions& options) {
  const HeaderReading& headers = image.headers();
  SpanList structures(options);
  add_fields<ImageDosHeader>(structures, 0, kDosHeaderSize,
                             [](auto& h, auto&& v) { visit_fields_of_dos_header(h, v); });
  const auto nt = static_cast<std::uint64_t>(headers.nt_headers_offset);
  structures.add({nt, 4}, "Signature", "");
  add_fields<ImageFileHeader>(structures, nt + 4, nt + 4 + kFileHeaderSize,
                              [](auto& h, auto&& v) { visit_fields_of_file_header(h, v); });
  const std::uint64_t optional_at = nt + 4 + kFileHeaderSize;
  const std::uint64_t optional_end =
      optional_at + static_cast<std::uint16_t>(headers.nt_headers.FileHeader.SizeOfOptionalHeader);
  const auto scalars = [](auto& h, auto&& v) { visit_scalar_fields_of_optional_header(h, v); };
  std::uint64_t directory_at = optional_at;
  if (image.pe32_plus()) {
    add_fields<ImageOptionalHeader64>(structures, optional_at, optional_end, scalars);
    // The data directory array closes the fixed-size optional header, at 8 bytes per entry, so it
    // starts that many bytes before the header's end.
    directory_at += kOptionalHeader64Size - kDataDirectoryCount * 8;
  } else {
    add_fields<ImageOptionalHeader32>(structures, optional_at, optional_end, scalars);
    directory_at += kOptionalHeaderSize - kDataDirectoryCount * 8;
  }
  for (std::size_t i = 0; i < headers.directory_entries; ++i) {
    const Noise noise = noise_of_row(kDataDirectoryNames[i]);
    structures.add({directory_at + 8 * i, 8},
                   std::string(kDataDirectoryNames[i]) + " directory entry", kDataDirectoryNames[i],
                   noise);
    const std::optional<DirectoryEntry> entry = image.directory(static_cast<int>(i));
    if (!entry || entry->size == 0) continue;
    std::optional<FileSpan> span;
    if (i == kCertificateDirectory) {
      // The certificate table's "RVA" is a file offset.
      span = FileSpan{entry->rva, entry->size};
    } else {
      span = image.file_span_of_rva(entry->rva);
      // The directory's data is clipped to its declared size, even where the section's file span
      // goes further.
      if (span) span->size = std::min<std::uint64_t>(span->size, entry->size);
    }
    if (span) structures.add(*span, directory_data_name(i), kDataDirectoryNames[i], noise);
  }
  add_directory_time_stamp(structures, image, 0, "Export directory TimeDateStamp",
                           Noise::ExportTimeDateStamp);
  add_directory_time_stamp(structures, image, 2, "Resource directory TimeDateStamp",
                           Noise::ResourceTimeDateStamp);
  const auto section_table = static_cast<std::uint64_t>(headers.section_headers_offset);
  for (std::size_t i = 0; i < headers.sections.size(); ++i) {
    structures.add({section_table + kSectionHeaderSize * i, kSectionHeaderSize},
                   "Section header " + std::to_string(i + 1), "");
  }
  // Decoded structures are appended last, with their own row names, noise and only_alone flags.
  if (decoded) {
    for (NamedSpan& span : named_spans(*decoded)) {
      structures.add(span.span, std::move(span.name), span.row_name, span.noise, span.only_alone);
    }
  }
  return std::move(structures.list);
}

std::string region_name(const Image& image, const Region& region) {
  std::string name = region.kind == RegionKind::Section ? section_label(image, region.section)
                                                        : region_kind_name(region.kind);
  // Parts are numbered from 1 in the name: part 1 reads "(part 2)", and part 0 adds nothing.
  if (region.part > 0) name += " (part " + std::to_string(region.part + 1) + ")";
  return name;
}

// How regions of the two files are paired: by kind, section and part; with
// sections by name, a section by its name and which of that name it is.
using RegionKey = std::tuple<RegionKind, std::string, std::size_t, std::size_t>;

// With sections by name, the sections .text, .data, .text get the occurrences 0, 0 and 1, so the
// second .text pairs only with the other file's second .text. Without it, the name is empty and
// the key holds the section index; non-section regions always use index 0.
std::vector<RegionKey> keys_of(const Image& image, const std::vector<Region>& regions,
                               bool sections_by_name) {
  std::vector<RegionKey> keys;
  keys.reserve(regions.size());
  std::map<std::string, std::size_t> seen;  // sections of each name, in table order
  std::vector<std::size_t> occurrence(image.sections().size(), 0);
  if (sections_by_name) {
    for (std::size_t i = 0; i < image.sections().size(); ++i) {
      // operator++ after the lookup returns the count before this section, which gives 0 for the
      // first of a name.
      occurrence[i] = seen[section_name_text(image.sections()[i].Name)]++;
    }
  }
  for (const Region& region : regions) {
    if (region.kind == RegionKind::Section && sections_by_name) {
      keys.emplace_back(region.kind, section_name_text(image.sections()[region.section].Name),
                        occurrence[region.section], region.part);
    } else {
      keys.emplace_back(region.kind, std::string(),
                        region.kind == RegionKind::Section ? region.section : 0, region.part);
    }
  }
  return keys;
}

// A file's structure map, made when the first differing byte needs it: a
// pair found equal byte for byte never does.
class LazySpanMap {
 public:
  LazySpanMap(const Image& image, const FileStructures* decoded, const ContentOptions& options)
      : image_(image), decoded_(decoded), options_(options) {}

  const SpanMap& get() const {
    // The map is built on the first call and kept. A pair found equal byte for byte never calls
    // this, so it never builds the map.
    if (!map_) map_.emplace(spans_of(image_, decoded_, options_));
    return *map_;
  }

 private:
  const Image& image_;
  const FileStructures* decoded_;
  const ContentOptions& options_;
  mutable std::optional<SpanMap> map_;
};

// One file's side of the comparison of a pair of regions.
struct Side {
  FileReader* file = nullptr;
  const Image* image = nullptr;
  const LazySpanMap* map = nullptr;
  // Empty where this file has no region in the pair; size() is then 0, so such a side has no
  // common bytes.
  std::optional<FileSpan> span;
  std::size_t section = 0;         // for a section's region: its index in this file
  std::uint8_t* buffer = nullptr;  // kChunkSize bytes, the thread's own

  std::uint64_t size() const { return span ? span->size : 0; }
};

class RegionScan {
 public:
  // Holds references to the region being filled, both sides, the comparison's noise counters and
  // its trouble text. A failed read writes trouble, and that also stops the loop in run.
  RegionScan(RegionComparison& region, std::array<Side, 2>& sides,
             std::array<std::uint64_t, kNoiseKinds>& noise, std::string& trouble)
      : region_(region), sides_(sides), noise_(noise), trouble_(trouble) {}

  // The first `known` bytes of the pair (at most) are known to be equal.
  void run(std::uint64_t known) {
    // For example, sizes 1000 and 600 with known 100 compare bytes 100 to 599. Bytes 600 to 999 of
    // side 0 then go to tail.
    const std::uint64_t common = std::min(sides_[0].size(), sides_[1].size());
    for (std::uint64_t done = std::min(known, common); done < common && trouble_.empty();) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, common - done));
      // A failed read returns at once, with no close_range and no tails, leaving trouble set.
      if (!read(0, done, count) || !read(1, done, count)) return;
      const std::uint8_t* a = sides_[0].buffer;
      const std::uint8_t* b = sides_[1].buffer;
      // memcmp clears most chunks; the byte-by-byte loop runs only for a chunk that has a
      // difference.
      if (std::memcmp(a, b, count) != 0) {
        for (std::size_t i = 0; i < count; ++i) {
          if (a[i] != b[i]) differing_byte(done + i);
        }
      }
      done += count;
    }
    // The open range is closed before the tails, so a tail never joins a range of common bytes.
    close_range();
    // The bytes of the longer side past the other's end all differ.
    for (std::size_t s = 0; s < 2; ++s) {
      if (sides_[s].size() > common) tail(s, common);
    }
  }

 private:
  bool read(std::size_t s, std::uint64_t at, std::size_t count) {
    Side& side = sides_[s];
    const std::uint64_t offset = side.span->offset + at;
    if (side.file->read_at(static_cast<std::int64_t>(offset), side.buffer, count) != count) {
      trouble_ = "file " + std::to_string(s + 1) + " could not be read at offset " +
                 hex_offset(offset) + " (did it change while it was compared?)";
      return false;
    }
    return true;
  }

  struct Found {
    const MarkedSpan* structure = nullptr;
    bool ignored = false;
    Noise noise = Noise::None;
  };

  // What a byte at `at` into the region lies in, in the file that has it;
  // whether the options ignore it and what rebuild noise it is, in either
  // file.
  Found look_up(std::uint64_t at) const {
    Found found;
    for (const Side& side : sides_) {
      if (!side.span || at >= side.span->size) continue;
      const MarkedSpan* structure = side.map->get().at(side.span->offset + at);
      if (!found.structure) found.structure = structure;
      if (!structure || structure->only_alone) continue;
      if (structure->ignored) found.ignored = true;
      if (found.noise == Noise::None) found.noise = structure->noise;
    }
    return found;
  }

  void count(std::uint64_t bytes, bool ignored, Noise noise) {
    region_.differing_bytes += bytes;
    if (ignored) region_.ignored_bytes += bytes;
    if (noise != Noise::None) noise_[static_cast<std::size_t>(noise)] += bytes;
  }

  void differing_byte(std::uint64_t at) {
    const Found found = look_up(at);
    const MarkedSpan* structure = found.structure;
    const bool ignored = found.ignored;
    count(1, ignored, found.noise);
    // For example, bytes at 10 and 25 (gap 15) form one range of length 16, while bytes at 10 and
    // 26 form two. A change of structure or of ignored state also starts a new range. Structures
    // compare by pointer.
    if (open_ && at - last_ < kRangeGap && structure == structure_ && ignored == ignored_) {
      last_ = at;
      return;
    }
    close_range();
    open_ = true;
    first_ = last_ = at;
    structure_ = structure;
    ignored_ = ignored;
  }

  void close_range() {
    if (!open_) return;
    open_ = false;
    add_range(first_, last_ + 1 - first_, structure_, ignored_);
  }

  void add_range(std::uint64_t at, std::uint64_t length, const MarkedSpan* structure,
                 bool ignored) {
    // Past kMaxRanges, a range is only counted as left out; its bytes were already counted by
    // count().
    if (region_.ranges.size() == kMaxRanges) {
      ++region_.ranges_left_out;
      return;
    }
    DifferingRange range;
    range.length = length;
    range.ignored = ignored;
    range.in = structure ? structure->name : region_.name;
    range.noise = structure ? structure->noise : Noise::None;
    for (std::size_t s = 0; s < 2; ++s) {
      // Only a side whose span reaches `at` gets an offset, so a tail range has the offset of its
      // own file alone.
      if (sides_[s].span && at < sides_[s].span->size)
        range.offsets[s] = sides_[s].span->offset + at;
    }
    if (region_.kind == RegionKind::Section) {
      // The RVA comes from the first side with an offset. For example, VirtualAddress 0x1000,
      // PointerToRawData 0x400 and file offset 0x450 give 0x1050.
      for (std::size_t s = 0; s < 2 && !range.rva; ++s) {
        if (!range.offsets[s]) continue;
        const ImageSectionHeader& header = sides_[s].image->sections()[sides_[s].section];
        range.rva = static_cast<std::uint32_t>(
            static_cast<std::uint32_t>(header.VirtualAddress) +
            (*range.offsets[s] - static_cast<std::uint32_t>(header.PointerToRawData)));
      }
    }
    region_.ranges.push_back(std::move(range));
  }

  // Bytes [from, end) of side `s` only: one range a structure.
  void tail(std::size_t s, std::uint64_t from) {
    const Side& side = sides_[s];
    const std::uint64_t start = side.span->offset + from, end = side.span->end();
    std::vector<std::uint64_t> cuts = side.map->get().changes(start, end);
    cuts.insert(cuts.begin(), start);
    cuts.push_back(end);
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      const MarkedSpan* structure = side.map->get().at(cuts[c]);
      const bool ignored = structure && structure->ignored;
      const std::uint64_t length = cuts[c + 1] - cuts[c];
      count(length, ignored, structure ? structure->noise : Noise::None);
      // add_range expects an offset into the region, so the side's span offset is taken back off.
      add_range(cuts[c] - side.span->offset, length, structure, ignored);
    }
  }

  RegionComparison& region_;
  std::array<Side, 2>& sides_;
  std::array<std::uint64_t, kNoiseKinds>& noise_;
  std::string& trouble_;
  // The range being built: open_ says whether there is one, and first_ and last_ are its first and
  // last differing offsets in the region.
  bool open_ = false;
  std::uint64_t first_ = 0, last_ = 0;
  const MarkedSpan* structure_ = nullptr;
  bool ignored_ = false;
};

// Reads each side's whole span again into its own buffer and hashes it. A side with no span keeps
// an empty digest, and a read failure stops both sides.
void add_digests(RegionComparison& region, std::array<Side, 2>& sides, std::string& trouble) {
  for (std::size_t s = 0; s < 2 && trouble.empty(); ++s) {
    Side& side = sides[s];
    if (!side.span) continue;
    Digest digest(DigestKind::Sha256);
    for (std::uint64_t done = 0; done < side.span->size;) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, side.span->size - done));
      const std::uint64_t offset = side.span->offset + done;
      if (side.file->read_at(static_cast<std::int64_t>(offset), side.buffer, count) != count) {
        trouble = "file " + std::to_string(s + 1) + " could not be read at offset " +
                  hex_offset(offset) + " (did it change while it was compared?)";
        return;
      }
      digest.update(side.buffer, count);
      done += count;
    }
    region.sha256[s] = to_hex(digest.finish());
  }
}

}  // namespace

std::uint64_t ContentComparison::counted_bytes() const {
  std::uint64_t count = 0;
  // Per region, differing bytes less those the options ignore.
  for (const RegionComparison& region : regions)
    count += region.differing_bytes - region.ignored_bytes;
  return count;
}

std::uint64_t ContentComparison::ignored_bytes() const {
  std::uint64_t count = 0;
  for (const RegionComparison& region : regions) count += region.ignored_bytes;
  return count;
}

std::uint64_t ContentComparison::differing_bytes() const {
  std::uint64_t count = 0;
  for (const RegionComparison& region : regions) count += region.differing_bytes;
  return count;
}

std::uint64_t ContentComparison::noise_total() const {
  std::uint64_t count = 0;
  for (std::uint64_t bytes : noise_bytes) count += bytes;
  return count;
}

std::size_t ContentComparison::counted_regions() const {
  return static_cast<std::size_t>(
      std::count_if(regions.begin(), regions.end(),
                    [](const RegionComparison& region) { return region.counts(); }));
}

namespace {

// The chunks no reading holds now; never cleared (the reads fill them).
struct SpareChunks {
  std::mutex mutex;
  std::vector<std::unique_ptr<std::uint8_t[]>> spare;
};

// A function-local static: built on first use, and destroyed only at process exit, not with any
// thread.
SpareChunks& spare_chunks() {
  static SpareChunks chunks;
  return chunks;
}

}  // namespace

// The last spare pair is taken under the lock. Otherwise a new block of two chunks is made,
// outside the lock.
ChunkBuffers::ChunkBuffers() {
  SpareChunks& chunks = spare_chunks();
  {
    const std::lock_guard<std::mutex> lock(chunks.mutex);
    if (!chunks.spare.empty()) {
      bytes_ = std::move(chunks.spare.back());
      chunks.spare.pop_back();
      return;
    }
  }
  bytes_.reset(new std::uint8_t[2 * kChunkSize]);
}

// Each buffer goes back to the pool, which grows to the most readings that were ever held at one
// time.
ChunkBuffers::~ChunkBuffers() {
  SpareChunks& chunks = spare_chunks();
  const std::lock_guard<std::mutex> lock(chunks.mutex);
  chunks.spare.push_back(std::move(bytes_));
}

ContentComparison first_difference(const Image& one, const Image& two,
                                   std::optional<std::uint64_t> at) {
  RegionComparison region;
  region.kind = RegionKind::DosHeader;
  region.name = "Whole file";
  region.spans = {FileSpan{0, one.file_size()}, FileSpan{0, two.file_size()}};
  // One differing byte, so both any_difference() and counts() hold for this region.
  region.differing_bytes = 1;
  if (at) {
    DifferingRange range;
    range.offsets = {*at, *at};
    range.length = 1;
    range.in = region.name;
    region.ranges.push_back(std::move(range));
  }
  ContentComparison comparison;
  comparison.regions.push_back(std::move(region));
  return comparison;
}

// Both files are read at the same offsets. A short read returns the bytes confirmed before that
// chunk. A mismatch at byte 5 of the second chunk returns kChunkSize + 5, that is 262149.
std::uint64_t equal_prefix(FileReader& one, FileReader& two, std::uint64_t size) {
  const ChunkBuffers chunks;
  std::uint8_t* a = chunks.first();
  std::uint8_t* b = chunks.second();
  for (std::uint64_t done = 0; done < size;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, size - done));
    const auto at = static_cast<std::int64_t>(done);
    if (one.read_at(at, a, count) != count || two.read_at(at, b, count) != count) return done;
    if (std::memcmp(a, b, count) != 0) {
      return done + static_cast<std::uint64_t>(std::mismatch(a, a + count, b).first - a);
    }
    done += count;
  }
  return size;
}

ContentComparison compare_contents(const Image& one, const FileStructures* one_structures,
                                   const Image& two, const FileStructures* two_structures,
                                   const ContentOptions& options, std::uint64_t known_equal) {
  ContentComparison comparison;
  comparison.noise_ignored = options.reproducible;
  const auto identity = one.file().identity();
  // The files count as the same when the known equal prefix covers two files of one size, or when
  // both files report one identity. A file with no identity never matches by identity.
  const bool same_file = (one.file_size() == two.file_size() && known_equal >= one.file_size()) ||
                         (identity.has_value() && identity == two.file().identity());
  const std::array<const Image*, 2> images = {&one, &two};
  const LazySpanMap maps[2] = {LazySpanMap(*images[0], one_structures, options),
                               LazySpanMap(*images[1], two_structures, options)};
  const std::vector<Region> regions[2] = {file_regions(*images[0]), file_regions(*images[1])};
  const std::vector<RegionKey> keys[2] = {
      keys_of(*images[0], regions[0], options.sections_by_name),
      keys_of(*images[1], regions[1], options.sections_by_name)};

  // emplace keeps the first index for a repeated key, and paired stops its reuse. A second region
  // of file 1 with that key stays alone, and so does any later region of file 2 with it.
  std::map<RegionKey, std::size_t> in_two;
  for (std::size_t i = 0; i < keys[1].size(); ++i) in_two.emplace(keys[1][i], i);
  std::vector<bool> paired(regions[1].size(), false);
  // Pairs in file 1's order, then what only file 2 has.
  std::vector<std::array<std::optional<std::size_t>, 2>> pairs;
  for (std::size_t i = 0; i < regions[0].size(); ++i) {
    const auto found = in_two.find(keys[0][i]);
    if (found != in_two.end() && !paired[found->second]) {
      paired[found->second] = true;
      pairs.push_back({i, found->second});
    } else {
      pairs.push_back({i, std::nullopt});
    }
  }
  for (std::size_t j = 0; j < regions[1].size(); ++j) {
    if (!paired[j]) pairs.push_back({std::nullopt, j});
  }

  // One pair of buffers serves every pair of regions in this call.
  const ChunkBuffers chunks;
  std::array<Side, 2> sides;
  for (std::size_t s = 0; s < 2; ++s) {
    sides[s].buffer = s == 0 ? chunks.first() : chunks.second();
    sides[s].file = &images[s]->file();
    sides[s].image = images[s];
    sides[s].map = &maps[s];
  }
  comparison.regions.reserve(pairs.size());
  for (const auto& pair : pairs) {
    RegionComparison& region = comparison.regions.emplace_back();
    // The region is named and numbered from file 1's side when it has one.
    const std::size_t named = pair[0] ? 0 : 1;
    const Region& first = regions[named][*pair[named]];
    region.kind = first.kind;
    region.section = first.section;
    region.part = first.part;
    region.name = region_name(*images[named], first);
    for (std::size_t s = 0; s < 2; ++s) {
      // Reset for each pair, so a side from the previous pair never leaks into a region this file
      // lacks.
      sides[s].span.reset();
      if (!pair[s]) continue;
      region.spans[s] = sides[s].span = regions[s][*pair[s]].span;
      sides[s].section = regions[s][*pair[s]].section;
    }
    // One file under two names (a hard link) is every byte the same, as
    // diff takes it, and so are two files found equal byte for byte: their
    // regions are listed, not read.
    if (!same_file) {
      // Bytes known equal at the same place in both files need no second read.
      std::uint64_t known = 0;
      // For example, known_equal 0x2000 and both spans at 0x400 give known 0x1C00; run clamps this
      // to the common length.
      if (pair[0] && pair[1] && sides[0].span->offset == sides[1].span->offset &&
          known_equal > sides[0].span->offset) {
        known = known_equal - sides[0].span->offset;
      }
      // noise_bytes accumulates across all regions of the comparison.
      RegionScan(region, sides, comparison.noise_bytes, comparison.trouble).run(known);
    }
    // Only regions with a difference are read again for digests; pairs in the same file never are.
    if (region.any_difference()) add_digests(region, sides, comparison.trouble);
    // After trouble, the remaining pairs are not listed.
    if (!comparison.trouble.empty()) break;
  }
  return comparison;
}

}  // namespace twinlens::cli
