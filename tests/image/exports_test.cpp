// The exports' reader on files built in memory: the directory, each
// function with its names or forwarder where the file puts them, and each
// way a hostile file lies.
#include "pe/image/exports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opened_file.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::OpenedFile;

// Index 0: two names; 1: none; 2: a gap; 3: a forwarder with a name; 4: a
// forwarder by ordinal without one; 5: one name.
const test::ExportSpec kExports = {"sample.dll",
                                   10,
                                   0x12345678,
                                   {{0x1010, {"Zeta", "Alpha"}, ""},
                                    {0x1020, {}, ""},
                                    {0, {}, ""},
                                    {0, {"HeapAlloc"}, "NTDLL.RtlAllocateHeap"},
                                    {0, {}, "NTDLL.#12"},
                                    {0x1030, {"Middle"}, ""}}};

// Builds a PE32 or PE32+ image, lays out its raw section data and writes the given exports through
// the test builder. Each hostile case below starts from the PE32 file with kExports and then
// changes some bytes.
Bytes file_with_exports(bool plus, const test::ExportSpec& exports = kExports) {
  Bytes bytes = plus ? test::make_pe32_plus() : test::make_pe32();
  test::lay_out_raw_data(bytes);
  test::put_exports(bytes, exports);
  return bytes;
}

// Returns the file offset of the first place text occurs. When text is absent the result is
// bytes.size(), so a span built from it matches none the reader gives.
std::uint64_t offset_of(const Bytes& bytes, const std::string& text) {
  const auto found = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  return static_cast<std::uint64_t>(found - bytes.begin());
}

// The parameter picks the layout: true builds PE32+ and false builds PE32. Both must give the same
// exports at the same offsets.
class ExportLayouts : public ::testing::TestWithParam<bool> {};

TEST_P(ExportLayouts, EveryFunctionWithItsNamesOrForwarder) {
  const Bytes bytes = file_with_exports(GetParam());
  const OpenedFile opened(bytes);
  const ExportsReading reading = read_exports(opened.image());

  EXPECT_TRUE(reading.present);
  EXPECT_TRUE(reading.read);
  EXPECT_EQ(reading.notes, std::vector<std::string>{});
  // The directory takes 40 bytes, and its TimeDateStamp lies 4 bytes in, after Characteristics.
  EXPECT_EQ(reading.directory, (FileSpan{test::kExportsAt, 40}));
  EXPECT_EQ(reading.time_date_stamp, (FileSpan{test::kExportsAt + 4, 4}));
  EXPECT_EQ(reading.fields.TimeDateStamp, 0x12345678u);
  EXPECT_EQ(reading.fields.Base, 10u);
  EXPECT_EQ(reading.fields.NumberOfFunctions, 6u);
  // The six functions carry four names: Zeta and Alpha on index 0, HeapAlloc on 3 and Middle on 5.
  EXPECT_EQ(reading.fields.NumberOfNames, 4u);
  EXPECT_EQ(reading.name, "sample.dll");
  EXPECT_EQ(reading.name_span, (FileSpan{offset_of(bytes, "sample.dll"), 11}));
  EXPECT_EQ(reading.functions_table, (FileSpan{test::kExportFunctionsAt, 6 * 4}));
  EXPECT_EQ(reading.names_table, (FileSpan{test::kExportNamesAt, 4 * 4}));
  EXPECT_EQ(reading.ordinals_table, (FileSpan{test::kExportOrdinalsAt, 4 * 2}));

  ASSERT_EQ(reading.functions.size(), 5u);  // the gap left out
  struct Expected {
    std::uint32_t index;
    std::vector<std::string> names;
    std::string forwarder;
  };
  // Alpha comes before Zeta here although kExports lists Zeta first, because the reader gives
  // names in name-table order.
  const std::vector<Expected> expected = {{0, {"Alpha", "Zeta"}, ""},
                                          {1, {}, ""},
                                          {3, {"HeapAlloc"}, "NTDLL.RtlAllocateHeap"},
                                          {4, {}, "NTDLL.#12"},
                                          {5, {"Middle"}, ""}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const ExportedFunction& function = reading.functions[i];
    EXPECT_EQ(function.index, expected[i].index);
    // The ordinal is Base plus the index. For example, index 4 gives 10 + 4 = 14, the ordinal the
    // forwarder note below names.
    EXPECT_EQ(function.ordinal, 10u + expected[i].index);
    // Each function's RVA slot is 4 bytes at its index in the address table, gaps included, so
    // index 5 sits at kExportFunctionsAt + 20.
    EXPECT_EQ(function.rva_span, (FileSpan{test::kExportFunctionsAt + 4 * function.index, 4}));
    std::vector<std::string> names;
    for (const ExportName& name : function.names) {
      names.push_back(name.name);
      // The search includes the terminator, so a name that starts a longer string is not matched
      // there. The span counts the terminator too, so "Alpha" gives 6 bytes.
      EXPECT_EQ(name.span, (FileSpan{offset_of(bytes, name.name + '\0'), name.name.size() + 1}));
    }
    EXPECT_EQ(names, expected[i].names);
    EXPECT_EQ(function.forwarded, !expected[i].forwarder.empty());
    if (function.forwarded) {
      EXPECT_EQ(function.forwarder, expected[i].forwarder);
      EXPECT_EQ(function.forwarder_span, (FileSpan{offset_of(bytes, expected[i].forwarder),
                                                   expected[i].forwarder.size() + 1}));
      // A forwarder's RVA points at its own string. Mapping the string's file offset back with the
      // section's 0x400-to-0x1000 shift therefore gives the RVA.
      EXPECT_EQ(function.rva, function.forwarder_span.offset - 0x400 + 0x1000);
    } else {
      // A function that is not forwarded keeps exactly the RVA the spec wrote.
      EXPECT_EQ(function.rva, kExports.functions[function.index].rva);
    }
  }
  // Names in name-table order: sorted, so Alpha (index 0) before Zeta (3).
  EXPECT_EQ(reading.functions[0].names[0].index, 0u);
  // The index of a name is its slot in the name table, not the index of the function it names.
  EXPECT_EQ(reading.functions[0].names[1].index, 3u);
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, ExportLayouts, ::testing::Bool());

// An RVA just past the directory's range is no forwarder, as pefile decides.
TEST(Exports, ForwarderOnlyInsideTheDirectorysRange) {
  Bytes bytes = file_with_exports(false);
  const std::uint32_t inside = 0x1E00 + 40;  // the address table, inside the range
  // Writes the RVA of function index 1, whose slot lies 4 bytes into the address table.
  test::put32(bytes, test::kExportFunctionsAt + 4, inside);
  // Shrinks the directory to 41 bytes from 0x1E00, so its range ends at 0x1E29. That range takes
  // in 0x1E28 but none of the strings that follow the tables.
  test::put_directory(bytes, kExportDirectory, 0x1E00, 41);
  const ExportsReading reading = read_exports(OpenedFile(bytes).image());
  // After the reading, functions[1] is index 1 and functions[2] is index 3, because the gap at
  // index 2 is left out.
  ASSERT_GE(reading.functions.size(), 3u);
  EXPECT_TRUE(reading.functions[1].forwarded);
  EXPECT_FALSE(reading.functions[2].forwarded);  // the NTDLL string now lies past the range
}

using HostileCase = test::HostileCase<ExportsReading>;

// Each case gives a name, a change to the bytes, the count of functions expected and the notes
// expected, and some cases add a check of their own.
class HostileExports : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileExports, ReadsWhatTheFileHoldsAndSaysWhy) {
  const HostileCase& c = GetParam();
  Bytes bytes = file_with_exports(false);
  // The change is made to a PE32 file holding kExports before the file is opened.
  c.change(bytes);
  const OpenedFile opened(bytes);
  const ExportsReading reading = read_exports(opened.image());
  // entries is the count of functions read, not the count the directory claims.
  EXPECT_EQ(reading.functions.size(), c.entries);
  EXPECT_EQ(reading.notes, c.notes);
  c.check(reading);
}

// This is the file offset of NumberOfFunctions, 20 bytes into the directory after Characteristics,
// TimeDateStamp, the two version words, Name and Base.
constexpr std::size_t kNumberOfFunctions = test::kExportsAt + 20;
constexpr std::size_t kTextEnd = 0x1800;  // .text's raw data ends here, at RVA 0x2400

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileExports,
    ::testing::Values(
        HostileCase{"directory in no byte of the file",
                    [](Bytes& b) { test::put_directory(b, kExportDirectory, 0x9000, 40); },
                    0,
                    {"export directory at RVA 0x9000 is not held whole by the file"},
                    [](const ExportsReading& r) { EXPECT_FALSE(r.read); }},
        HostileCase{"NumberOfFunctions in the millions",
                    [](Bytes& b) { test::put32(b, kNumberOfFunctions, 3'000'000); },
                    // The name and name ordinal tables and the strings behind the
                    // address table, read as its entries: 24 of them not 0.
                    29,
                    {"export address table claims 3000000 entries; 65536 read",
                     "export address table at RVA 0x1E28 claims 65536 entries; the file holds "
                     "374"},
                    [](const ExportsReading& r) {
                      // The address table at RVA 0x1E28 can reach only 0x2400, where .text's data
                      // ends. That gives (0x2400 - 0x1E28) / 4 = 374 entries, and the span keeps
                      // exactly those.
                      EXPECT_EQ(r.functions_table, (FileSpan{test::kExportFunctionsAt, 374 * 4}));
                      // Index 0 still carries both its names although its address table was cut
                      // from the claimed size.
                      EXPECT_EQ(r.functions[0].names.size(), 2u);
                    }},
        HostileCase{"name ordinal beyond the function table",
                    [](Bytes& b) { test::put16(b, test::kExportOrdinalsAt + 2, 6); },
                    5,
                    {"export name 1 (\"HeapAlloc\"): its ordinal index 6 lies beyond the address "
                     "table's 6 entries read"},
                    [](const ExportsReading& r) { EXPECT_TRUE(r.functions[2].names.empty()); }},
        HostileCase{"name of a function whose RVA is 0",
                    [](Bytes& b) { test::put16(b, test::kExportOrdinalsAt + 2, 2); },
                    5,
                    {"export name 1 (\"HeapAlloc\"): it names ordinal index 2, whose RVA is 0"}},
        HostileCase{"forwarder without terminator",
                    [](Bytes& b) {
                      // Fills the last six bytes of .text's data with 'N', so no zero byte comes
                      // before the data ends.
                      std::fill(b.begin() + kTextEnd - 6, b.begin() + kTextEnd, 'N');
                      // Points function index 4, which is ordinal 14, at those bytes: RVA 0x2400 -
                      // 6 = 0x23FA.
                      test::put32(b, test::kExportFunctionsAt + 4 * 4, 0x2400 - 6);
                      // Widens the directory to 0x1E00 + 0x600 = 0x2400, so that RVA falls inside
                      // its range and counts as a forwarder.
                      test::put_directory(b, kExportDirectory, 0x1E00, 0x600);
                    },
                    5,
                    {"export ordinal 14: forwarder at RVA 0x23FA has no terminator within 4096 "
                     "bytes or its section"},
                    [](const ExportsReading& r) {
                      EXPECT_TRUE(r.functions[3].forwarded);
                      // The function stays marked as forwarded, but no forwarder text is held
                      // because no terminator was found.
                      EXPECT_FALSE(r.functions[3].forwarder);
                    }},
        HostileCase{"name in no byte of the file",
                    [](Bytes& b) { test::put32(b, test::kExportNamesAt, 0x9000); },
                    5,
                    {"export name 0 at RVA 0x9000 lies in no byte of the file"},
                    [](const ExportsReading& r) {
                      // Name 0 is Alpha, and its string RVA now points outside the file. Only
                      // Zeta, name 3, stays on index 0.
                      ASSERT_EQ(r.functions[0].names.size(), 1u);
                      EXPECT_EQ(r.functions[0].names[0].name, "Zeta");
                    }}));

}  // namespace
}  // namespace twinlens
