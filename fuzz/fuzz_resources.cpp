// libFuzzer target over pe/image's resource readers. Each input is given
// twice: as a version blob and a manifest's bytes to decode_version_info and
// decode_manifest, and as a file, read as twinlens-diff reads it, whose
// resource tree, version resource and manifest are read once its headers
// are whole. Whatever the bytes, every span lies within the file, the counts
// stay within their limits, each table is read once, every note is one line
// of printable ASCII, all text is valid UTF-8, and the reads are bounded in
// number and size. A broken rule aborts.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "invariant.h"
#include "pe/header_reading.h"
#include "pe/image/image.h"
#include "pe/image/manifest.h"
#include "pe/image/resources.h"
#include "pe/image/unicode_text.h"
#include "pe/image/version_info.h"
#include "support/memory_file.h"

namespace twinlens {
namespace {

using fuzz::check;

// The most UTF-8 bytes a UTF-16 unit becomes: an escaped lone surrogate,
// "\uD800".
constexpr std::size_t kMaxBytesPerUnit = 6;

// A note fails if it is empty or holds any byte below 0x20 or at 0x7F and above. That rules out
// line breaks, tabs and any UTF-8 beyond ASCII.
void check_notes(const std::vector<std::string>& notes, std::size_t limit) {
  check(notes.size() <= limit + 1, "notes within their limit and the one that says so");
  for (const std::string& note : notes) {
    check(!note.empty(), "a note says something");
    check(std::all_of(note.begin(), note.end(), [](char c) { return c >= 0x20 && c < 0x7F; }),
          "a note is one line of printable ASCII");
  }
}

// The byte limit scales with the unit limit: a text of at most 3 UTF-16 units may take up to 3 * 6
// = 18 bytes of UTF-8. The `what` message is used only for the UTF-8 test.
void check_text(const std::string& text, std::size_t units, const char* what) {
  check(is_valid_utf8(text), what);
  check(text.size() <= kMaxBytesPerUnit * units, "text within its limit of units");
}

// Each table but the root is reached through an entry, so the table count may exceed
// kMaxResourceEntries by the root alone. A reading with no resource directory must hold neither
// tables nor notes.
void check_resources(const ResourcesReading& reading, const FileSpan& file) {
  check_notes(reading.notes, kMaxResourceNotes);
  check(reading.directories.size() <= kMaxResourceEntries + 1, "a table an entry, and the root");
  check(reading.leaves.size() <= kMaxResourceLeaves, "at most kMaxResourceLeaves leaves");
  check(reading.present || (reading.directories.empty() && reading.notes.empty()),
        "nothing read without a directory entry");
  // The first table read is the root, so the root's time stamp span must be that table's.
  if (!reading.directories.empty()) {
    check(reading.root_time_date_stamp == reading.directories.front().time_date_stamp,
          "the root's time stamp is its table's");
  }
  // insert reports false for an offset already in the set, so a tree whose entries lead back to a
  // table already read aborts here.
  std::set<std::uint32_t> offsets;
  std::uint64_t entries = 0;
  for (const ResourceDirectoryTable& table : reading.directories) {
    check(offsets.insert(table.offset).second, "each table read once");
    // A table's depth is the length of the path that led to it, and it stays below
    // kMaxResourceDepth.
    check(table.depth == table.path.size() && table.depth < kMaxResourceDepth,
          "a table within the format's levels");
    check(file.contains(table.span) && table.span.size == kResourceDirectorySize,
          "a table lies in the file");
    // The time stamp is the 4 bytes at offset 4 of the table: a table at 0x400 gives {0x404, 4}.
    check(table.time_date_stamp == FileSpan{table.span.offset + 4, 4},
          "the time stamp lies in its table");
    // The entries start right where the table ends even when there are none; only a non-empty run
    // must lie in the file.
    check(table.entries.offset == table.span.end() &&
              (table.entries.size == 0 || file.contains(table.entries)),
          "the entries follow their table in the file");
    // The entries span a whole number of entries, and their counts are summed over all tables for
    // the limit checked after the loop.
    check(table.entries.size % kResourceEntrySize == 0 &&
              table.entries.size / kResourceEntrySize <= kMaxResourceEntriesPerDirectory,
          "at most kMaxResourceEntriesPerDirectory entries a table");
    entries += table.entries.size / kResourceEntrySize;
  }
  check(entries <= kMaxResourceEntries, "at most kMaxResourceEntries entries");
  // A data entry is exactly kResourceDataEntrySize bytes. Its data may be cut short of Size but
  // never run past it, and empty data is not checked against the file.
  for (const ResourceLeaf& leaf : reading.leaves) {
    check(!leaf.path.empty() && leaf.path.size() <= kMaxResourceDepth, "a leaf's path");
    check(file.contains(leaf.span) && leaf.span.size == kResourceDataEntrySize,
          "a data entry lies in the file");
    if (leaf.data) {
      check(leaf.data->size <= leaf.fields.Size, "data no longer than Size");
      check(leaf.data->size == 0 || file.contains(*leaf.data), "data lies in the file");
    }
    // Every id on a leaf's path has its name held to kMaxResourceNameLength units. An id by number
    // must carry no name text.
    for (const ResourceId& id : leaf.path) {
      check_text(id.name, kMaxResourceNameLength, "a name is valid UTF-8");
      if (id.name_span) check(file.contains(*id.name_span), "a name lies in the file");
      check(id.named || id.name.empty(), "a number has no name");
    }
  }
}

// The same checks serve a blob decoded on its own, where the whole input is the file, and a blob
// read from within a file.
void check_version(const VersionInfoReading& reading, const FileSpan& file) {
  check_notes(reading.notes, kMaxVersionNotes);
  if (reading.blob) {
    check(file.contains(*reading.blob) && reading.blob->size <= kMaxVersionInfoSize,
          "the blob lies in the file");
  }
  // A blob that is no VS_VERSION_INFO yields no string tables and no fixed info.
  check(!reading.present ? reading.string_tables.empty() && !reading.fixed : true,
        "nothing decoded from a blob that is no VS_VERSION_INFO");
  // The fixed info and both version texts appear together or not at all.
  check(reading.fixed.has_value() == !reading.file_version.empty() &&
            reading.fixed.has_value() == !reading.product_version.empty(),
        "version texts with the fixed info");
  // Each string table and each string in it count as one block: two tables of 3 strings count 2 +
  // 6 = 8.
  std::size_t blocks = 0;
  for (const VersionStringTable& table : reading.string_tables) {
    check_text(table.key, kMaxVersionKeyLength, "a table's key is valid UTF-8");
    check(table.language.has_value() == table.code_page.has_value(),
          "language and code page together");
    blocks += 1 + table.strings.size();
    for (const VersionString& s : table.strings) {
      check_text(s.key, kMaxVersionKeyLength, "a string's key is valid UTF-8");
      check_text(s.value, kMaxVersionStringLength, "a string's value is valid UTF-8");
    }
  }
  check(blocks <= kMaxVersionBlocks, "at most kMaxVersionBlocks blocks");
  check(reading.translations.size() <= kMaxVersionTranslations,
        "at most kMaxVersionTranslations translations");
}

// A manifest may carry up to three notes, the limit of two plus the one saying it was reached.
// Bytes not taken as text leave no lines and must be explained by a note.
void check_manifest(const ManifestText& text) {
  check_notes(text.notes, 2);
  if (!text.lines) {
    check(!text.notes.empty(), "bytes that are not text are noted");
    return;
  }
  check(text.lines->size() <= kMaxManifestLines, "at most kMaxManifestLines lines");
  // The text is split at line breaks, so no line may keep one.
  for (const std::string& line : *text.lines) {
    check(line.find('\n') == std::string::npos, "a line holds no line break");
    check(is_valid_utf8(line), "a line is valid UTF-8");
  }
}

}  // namespace
}  // namespace twinlens

// The whole input is first decoded directly as a version blob and as manifest bytes, so those
// decoders see every input, not only files whose headers read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace twinlens;
  const std::vector<std::uint8_t> bytes(data, data + size);
  check_version(decode_version_info(bytes), FileSpan{0, size});
  check_manifest(decode_manifest(bytes));

  // The memory file records the size of each read it is asked for in `asked`.
  test::MemoryFile file(bytes);
  const HeaderReading headers = read_headers(file, ReadingRules{false, true, true});
  // Only a file whose headers read completely goes on to the resource readers.
  if (headers.stop != ReadStop::Complete) return 0;
  const Image image(file, headers);
  const FileSpan whole{0, size};
  // Reads made while reading the headers are set aside, so the read bound below counts only the
  // resource, version and manifest reads.
  const std::size_t header_reads = file.asked.size();

  const ResourcesReading resources = read_resources(image);
  check_resources(resources, whole);
  // The version and manifest readers are given the resource reading just made.
  const VersionInfoReading version = read_version_info(image, resources);
  check_version(version, whole);
  const ManifestReading manifest = read_manifest(image, resources);
  // The manifest text is checked only when a manifest was found. An empty span may lie anywhere.
  if (manifest.present) check_manifest(manifest.text);
  if (manifest.span) {
    check(manifest.span->size == 0 || whole.contains(*manifest.span),
          "the manifest is in the file");
  }

  // A table: its header and its entries; an entry: its name's length and
  // units, or a data entry. Then the version blob and the manifest.
  const std::size_t tables = resources.directories.size();
  // The bound counts the tables actually read but the most entries allowed: two tables allow 4 + 3
  // * kMaxResourceEntries + 2 reads.
  check(file.asked.size() - header_reads <= 2 * tables + 3 * kMaxResourceEntries + 2,
        "a bounded number of reads");
  // Every read counts here, including those made for the headers.
  check(std::all_of(file.asked.begin(), file.asked.end(),
                    [](std::size_t count) { return count <= kMaxStructureRead; }),
        "no read larger than kMaxStructureRead");
  return 0;
}
