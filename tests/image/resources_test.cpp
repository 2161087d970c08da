// The resource tree's reader on files built in memory: every table, time
// stamp and leaf where the file puts them, names by their UTF-16, and each
// way a hostile tree can lie or loop.
#include "pe/image/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "opened_file.h"
#include "pe/image/manifest.h"
#include "support/pe_builder.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::kResourceAt;
using test::kResourceRva;
using test::OpenedFile;
using test::ResourceLayout;
using test::ResourceSpec;

// Gives each leaf distinct data: seed plus three times the index, wrapping at 256.
Bytes data_of(std::size_t size, std::uint8_t seed) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 3);
  return data;
}

// Named and numbered types, names and languages; a name with a character
// beyond the BMP (a surrogate pair) and one with a lone surrogate.
std::vector<ResourceSpec> every_kind() {
  // Each spec is the type, name, language, data and code page of one leaf. The two /16/1 leaves
  // differ only by language, and the last leaf has empty data.
  return {
      {{3, {}}, {1, {}}, 0x409, data_of(40, 1), 1252},
      {{3, {}}, {2, {}}, 0x409, data_of(7, 2), 0},
      {{16, {}}, {1, {}}, 0x409, data_of(60, 3), 0},
      {{16, {}}, {1, {}}, 0x407, data_of(61, 4), 0},
      {{0, u"MYDATA"}, {0, u"K\u00e9y\U0001F600"}, 0, data_of(5, 5), 0},
      {{0, u"MYDATA"}, {0, std::u16string(u"x") + char16_t(0xD800) + u"y"}, 0, data_of(3, 6), 0},
      {{24, {}}, {1, {}}, 0x409, data_of(9, 7), 0},
      {{0x1234, {}}, {5, {}}, 0x409, {}, 0}};
}

// Writes a leaf's path as text, each id's text after a slash, e.g. /3/1/1033.
std::string path_of(const ResourceLeaf& leaf) {
  std::string text;
  for (const ResourceId& id : leaf.path) text += "/" + id.text();
  return text;
}

// Runs the layout test once with false and once with true passed to make_pe_with_resources.
class ResourceLayouts : public ::testing::TestWithParam<bool> {};

TEST_P(ResourceLayouts, EveryTableAndLeafWhereTheFilePutsThem) {
  const ResourceLayout layout = test::lay_out_resources(every_kind(), kResourceRva);
  const OpenedFile opened(test::make_pe_with_resources(layout, GetParam()));
  const ResourcesReading reading = read_resources(opened.image());

  EXPECT_TRUE(reading.present);
  EXPECT_EQ(reading.notes, std::vector<std::string>{});
  // Root, five types, seven names.
  ASSERT_EQ(reading.directories.size(), 13u);
  // The root's time stamp sits 4 bytes into its 16-byte header.
  ASSERT_EQ(reading.root_time_date_stamp, (FileSpan{kResourceAt + 4, 4}));
  std::vector<std::uint32_t> offsets;
  for (const ResourceDirectoryTable& table : reading.directories) {
    SCOPED_TRACE(table.offset);
    offsets.push_back(table.offset);
    // Table offsets are relative to kResourceAt, the start of the resource data in the file.
    EXPECT_EQ(table.span, (FileSpan{kResourceAt + table.offset, 16}));
    EXPECT_EQ(table.time_date_stamp, (FileSpan{kResourceAt + table.offset + 4, 4}));
    EXPECT_EQ(table.depth, table.path.size());
    // Each entry is 8 bytes, named and numbered entries counted together. The root's 1 named and 4
    // numbered entries give 40 bytes.
    EXPECT_EQ(table.entries.size, 8u * (table.fields.NumberOfNamedEntries +
                                        std::size_t{table.fields.NumberOfIdEntries}));
  }
  // Sorting compares which tables were read, whatever order the walk visited them in.
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(offsets, layout.tables);
  // MYDATA is the root's only named type; 3, 16, 24 and 0x1234 are its numbered ones.
  EXPECT_EQ(reading.directories[0].fields.NumberOfNamedEntries, 1u);
  EXPECT_EQ(reading.directories[0].fields.NumberOfIdEntries, 4u);

  // Named entries first in each table, then the numbered ones.
  const std::vector<std::string> paths = {"/MYDATA/K\u00e9y\U0001F600/0",
                                          "/MYDATA/x\\uD800y/0",
                                          "/3/1/1033",
                                          "/3/2/1033",
                                          "/16/1/1033",
                                          "/16/1/1031",
                                          "/24/1/1033",
                                          "/4660/5/1033"};
  // Known numbered types get a name. The named type MYDATA and the number 0x1234 get none.
  const std::vector<const char*> type_names = {nullptr,   nullptr,   "ICON",     "ICON",
                                               "VERSION", "VERSION", "MANIFEST", nullptr};
  // For each leaf in the order the walk yields them, its index into every_kind. Named entries come
  // first, and within /16/1 the file's order is 1033 then 1031.
  const std::vector<std::size_t> specs = {4, 5, 0, 1, 2, 3, 6, 7};
  ASSERT_EQ(reading.leaves.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const ResourceLeaf& leaf = reading.leaves[i];
    const ResourceSpec spec = every_kind()[specs[i]];
    EXPECT_EQ(path_of(leaf), paths[i]);
    if (type_names[i]) {
      EXPECT_STREQ(leaf.type_name, type_names[i]);
    } else {
      EXPECT_EQ(leaf.type_name, nullptr);
    }
    // The data entry's span is an offset from kResourceAt, while OffsetToData inside it is an RVA,
    // hence kResourceRva on the next line.
    EXPECT_EQ(leaf.span, (FileSpan{kResourceAt + layout.data_entries[i], 16}));
    EXPECT_EQ(leaf.fields.OffsetToData, kResourceRva + layout.data[i]);
    EXPECT_EQ(leaf.fields.Size, spec.data.size());
    EXPECT_EQ(leaf.fields.CodePage, spec.code_page);
    ASSERT_TRUE(leaf.data);
    EXPECT_EQ(*leaf.data, (FileSpan{kResourceAt + layout.data[i], spec.data.size()}));
    Bytes held;
    // The `|| spec.data.empty()` lets the zero-byte leaf pass whatever the read returns. held must
    // still equal the spec's data.
    ASSERT_TRUE(
        opened.image().read(leaf.data->offset, static_cast<std::size_t>(leaf.data->size), held) ||
        spec.data.empty());
    EXPECT_EQ(held, spec.data);
  }
  // A name's span: its length field and its units.
  ASSERT_TRUE(reading.leaves[0].path[1].name_span);
  // The name Kéy plus the emoji is 5 UTF-16 units, the emoji a surrogate pair: 2 length bytes plus
  // 10 bytes of units.
  EXPECT_EQ(reading.leaves[0].path[1].name_span->size, 2u + 2 * 5);
  // Leaf 4, /16/1/1033, is the first VERSION leaf. No leaf has type 2, so that lookup gives null.
  EXPECT_EQ(first_leaf_of_type(reading, kResourceTypeVersion), &reading.leaves[4]);
  EXPECT_EQ(first_leaf_of_type(reading, 2), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, ResourceLayouts, ::testing::Bool());

// Numbers with no name, such as 0, 13, 15, 18, 25 and one with the top bit set, must give null.
TEST(ResourceTypeNames, WinuserNumbersAndGaps) {
  using Name = std::pair<std::uint32_t, const char*>;
  for (const auto& [type, name] :
       {Name{0, nullptr}, Name{1, "CURSOR"}, Name{6, "STRING"}, Name{10, "RCDATA"},
        Name{12, "GROUP_CURSOR"}, Name{13, nullptr}, Name{14, "GROUP_ICON"}, Name{15, nullptr},
        Name{16, "VERSION"}, Name{17, "DLGINCLUDE"}, Name{18, nullptr}, Name{19, "PLUGPLAY"},
        Name{23, "HTML"}, Name{24, "MANIFEST"}, Name{25, nullptr}, Name{0x80000010, nullptr}}) {
    if (name) {
      EXPECT_STREQ(resource_type_name(type), name) << type;
    } else {
      EXPECT_EQ(resource_type_name(type), nullptr) << type;
    }
  }
}

// The bare builder PE32 has no resource directory entry: nothing is present, read or noted.
TEST(Resources, NoDirectoryEntryIsNoTree) {
  const OpenedFile opened(test::make_pe32());
  const ResourcesReading reading = read_resources(opened.image());
  EXPECT_FALSE(reading.present);
  EXPECT_TRUE(reading.directories.empty() && reading.leaves.empty() && reading.notes.empty());
}

// ---- hostile trees ----

// Two leaves, /3/1/1033 and /16/1/1033, each of 8 bytes: the root (0x0),
// the types' tables (0x20, 0x38), the names' (0x50, 0x68), the data
// entries (0x80, 0x90), the data (0xA0, 0xA8).
const ResourceLayout& two_leaves() {
  // Built once and shared by every case; each case changes its own copy of the bytes made from it.
  static const ResourceLayout layout = test::lay_out_resources(
      {{{3, {}}, {1, {}}, 0x409, data_of(8, 1), 0}, {{16, {}}, {1, {}}, 0x409, data_of(8, 2), 0}},
      kResourceRva);
  return layout;
}

// Offsets are relative to kResourceAt. An entry n of the table at T lies at T+16+8n, its id at +0
// and its target at +4, so 0x14 is the root's first entry's target.
void poke(Bytes& bytes, std::uint32_t offset, std::uint32_t value) {
  test::put32(bytes, kResourceAt + offset, value);
}

using TreeCase = test::HostileCase<ResourcesReading>;

class HostileResources : public ::testing::TestWithParam<TreeCase> {};

TEST_P(HostileResources, StopsTheWalkWithANote) {
  const TreeCase& c = GetParam();
  const ResourceLayout& layout = two_leaves();
  // These asserts guard every poke below, which hits the intended field only while the layout
  // keeps these offsets.
  ASSERT_EQ(layout.tables, (std::vector<std::uint32_t>{0, 0x20, 0x38, 0x50, 0x68}));
  ASSERT_EQ(layout.data_entries, (std::vector<std::uint32_t>{0x80, 0x90}));
  Bytes bytes = test::make_pe_with_resources(layout);
  c.change(bytes);
  const OpenedFile opened(bytes);
  const ResourcesReading reading = read_resources(opened.image());
  EXPECT_EQ(reading.leaves.size(), c.entries);
  EXPECT_EQ(reading.notes, c.notes);
  c.check(reading);
  // Whatever the change, every table's entries and every leaf's data must end inside the file.
  for (const ResourceDirectoryTable& table : reading.directories) {
    EXPECT_LE(table.entries.end(), bytes.size());
  }
  for (const ResourceLeaf& leaf : reading.leaves) {
    if (leaf.data) {
      EXPECT_LE(leaf.data->end(), bytes.size());
    }
  }
}

// Returns a check that the walk read exactly count tables.
auto tables_read(std::size_t count) {
  return [count](const ResourcesReading& r) { EXPECT_EQ(r.directories.size(), count); };
}

// The high bit 0x80000000 in an entry's target marks a table, and without it the target is a data
// entry. Pointing back into the current path is a cycle; pointing to a table already read
// elsewhere is a repeat.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileResources,
    ::testing::Values(
        TreeCase{"the valid file", [](Bytes&) {}, 2, {}, tables_read(5)},
        TreeCase{"a root entry that points to the root",
                 [](Bytes& b) { poke(b, 0x14, 0x80000000u); },
                 1,
                 {"resource entry /3 points to the table at 0x0, its own or an enclosing one (a "
                  "cycle); not read again"},
                 tables_read(3)},
        TreeCase{"a name's entry that points to the root: a cycle",
                 [](Bytes& b) { poke(b, 0x20 + 0x14, 0x80000000u); },
                 1,
                 {"resource entry /3/1 points to the table at 0x0, its own or an enclosing one (a "
                  "cycle); not read again"},
                 tables_read(4)},
        TreeCase{"a name's entry that points to its own table",
                 [](Bytes& b) { poke(b, 0x38 + 0x14, 0x80000038u); },
                 1,
                 {"resource entry /16/1 points to the table at 0x38, its own or an enclosing one "
                  "(a cycle); not read again"},
                 tables_read(4)},
        TreeCase{"two types that share one table of names",
                 [](Bytes& b) { poke(b, 0x38 + 0x14, 0x80000050u); },
                 1,
                 {"resource entry /16/1 points to the table at 0x50, already read; not read again"},
                 tables_read(4)},
        TreeCase{"a language entry that points to a fourth level",
                 [](Bytes& b) { poke(b, 0x50 + 0x14, 0x80000080u); },
                 1,
                 {"resource entry /3/1/1033 points to the table at 0x80, deeper than the format's "
                  "3 levels; not read"}},
        TreeCase{"a data entry at the types' level",
                 [](Bytes& b) { poke(b, 0x14, 0x80); },
                 2,
                 {"resource leaf /3 is at level 1 of 3"},
                 [](const ResourcesReading& r) {
                   // The root's first entry now targets data entry 0x80 directly, so /3 becomes a
                   // leaf with a path of one id, still typed by id 3.
                   EXPECT_EQ(r.leaves[0].path.size(), 1u);
                   // The type name comes from id 3 even though the leaf sits at level 1.
                   EXPECT_STREQ(r.leaves[0].type_name, "ICON");
                 }},
        TreeCase{"a table past the section's raw data",
                 [](Bytes& b) { poke(b, 0x1C, 0x80000000u | 0x1F8); },
                 1,
                 {"resource table /16 at offset 0x1F8 lies in no 16 bytes of the file"}},
        TreeCase{"data that runs past the file",
                 [](Bytes& b) { poke(b, 0x90 + 4, 0x10000); },
                 2,
                 {"resource leaf /16/1/1033: its data of 65536 bytes at RVA 0x40A8 runs past what "
                  "the file holds; 344 held"},
                 [](const ResourcesReading& r) {
                   // Data starts at 0xA8 and the section's raw bytes end at 0x200, so 0x158 bytes,
                   // the 344 the note gives, are held.
                   EXPECT_EQ(r.leaves[1].data, (FileSpan{kResourceAt + 0xA8, 0x200 - 0xA8}));
                 }},
        TreeCase{"data at an RVA the file holds no byte of",
                 [](Bytes& b) { poke(b, 0x80, 0x90000); },
                 2,
                 {"resource leaf /3/1/1033: its data at RVA 0x90000 lies in no byte of the file"},
                 [](const ResourcesReading& r) { EXPECT_FALSE(r.leaves[0].data); }},
        TreeCase{"a name that claims 65535 characters",
                 [](Bytes& b) {
                   // Makes /3's first entry a named one, its name at 0x1F0, 16 bytes before the
                   // section's raw data ends.
                   poke(b, 0x20 + 0x10, 0x80000000u | 0x1F0);
                   // A length of 0xFFFF is first cut to 512 units, then to the 7 whole units the
                   // 14 bytes after the length field hold.
                   test::put16(b, kResourceAt + 0x1F0, 0xFFFF);
                 },
                 2,
                 {"resource table /3 at offset 0x20 entry 0: name at offset 0x1F0 claims 65535 "
                  "characters; 512 read",
                  "resource table /3 at offset 0x20 entry 0: name at offset 0x1F0 claims 512 "
                  "characters; the file holds 7"},
                 [](const ResourcesReading& r) {
                   // The 7 units read are the zero bytes there, each a NUL character.
                   EXPECT_EQ(r.leaves[0].path[1].name, std::string(7, '\0'));
                   // The span is the 2-byte length plus the 7 units actually held: 16 bytes.
                   EXPECT_EQ(r.leaves[0].path[1].name_span, (FileSpan{kResourceAt + 0x1F0, 16}));
                 }},
        TreeCase{"the directory entry at an RVA in no section",
                 [](Bytes& b) { test::put_directory(b, kResourceDirectory, 0x90000, 0x100); },
                 0,
                 {"resource table / at offset 0x0 lies in no 16 bytes of the file"},
                 [](const ResourcesReading& r) {
                   // The directory entry exists, so the tree counts as present even though its
                   // root cannot be read.
                   EXPECT_TRUE(r.present);
                   EXPECT_FALSE(r.root_time_date_stamp);
                 }}),
    [](const auto& test_info) {
      // gtest test names must be identifiers, so each non-alphanumeric character of a case's name
      // becomes an underscore.
      std::string name;
      for (const char c : std::string(test_info.param.name)) name += std::isalnum(c) ? c : '_';
      return name;
    });

// A root that claims the most entries the counts can say, at the end of
// the section: read as far as the limit and then the file allow, the rest
// (zeros: entries that name data entry 0, the root itself) noted within
// the limit of notes.
TEST(Resources, ARootClaimingAMillionEntriesIsReadAsFarAsTheFileHolds) {
  // Moving the directory to 0x100 leaves room for a 16-byte header and 30 entries of 8 bytes
  // before the raw data ends at 0x200.
  Bytes bytes = test::make_pe_with_resources(two_leaves());
  test::put_directory(bytes, kResourceDirectory, kResourceRva + 0x100, 0x100);
  // Both counts at 0xFFFF claim 131070 entries. They are cut first to the limit of 16384, then to
  // the 30 entries the 240 bytes hold.
  test::put16(bytes, kResourceAt + 0x100 + 12, 0xFFFF);
  test::put16(bytes, kResourceAt + 0x100 + 14, 0xFFFF);
  const OpenedFile opened(bytes);
  const ResourcesReading reading = read_resources(opened.image());
  ASSERT_GE(reading.notes.size(), 2u);
  EXPECT_EQ(reading.notes[0], "resource table / at offset 0x0 claims 131070 entries; 16384 read");
  EXPECT_EQ(reading.notes[1],
            "resource table / at offset 0x0 claims 16384 entries; the file "
            "holds 30");
  EXPECT_EQ(reading.directories.size(), 1u);
  // The entries start right after the 16-byte header, at 0x110 into the section.
  EXPECT_EQ(reading.directories[0].entries, (FileSpan{kResourceAt + 0x110, 30 * 8}));
  // Each zero entry is the numbered leaf 0, its data entry the root's own
  // first 16 bytes.
  EXPECT_EQ(reading.leaves.size(), 30u);
  // One note per zero entry, on top of the two notes about the counts.
  EXPECT_EQ(reading.notes.size(), 2u + 30);
}

// A table whose every entry lies gives a note each only as far as the limit.
TEST(Resources, NotesAreBoundedWhenEveryEntryLies) {
  // One table of 16384 numbered entries, each pointing back to itself.
  Bytes layout(16 + 8 * kMaxResourceEntriesPerDirectory, 0);
  // A count of 16383 stays under the limit, so the count itself draws no note. Each written entry
  // targets table 0, its own table, making one cycle note per entry.
  test::put16(layout, 14, static_cast<std::uint16_t>(kMaxResourceEntriesPerDirectory - 1));
  for (std::size_t i = 0; i + 1 < kMaxResourceEntriesPerDirectory; ++i) {
    test::put32(layout, 16 + 8 * i + 4, 0x80000000u);
  }
  const OpenedFile opened(test::make_pe_with_resources({layout, {0}, {}, {}}));
  const ResourcesReading reading = read_resources(opened.image());
  EXPECT_EQ(reading.directories.size(), 1u);
  EXPECT_TRUE(reading.leaves.empty());
  // Notes stop at kMaxResourceNotes, and one closing note says the rest were left out.
  ASSERT_EQ(reading.notes.size(), kMaxResourceNotes + 1);
  EXPECT_EQ(reading.notes.back(), "further notes on the resource directory left out");
}

// ---- the manifest ----

struct ManifestCase {
  const char* name;
  Bytes bytes;
  // nullopt when the bytes are not text, as distinct from an empty list of lines.
  std::optional<std::vector<std::string>> lines;
  // The encoding decode_manifest reports; the not-text cases expect Utf8.
  ManifestEncoding encoding;
  std::vector<std::string> notes;
};

// The string's bytes as they are, without a terminator, so an escape such as \xE9 gives one raw
// byte.
Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes utf16_with_bom(const std::u16string& text) {
  // The little-endian BOM, then each unit with its low byte first.
  Bytes bytes = {0xFF, 0xFE};
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

TEST(Manifest, LinesFromEachEncodingAndNotTextNoted) {
  using Lines = std::vector<std::string>;
  // Lines split at LF or CRLF. A final break adds no empty line, but blank lines inside are kept.
  // Text that is not valid UTF-8, or UTF-16LE with a BOM, gives no lines and one note.
  const std::vector<ManifestCase> cases = {
      {"UTF-8, LF",
       bytes_of("<a>\n  <b/>\n</a>\n"),
       Lines{"<a>", "  <b/>", "</a>"},
       ManifestEncoding::Utf8,
       {}},
      {"UTF-8, CRLF, no final break",
       bytes_of("<a>\r\n</a>"),
       Lines{"<a>", "</a>"},
       ManifestEncoding::Utf8,
       {}},
      {"UTF-8 with a BOM",
       bytes_of("\xEF\xBB\xBF<x>caf\xC3\xA9</x>\n"),
       Lines{"<x>caf\xC3\xA9</x>"},
       ManifestEncoding::Utf8Bom,
       {}},
      {"UTF-16LE with a BOM",
       utf16_with_bom(u"<a>\r\n\u00e9\U0001F600\r\n"),
       Lines{"<a>", "\xC3\xA9\xF0\x9F\x98\x80"},
       ManifestEncoding::Utf16LeBom,
       {}},
      {"UTF-16LE with half a unit at the end",
       [] {
         // One stray byte after whole units: 2 of BOM, 8 of text and 1 extra make the 11 bytes in
         // the note.
         Bytes b = utf16_with_bom(u"<a/>");
         b.push_back('x');
         return b;
       }(),
       Lines{"<a/>"},
       ManifestEncoding::Utf16LeBom,
       {"UTF-16LE manifest of 11 bytes ends in half a unit; it is left out"}},
      {"blank lines kept",
       bytes_of("a\n\n\nb\n"),
       Lines{"a", "", "", "b"},
       ManifestEncoding::Utf8,
       {}},
      {"empty", {}, Lines{}, ManifestEncoding::Utf8, {}},
      {"not text: Latin-1",
       bytes_of("<a>caf\xE9</a>"),
       std::nullopt,
       ManifestEncoding::Utf8,
       {"manifest of 11 bytes is not text: neither UTF-8 nor UTF-16LE with a BOM"}},
      {"not text: UTF-16 without a BOM",
       Bytes{'<', 0, 'a', 0, 0xC0, 0xFF},
       std::nullopt,
       ManifestEncoding::Utf8,
       {"manifest of 6 bytes is not text: neither UTF-8 nor UTF-16LE with a BOM"}},
      {"not text: an overlong form",
       bytes_of("\xC0\xAF"),
       std::nullopt,
       ManifestEncoding::Utf8,
       {"manifest of 2 bytes is not text: neither UTF-8 nor UTF-16LE with a BOM"}},
      {"not text: a surrogate in UTF-8",
       bytes_of("\xED\xA0\x80"),
       std::nullopt,
       ManifestEncoding::Utf8,
       {"manifest of 3 bytes is not text: neither UTF-8 nor UTF-16LE with a BOM"}},
  };
  for (const ManifestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ManifestText text = decode_manifest(c.bytes);
    EXPECT_EQ(text.lines, c.lines);
    EXPECT_EQ(text.encoding, c.encoding);
    EXPECT_EQ(text.notes, c.notes);
  }
}

TEST(Manifest, SizeAndLinesAreBounded) {
  // kMaxManifestSize plus 10 newlines is 1048586 bytes, of which 1048576 are decoded. Those give
  // far more than kMaxManifestLines empty lines, so both limits draw a note.
  const ManifestText big = decode_manifest(Bytes(kMaxManifestSize + 10, '\n'));
  ASSERT_TRUE(big.lines);
  EXPECT_EQ(big.lines->size(), kMaxManifestLines);
  EXPECT_EQ(big.notes,
            (std::vector<std::string>{"manifest of 1048586 bytes; the first 1048576 read",
                                      "manifest of more than 20000 lines; the first 20000 kept"}));
}

TEST(Manifest, TheFirstManifestLeafReadFromTheFile) {
  const std::string xml = "<?xml version=\"1.0\"?>\r\n<assembly/>\r\n";
  // Two manifest leaves. The span checked below shows that the first leaf, not the second, is the
  // one decoded.
  const ResourceLayout layout = test::lay_out_resources(
      {{{24, {}}, {1, {}}, 0x409, bytes_of(xml), 0}, {{24, {}}, {2, {}}, 0x409, {1, 2}, 0}},
      kResourceRva);
  const OpenedFile opened(test::make_pe_with_resources(layout, true));
  const ManifestReading reading = read_manifest(opened.image(), read_resources(opened.image()));
  EXPECT_TRUE(reading.present);
  // The span is the first leaf's data, xml.size() bytes at its laid-out offset.
  EXPECT_EQ(reading.span, (FileSpan{kResourceAt + layout.data[0], xml.size()}));
  EXPECT_EQ(reading.text.lines,
            (std::vector<std::string>{"<?xml version=\"1.0\"?>", "<assembly/>"}));
  EXPECT_TRUE(reading.text.notes.empty());

  // A file with no resources has no manifest leaf, so the manifest is absent.
  const OpenedFile none(test::make_pe32());
  EXPECT_FALSE(read_manifest(none.image(), read_resources(none.image())).present);
}

}  // namespace
}  // namespace twinlens
