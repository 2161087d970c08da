/*
 * Walks the resource directory tree depth first, starting from the root table at the directory's
 * RVA. Each table goes into ResourcesReading::directories before its children, and each data entry
 * goes into leaves. Walker carries the path of ids from the root, the set of tables already read
 * and the chain of enclosing tables, so shared or cyclic pointers are not followed twice, plus a
 * running entry count checked against kMaxResourceEntries. Anything cut, unreadable or out of
 * place becomes a note; read_resources starts the walk and first_leaf_of_type searches its leaves.
 */
#include "pe/image/resources.h"

#include <algorithm>
#include <set>

#include "pe/image/little_endian.h"
#include "pe/image/unicode_text.h"
#include "pe/pe_records.h"

namespace twinlens {
namespace {

// These asserts fail the build unless the visit lists, as packed_size measures them, match the
// record sizes used when reading.
constexpr auto kAllDirectoryFields = [](auto& record, auto&& visit) {
  visit_fields_of_resource_directory(record, visit);
};
static_assert(packed_size<ImageResourceDirectory>(kAllDirectoryFields) == kResourceDirectorySize);
constexpr auto kAllDataEntryFields = [](auto& record, auto&& visit) {
  visit_fields_of_resource_data_entry(record, visit);
};
static_assert(packed_size<ImageResourceDataEntry>(kAllDataEntryFields) == kResourceDataEntrySize);

// In an entry's name field this bit marks an offset to a counted name instead of an integer id; in
// its target it marks a subdirectory instead of a data entry. Both offsets count from the
// directory's start.
constexpr std::uint32_t kHighBit = 0x80000000u;

// RT_ names by number; the gaps (13, 15, 18) are numbers winuser.h leaves
// unnamed.
constexpr const char* kTypeNames[] = {
    nullptr,      "CURSOR",  "BITMAP",      "ICON",       "MENU",         "DIALOG",       "STRING",
    "FONTDIR",    "FONT",    "ACCELERATOR", "RCDATA",     "MESSAGETABLE", "GROUP_CURSOR", nullptr,
    "GROUP_ICON", nullptr,   "VERSION",     "DLGINCLUDE", nullptr,        "PLUGPLAY",     "VXD",
    "ANICURSOR",  "ANIICON", "HTML",        "MANIFEST"};

// Example: ids 24 and 1 give "/24/1", and the empty root path gives "/". Each name byte outside
// 0x20..0x7E becomes '?', so one non-ASCII character turns into several.
std::string path_text(const std::vector<ResourceId>& path) {
  std::string text;
  for (const ResourceId& id : path) {
    text += "/";
    // Names are the file's; only printable ASCII goes into a note.
    for (const char c : id.text()) text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text.empty() ? "/" : text;
}

class Walker {
 public:
  Walker(const Image& image, std::uint32_t base, ResourcesReading& reading)
      : image_(image), base_(base), reading_(reading), notes_(reading.notes) {}

  // ancestors_ is pushed and popped around the read, so while a table's entries are followed it
  // holds the chain from the root to that table; visited_ keeps every table ever entered.
  void walk(std::uint32_t offset, std::vector<ResourceId>& path) {
    visited_.insert(offset);
    ancestors_.push_back(offset);
    read_table(offset, path);
    ancestors_.pop_back();
  }

 private:
  void read_table(std::uint32_t offset, std::vector<ResourceId>& path) {
    const std::string where =
        "resource table " + path_text(path) + " at offset " + hex_text(offset);
    const std::optional<std::uint32_t> rva = rva_of(offset);
    std::vector<std::uint8_t> bytes;
    if (!rva || !image_.read_rva(*rva, kResourceDirectorySize, bytes)) {
      note(where + " lies in no 16 bytes of the file");
      return;
    }
    const FileSpan span = *image_.file_span_of_rva(*rva);
    ResourceDirectoryTable table;
    visit_fields_of_resource_directory(table.fields, LittleEndianFields(bytes, 0));
    table.offset = offset;
    table.depth = path.size();
    table.path = path;
    table.span = {span.offset, kResourceDirectorySize};
    table.time_date_stamp = {span.offset + 4, 4};

    // Three caps apply in turn: the per-table limit, what remains of the tree-wide budget, and how
    // many entries the table's file span holds after its header. Example: a span with room for the
    // header and three entries keeps 3 when 5 are claimed.
    const std::size_t claimed =
        std::size_t{table.fields.NumberOfNamedEntries} + table.fields.NumberOfIdEntries;
    std::size_t count = std::min(claimed, kMaxResourceEntriesPerDirectory);
    if (count < claimed) {
      note(where + " claims " + std::to_string(claimed) + " entries; " + std::to_string(count) +
           " read");
    }
    const std::size_t budget = kMaxResourceEntries - entries_read_;
    if (count > budget) {
      note(where + ": the tree holds more than " + std::to_string(kMaxResourceEntries) +
           " entries; " + std::to_string(budget) + " more read");
      count = budget;
    }
    const auto held =
        static_cast<std::size_t>((span.size - kResourceDirectorySize) / kResourceEntrySize);
    if (count > held) {
      note(where + " claims " + std::to_string(count) + " entries; the file holds " +
           std::to_string(held));
      count = held;
    }
    // A failed read still records the table, with an empty entries span and nothing counted
    // against the budget.
    std::vector<std::uint8_t> entries;
    if (count > 0 &&
        !image_.read(span.offset + kResourceDirectorySize, count * kResourceEntrySize, entries)) {
      note(where + ": its entries could not be read");
      count = 0;
    }
    entries_read_ += count;
    table.entries = {span.offset + kResourceDirectorySize, count * kResourceEntrySize};
    // The table is pushed before its entries are followed, so directories lists parents before
    // their children and the root first.
    reading_.directories.push_back(std::move(table));

    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t name_field = le32(entries, i * kResourceEntrySize);
      const std::uint32_t target = le32(entries, i * kResourceEntrySize + 4);
      path.push_back(read_id(name_field, where, i));
      if (target & kHighBit) {
        subdirectory(target & ~kHighBit, path);
      } else {
        leaf(target, path);
      }
      path.pop_back();
    }
  }

  // After kMaxResourceNotes notes, one closing line is added and every later note is dropped.
  void note(std::string text) {
    if (notes_.size() < kMaxResourceNotes) {
      notes_.push_back(std::move(text));
    } else if (notes_.size() == kMaxResourceNotes) {
      notes_.push_back("further notes on the resource directory left out");
    }
  }

  // The RVA of an offset from the directory's start, where it is one.
  std::optional<std::uint32_t> rva_of(std::uint32_t offset) const {
    // The sum is taken in 64 bits, so a large offset is refused instead of wrapping round to a low
    // RVA.
    const std::uint64_t rva = std::uint64_t{base_} + offset;
    if (rva > 0xFFFFFFFFu) return {};
    return static_cast<std::uint32_t>(rva);
  }

  ResourceId read_id(std::uint32_t name_field, const std::string& where, std::size_t index) {
    ResourceId id;
    if (!(name_field & kHighBit)) {
      id.id = name_field;
      return id;
    }
    id.named = true;
    const std::uint32_t offset = name_field & ~kHighBit;
    const std::string what =
        where + " entry " + std::to_string(index) + ": name at offset " + hex_text(offset);
    const std::optional<std::uint32_t> rva = rva_of(offset);
    std::vector<std::uint8_t> bytes;
    // A name whose length cannot be read still gives a named id, with an empty name and no
    // name_span.
    if (!rva || !image_.read_rva(*rva, 2, bytes)) {
      note(what + " lies in no byte of the file");
      return id;
    }
    const FileSpan span = *image_.file_span_of_rva(*rva);
    // The first 2 bytes count UTF-16 units, not bytes, and the units follow them, so name_span
    // covers 2 + 2 * units bytes.
    const std::size_t length = le16(bytes, 0);
    std::size_t units = std::min(length, kMaxResourceNameLength);
    if (units < length) {
      note(what + " claims " + std::to_string(length) + " characters; " + std::to_string(units) +
           " read");
    }
    const auto held = static_cast<std::size_t>((span.size - 2) / 2);
    if (units > held) {
      note(what + " claims " + std::to_string(units) + " characters; the file holds " +
           std::to_string(held));
      units = held;
    }
    if (units > 0 && !image_.read(span.offset + 2, 2 * units, bytes)) {
      note(what + " could not be read");
      units = 0;
    }
    id.name = utf8_of_utf16le(bytes.data(), units);
    id.name_span = FileSpan{span.offset, 2 + 2 * units};
    return id;
  }

  void subdirectory(std::uint32_t offset, std::vector<ResourceId>& path) {
    const std::string what =
        "resource entry " + path_text(path) + " points to the table at " + hex_text(offset);
    // path already holds this entry's id, so once it has kMaxResourceDepth ids any further table
    // is refused.
    if (path.size() >= kMaxResourceDepth) {
      note(what + ", deeper than the format's " + std::to_string(kMaxResourceDepth) +
           " levels; not read");
      return;
    }
    // A table met again is not reread: if it encloses the current table the pointers form a cycle,
    // and otherwise two entries share it.
    if (visited_.count(offset) != 0) {
      const bool ancestor =
          std::find(ancestors_.begin(), ancestors_.end(), offset) != ancestors_.end();
      note(what + (ancestor ? ", its own or an enclosing one (a cycle); not read again"
                            : ", already read; not read again"));
      return;
    }
    walk(offset, path);
  }

  void leaf(std::uint32_t offset, const std::vector<ResourceId>& path) {
    const std::string what = "resource leaf " + path_text(path);
    if (reading_.leaves.size() >= kMaxResourceLeaves) {
      // leaves_cut_ makes the cut get noted once, not once per extra leaf.
      if (!leaves_cut_) {
        note("more than " + std::to_string(kMaxResourceLeaves) +
             " resource leaves; the rest not read");
        leaves_cut_ = true;
      }
      return;
    }
    const std::optional<std::uint32_t> rva = rva_of(offset);
    std::vector<std::uint8_t> bytes;
    if (!rva || !image_.read_rva(*rva, kResourceDataEntrySize, bytes)) {
      note(what + ": its data entry at offset " + hex_text(offset) +
           " lies in no 16 bytes of the file");
      return;
    }
    ResourceLeaf leaf;
    leaf.path = path;
    // A data entry above the last level is noted but still recorded.
    if (path.size() != kMaxResourceDepth) {
      note(what + " is at level " + std::to_string(path.size()) + " of " +
           std::to_string(kMaxResourceDepth));
    }
    // Only an integer type at the first level gets a name, and resource_type_name may still return
    // none.
    if (!path.front().named) leaf.type_name = resource_type_name(path.front().id);
    visit_fields_of_resource_data_entry(leaf.fields, LittleEndianFields(bytes, 0));
    leaf.span = {image_.file_span_of_rva(*rva)->offset, kResourceDataEntrySize};
    const ImageResourceDataEntry& f = leaf.fields;
    const std::optional<FileSpan> data = image_.file_span_of_rva(f.OffsetToData);
    if (!data) {
      note(what + ": its data at RVA " + hex_text(f.OffsetToData) + " lies in no byte of the file");
    } else {
      // data keeps only the bytes the file holds from OffsetToData on: a Size of 0x500 with 0x300
      // held gives a 0x300-byte span and a note. An RVA that maps to no byte leaves data unset.
      leaf.data = FileSpan{data->offset, std::min<std::uint64_t>(f.Size, data->size)};
      if (leaf.data->size < f.Size) {
        note(what + ": its data of " + std::to_string(f.Size) + " bytes at RVA " +
             hex_text(f.OffsetToData) + " runs past what the file holds; " +
             std::to_string(leaf.data->size) + " held");
      }
    }
    reading_.leaves.push_back(std::move(leaf));
  }

  const Image& image_;
  const std::uint32_t base_;
  ResourcesReading& reading_;
  std::vector<std::string>& notes_;
  std::set<std::uint32_t> visited_;
  std::vector<std::uint32_t> ancestors_;  // the tables from the root to the one read
  std::size_t entries_read_ = 0;
  bool leaves_cut_ = false;
};

}  // namespace

const char* resource_type_name(std::uint32_t type) {
  constexpr std::size_t count = sizeof kTypeNames / sizeof kTypeNames[0];
  // kTypeNames is indexed by type number; 0, the gaps and numbers past its end give nullptr.
  return type < count ? kTypeNames[type] : nullptr;
}

std::string ResourceId::text() const {
  return named ? name : std::to_string(id);
}

ResourcesReading read_resources(const Image& image) {
  ResourcesReading reading;
  const std::optional<DirectoryEntry> directory = image.directory(kResourceDirectory);
  // Without a resource directory entry, present stays false and nothing is walked.
  if (!directory) return reading;
  reading.present = true;
  std::vector<ResourceId> path;
  Walker(image, directory->rva, reading).walk(0, path);
  // The root is pushed first, so the front table is the root whenever the root could be read at
  // all.
  if (!reading.directories.empty()) {
    reading.root_time_date_stamp = reading.directories.front().time_date_stamp;
  }
  return reading;
}

const ResourceLeaf* first_leaf_of_type(const ResourcesReading& reading, std::uint32_t type) {
  for (const ResourceLeaf& leaf : reading.leaves) {
    // Leaves are kept in walk order, so this is the first match depth first; a named type never
    // matches a number.
    if (!leaf.path.empty() && !leaf.path.front().named && leaf.path.front().id == type) {
      return &leaf;
    }
  }
  return nullptr;
}

}  // namespace twinlens
