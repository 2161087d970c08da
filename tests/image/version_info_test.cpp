// The version resource's decoder on blobs built in memory: the fixed info,
// every string of every table and the translations, through the file and
// from bytes; and each length that lies.
#include "pe/image/version_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "opened_file.h"
#include "support/pe_builder.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::OpenedFile;

// Two tables are given, one value outside the Basic Multilingual Plane, one empty value and a
// lowercase-hex key; only file_flags of the fixed info is set, so expect_full's other fixed values
// come from VersionSpec as constructed.
test::VersionSpec full_spec() {
  test::VersionSpec spec;
  spec.file_flags = 0x2;
  spec.tables = {{u"040904B0",
                  {{u"CompanyName", u"Example Ltd."},
                   {u"FileDescription", u"Caf\u00e9 \U0001F600"},
                   {u"FileVersion", u"1.2.3.4"},
                   {u"Comments", u""}}},
                 {u"040704e4", {{u"CompanyName", u"Beispiel GmbH"}}}};
  // Pairs of language and code page, matching the two table keys.
  spec.translations = {{0x409, 1200}, {0x407, 1252}};
  return spec;
}

// Flattens a table into key and value pairs so that a whole table compares in one EXPECT_EQ.
std::vector<std::pair<std::string, std::string>> strings_of(const VersionStringTable& table) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const VersionString& s : table.strings) out.emplace_back(s.key, s.value);
  return out;
}

void expect_full(const VersionInfoReading& reading) {
  EXPECT_TRUE(reading.present);
  EXPECT_EQ(reading.notes, std::vector<std::string>{});
  // This is an ASSERT, not an EXPECT, because fixed is dereferenced next; an empty one ends the
  // check here.
  ASSERT_TRUE(reading.fixed);
  EXPECT_EQ(reading.fixed->dwSignature, kFixedFileInfoSignature);
  EXPECT_EQ(reading.fixed->dwStrucVersion, 0x10000u);
  EXPECT_EQ(reading.fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(reading.fixed->dwFileFlags, 2u);
  EXPECT_EQ(reading.fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(reading.fixed->dwFileType, 2u);
  EXPECT_EQ(reading.file_version, "1.2.3.4");
  EXPECT_EQ(reading.product_version, "5.6.7.8");
  ASSERT_EQ(reading.string_tables.size(), 2u);
  const VersionStringTable& english = reading.string_tables[0];
  EXPECT_EQ(english.key, "040904B0");
  // The key splits into two 16-bit hex numbers: 0409 gives language 0x409 and 04B0 gives code page
  // 1200.
  EXPECT_EQ(english.language, 0x409);
  EXPECT_EQ(english.code_page, 1200);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The values are UTF-16 in the blob and UTF-8 here: the character outside the BMP, stored as a
  // surrogate pair of two units, becomes one four-byte sequence.
  EXPECT_EQ(strings_of(english), (Pairs{{"CompanyName", "Example Ltd."},
                                        {"FileDescription", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
                                        {"FileVersion", "1.2.3.4"},
                                        {"Comments", ""}}));
  EXPECT_EQ(reading.string_tables[1].key, "040704e4");
  // The lowercase hex in "04e4" still parses, to 1252.
  EXPECT_EQ(reading.string_tables[1].code_page, 1252);
  EXPECT_EQ(strings_of(reading.string_tables[1]), (Pairs{{"CompanyName", "Beispiel GmbH"}}));
  ASSERT_EQ(reading.translations.size(), 2u);
  EXPECT_EQ(reading.translations[0].language, 0x409);
  EXPECT_EQ(reading.translations[0].code_page, 1200);
  EXPECT_EQ(reading.translations[1].language, 0x407);
  EXPECT_EQ(reading.translations[1].code_page, 1252);
}

TEST(VersionInfo, EveryFieldStringAndTranslationFromBytes) {
  const VersionInfoReading reading = decode_version_info(test::version_blob(full_spec()));
  expect_full(reading);
  // Bytes decoded on their own have no place in a file, so no blob span is set.
  EXPECT_FALSE(reading.blob);
}

TEST(VersionInfo, TheFirstVersionLeafThroughTheFile) {
  const Bytes blob = test::version_blob(full_spec());
  test::VersionSpec other;
  other.file_version_ms = 0x00090009;
  // There are three resources: type 3 as filler ahead of the version data, then two of type 16
  // (version) in languages 0x409 and 0x407. The second one carries a different file version, so a
  // pass from expect_full shows that the first version leaf is the one read.
  const test::ResourceLayout layout =
      test::lay_out_resources({{{3, {}}, {1, {}}, 0x409, Bytes(12, 1), 0},
                               {{16, {}}, {1, {}}, 0x409, blob, 0},
                               {{16, {}}, {1, {}}, 0x407, test::version_blob(other), 0}},
                              test::kResourceRva);
  for (const bool plus : {false, true}) {
    // Tags each failure with the layout, so the two passes can be told apart.
    SCOPED_TRACE(plus);
    const OpenedFile opened(test::make_pe_with_resources(layout, plus));
    const VersionInfoReading reading =
        read_version_info(opened.image(), read_resources(opened.image()));
    expect_full(reading);
    // data[1] is the offset of the second resource's data within the resource section, so this
    // span is where the full blob lies in the file.
    EXPECT_EQ(reading.blob, (FileSpan{test::kResourceAt + layout.data[1], blob.size()}));
  }
  // In a file without resources the version info is absent, and that alone gives no note.
  const OpenedFile none(test::make_pe32());
  const VersionInfoReading nothing = read_version_info(none.image(), read_resources(none.image()));
  EXPECT_FALSE(nothing.present);
  EXPECT_TRUE(nothing.notes.empty());
}

TEST(VersionInfo, VersionText) {
  // Each 32-bit word holds two 16-bit parts, high part first: 0x00010002 gives 1.2 and 0xFFFFFFFF
  // gives 65535.65535.
  EXPECT_EQ(version_text(0x00010002, 0x00030004), "1.2.3.4");
  EXPECT_EQ(version_text(0xFFFFFFFF, 0), "65535.65535.0.0");
}

// ---- lengths that lie ----

// Where the block with this key starts: its header, 6 bytes before the key.
std::size_t block_at(const Bytes& blob, const std::u16string& key) {
  // The key is matched as UTF-16LE with its zero terminator, so a key does not match the start of
  // a longer one; the 6 bytes subtracted at the end are the header's wLength, wValueLength and
  // wType.
  Bytes text;
  for (const char16_t unit : key) {
    text.push_back(static_cast<std::uint8_t>(unit));
    text.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  text.push_back(0);
  text.push_back(0);
  const auto found = std::search(blob.begin(), blob.end(), text.begin(), text.end());
  EXPECT_NE(found, blob.end());
  return static_cast<std::size_t>(found - blob.begin()) - 6;
}

// Reads a 16-bit little-endian field, as the blob stores wLength.
std::uint16_t length_at(const Bytes& blob, std::size_t at) {
  return static_cast<std::uint16_t>(blob[at] | blob[at + 1] << 8);
}

// One table of two strings and one translation: the root at 0, the fixed
// info at 0x28, StringFileInfo at 0x5C, the table at 0x80, CompanyName at
// 0x98 (its value at 0xB8), FileVersion at 0xC4 to the table's end at 0xEC,
// VarFileInfo at 0xEC, Translation at 0x10C, the end at 0x130.
test::VersionSpec small_spec() {
  test::VersionSpec spec;
  // The offsets in the comment above follow from these strings; changing them moves every offset
  // that the cases below patch.
  spec.tables = {{u"040904B0", {{u"CompanyName", u"Wine"}, {u"FileVersion", u"1.2"}}}};
  spec.translations = {{0x409, 1200}};
  return spec;
}

// One lying blob: the change made to small_spec's blob, whether the info is still present, how
// many strings all tables hold together, the exact notes, and any further checks, none by default.
struct BlobCase {
  const char* name;
  std::function<void(Bytes&)> change;
  bool present;
  std::size_t strings;
  std::vector<std::string> notes;
  std::function<void(const VersionInfoReading&)> check = [](const VersionInfoReading&) {};
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const BlobCase& c, std::ostream* out) {
  *out << c.name;
}

class LyingVersionBlob : public ::testing::TestWithParam<BlobCase> {};

TEST_P(LyingVersionBlob, GivesNotesAndWhatItCouldRead) {
  const BlobCase& c = GetParam();
  Bytes blob = test::version_blob(small_spec());
  // These two checks pin the offsets the cases write to; if small_spec's layout moves, the test
  // stops here instead of patching the wrong bytes.
  ASSERT_EQ(block_at(blob, u"CompanyName"), 0x98u);
  ASSERT_EQ(block_at(blob, u"Translation"), 0x10Cu);
  c.change(blob);
  const VersionInfoReading reading = decode_version_info(blob);
  EXPECT_EQ(reading.present, c.present);
  std::size_t strings = 0;
  // Strings are counted across all tables, because a broken table can make the reader see a second
  // one.
  for (const VersionStringTable& table : reading.string_tables) strings += table.strings.size();
  EXPECT_EQ(strings, c.strings);
  EXPECT_EQ(reading.notes, c.notes);
  c.check(reading);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LyingVersionBlob,
    ::testing::Values(
        BlobCase{"the valid blob",
                 [](Bytes&) {},
                 true,
                 2,
                 {},
                 [](const VersionInfoReading& r) {
                   ASSERT_EQ(r.translations.size(), 1u);
                   EXPECT_EQ(r.string_tables[0].strings[0].value, "Wine");
                 }},
        BlobCase{"the root's wLength past the blob",
                 [](Bytes& b) { test::put16(b, 0, static_cast<std::uint16_t>(b.size() + 0x40)); },
                 true,
                 2,
                 {"VS_VERSIONINFO at 0x0 claims wLength 368; it runs past 0x130, where the blob "
                  "ends"}},
        BlobCase{"a zero-length string",
                 [](Bytes& b) { test::put16(b, 0x98, 0); },
                 true,
                 0,
                 {"child of StringTable 040904B0 at 0x98 claims wLength 0, less than its header"},
                 [](const VersionInfoReading& r) { EXPECT_EQ(r.translations.size(), 1u); }},
        BlobCase{"a string's wLength past its table",
                 [](Bytes& b) { test::put16(b, 0xC4, 0x400); },
                 true,
                 2,
                 {"child of StringTable 040904B0 at 0xC4 claims wLength 1024; it runs past 0xEC, "
                  "where its parent ends"},
                 [](const VersionInfoReading& r) {
                   // 0xC4 + 1024 runs past the table's end at 0xEC, so the string is read only up
                   // to 0xEC, which still holds its whole value.
                   EXPECT_EQ(r.string_tables[0].strings[1].value, "1.2");
                 }},
        BlobCase{"a table's wLength shorter than its strings",
                 [](Bytes& b) { test::put16(b, 0x80, 0x3C); },
                 true,
                 1,
                 {"child of StringTable 040904B0 at 0x98 claims wLength 42; it runs past 0xBC, "
                  "where its parent ends",
                  // The rest of the string, read as the next table.
                  "child of StringFileInfo at 0xBC claims wLength 110; it runs past 0xEC, where "
                  "its parent ends",
                  "StringTable at 0xBC has the key \"\", not eight hex digits"},
                 [](const VersionInfoReading& r) {
                   // The value cut where the table ends, after "Wi".
                   EXPECT_EQ(r.string_tables[0].strings[0].value, "Wi");
                 }},
        BlobCase{"an odd wLength: the next block still on its boundary",
                 [](Bytes& b) {
                   // Adding 1 makes CompanyName's wLength 43, so it ends at 0x98 + 43 = 0xC3; the
                   // next block is looked for at the 4-byte boundary 0xC4, where FileVersion still
                   // starts, so both strings are read.
                   test::put16(b, 0x98, static_cast<std::uint16_t>(length_at(b, 0x98) + 1));
                 },
                 true,
                 2,
                 {"child of StringTable 040904B0 at 0x98 claims wLength 43, no whole number of "
                  "UTF-16 units"}},
        BlobCase{"another key than VS_VERSION_INFO",
                 [](Bytes& b) { b[8] = 'X'; },
                 false,
                 0,
                 {"the version resource's key is \"VX_VERSION_INFO\", not VS_VERSION_INFO; not "
                  "decoded"}},
        BlobCase{
            "a blob that ends inside the root's key",
            [](Bytes& b) { b.resize(20); },
            false,
            0,
            {"VS_VERSIONINFO at 0x0 claims wLength 304; it runs past 0x14, where the blob ends",
             "VS_VERSIONINFO at 0x0: its key has no terminator within the block",
             "the version resource's key is \"VS_VERS\", not VS_VERSION_INFO; not decoded"}},
        BlobCase{"an empty blob",
                 [](Bytes& b) { b.clear(); },
                 false,
                 0,
                 {"VS_VERSIONINFO at 0x0: no room for a block header before 0x0"}},
        BlobCase{"a fixed info of the wrong signature",
                 [](Bytes& b) { test::put32(b, 0x28, 0x12345678); },
                 true,
                 2,
                 {"VS_FIXEDFILEINFO at 0x28 has the signature 0x12345678, not 0xFEEF04BD"},
                 [](const VersionInfoReading& r) {
                   // A wrong signature gives a note, yet the fixed info is still decoded and its
                   // versions are used.
                   ASSERT_TRUE(r.fixed);
                   EXPECT_EQ(r.file_version, "1.2.3.4");
                 }},
        BlobCase{"a fixed info claiming 56 bytes: the children looked for after them",
                 [](Bytes& b) { test::put16(b, 2, 56); },
                 true,
                 0,
                 {"VS_FIXEDFILEINFO at 0x28 claims 56 bytes; its first 52 decoded",
                  "child of VS_VERSIONINFO at 0x60 claims wLength 1, less than its header"},
                 [](const VersionInfoReading& r) { EXPECT_TRUE(r.fixed); }},
        BlobCase{"a Translation's wValueLength past its block",
                 [](Bytes& b) { test::put16(b, 0x10C + 2, 400); },
                 true,
                 2,
                 {"Translation at 0x10C claims 400 bytes of value; its block holds 4"},
                 [](const VersionInfoReading& r) { EXPECT_EQ(r.translations.size(), 1u); }},
        BlobCase{"a table's key that is no language and code page",
                 [](Bytes& b) { b[block_at(b, u"040904B0") + 6] = 'g'; },
                 true,
                 2,
                 {"StringTable at 0x80 has the key \"g40904B0\", not eight hex digits"},
                 [](const VersionInfoReading& r) {
                   // With a key whose first digit is not hex, both stay unset, while the table's
                   // strings are still read.
                   EXPECT_FALSE(r.string_tables[0].language);
                   EXPECT_FALSE(r.string_tables[0].code_page);
                 }}),
    [](const auto& test_info) {
      // gtest test names allow only letters, digits and underscores, so every other character of
      // the case name becomes '_'.
      std::string name;
      for (const char c : std::string(test_info.param.name)) name += std::isalnum(c) ? c : '_';
      return name;
    });

TEST(VersionInfo, BlocksAndStringLengthsAreBounded) {
  // 5000 strings of an empty key: more blocks than the limit.
  std::vector<Bytes> strings(5000, test::version_block(u"", 1, {}, 0, {}));
  // 5000 blocks with an empty key sit under one table; the kMaxVersionBlocks limit also counts the
  // root, StringFileInfo and the table, so 4096 - 3 strings are read before the rest is dropped.
  const Bytes many = test::version_block(
      u"VS_VERSION_INFO", 0, {}, 0,
      {test::version_block(u"StringFileInfo", 1, {}, 0,
                           {test::version_block(u"040904B0", 1, {}, 0, strings)})});
  const VersionInfoReading reading = decode_version_info(many);
  ASSERT_EQ(reading.string_tables.size(), 1u);
  EXPECT_EQ(reading.string_tables[0].strings.size(), kMaxVersionBlocks - 3);
  EXPECT_EQ(reading.notes,
            (std::vector<std::string>{"more than 4096 version blocks; the rest not read"}));

  // A value of 9000 characters and no terminator.
  Bytes value(2 * 9000, 'a');
  // The value is 18000 bytes of 'a', so each UTF-16 unit is 0x6161, which takes three UTF-8 bytes;
  // cut at kMaxVersionStringLength characters, the value is 3 * kMaxVersionStringLength bytes
  // long.
  const Bytes long_string = test::version_block(
      u"VS_VERSION_INFO", 0, {}, 0,
      {test::version_block(
          u"StringFileInfo", 1, {}, 0,
          {test::version_block(u"040904B0", 1, {}, 0,
                               {test::version_block(u"Comments", 1, value, 9000, {})})})});
  const VersionInfoReading cut = decode_version_info(long_string);
  ASSERT_EQ(cut.string_tables.size(), 1u);
  ASSERT_EQ(cut.string_tables[0].strings.size(), 1u);
  EXPECT_EQ(cut.string_tables[0].strings[0].value.size(), 3 * kMaxVersionStringLength);
  EXPECT_EQ(cut.notes, (std::vector<std::string>{"version string \"Comments\" at 0x64 is longer "
                                                 "than 8192 characters; cut there"}));
}

}  // namespace
}  // namespace twinlens
