// The imports' reader on files built in memory: every descriptor, name and
// lookup entry where the file puts them in both layouts, delay-load and
// bound imports, the import hash's text, and each way a hostile file lies.
#include "pe/image/imports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "opened_file.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::ImportDllSpec;
using test::OpenedFile;

// KERNEL32 imports by name and by ordinal 17 through a lookup table. WS2_32 imports ordinals 1 and
// 999 and has TimeDateStamp 0xFFFFFFFF. old.dll has without_lookup_table set, so the reader must
// fall back to its address table.
const std::vector<ImportDllSpec> kDlls = {
    {"KERNEL32.dll", {{"CreateFileW", 0xC5}, {"", 0, 17}, {"ExitProcess", 0x11A}}, false, 0},
    {"WS2_32.dll", {{"", 0, 1}, {"", 0, 999}}, false, 0xFFFFFFFF},
    {"old.dll", {{"Legacy", 3}}, true, 0}};

// Builds a PE32 or PE32+ image, lays out its raw data and writes these DLLs' import tables. The
// hostile and limit tests start from it with kDlls in PE32.
Bytes file_with_imports(bool plus, const std::vector<ImportDllSpec>& dlls = kDlls) {
  Bytes bytes = plus ? test::make_pe32_plus() : test::make_pe32();
  test::lay_out_raw_data(bytes);
  test::put_imports(bytes, dlls);
  return bytes;
}

// Where a name's bytes lie, searched for in the file: the builder's layout
// is not the reader's to restate.
std::uint64_t offset_of(const Bytes& bytes, const std::string& text, std::size_t from) {
  // from is the file offset where the search begins. When text is absent the result is
  // bytes.size().
  const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                                 text.begin(), text.end());
  return static_cast<std::uint64_t>(found - bytes.begin());
}

class ImportLayouts : public ::testing::TestWithParam<bool> {};

TEST_P(ImportLayouts, EveryDescriptorAndFunctionWhereTheFilePutsThem) {
  const bool plus = GetParam();
  // Lookup and address entries take 8 bytes in PE32+ and 4 bytes in PE32.
  const std::size_t thunk = plus ? 8 : 4;
  const Bytes bytes = file_with_imports(plus);
  const OpenedFile opened(bytes);
  const ImportsReading reading = read_imports(opened.image());

  EXPECT_TRUE(reading.present);
  EXPECT_FALSE(reading.delay_present);
  EXPECT_FALSE(reading.bound_present);
  EXPECT_EQ(reading.notes, std::vector<std::string>{});
  // Three 20-byte descriptors plus the zero descriptor that ends the table make 80 bytes.
  EXPECT_EQ(reading.table, (FileSpan{test::kImportsAt, 4 * 20}));
  ASSERT_EQ(reading.dlls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ImportedDll& dll = reading.dlls[i];
    const ImportDllSpec& spec = kDlls[i];
    EXPECT_EQ(dll.span, (FileSpan{test::kImportsAt + 20 * i, 20}));
    EXPECT_EQ(dll.fields.TimeDateStamp, spec.time_date_stamp);
    EXPECT_TRUE(dll.name_read);
    EXPECT_EQ(dll.name, spec.dll);
    EXPECT_EQ(dll.name_span,
              (FileSpan{offset_of(bytes, spec.dll + '\0', test::kImportsAt), spec.dll.size() + 1}));
    EXPECT_EQ(dll.lookup_is_address_table, spec.without_lookup_table);
    // When a DLL has no lookup table, the reader walks the table at FirstThunk instead.
    EXPECT_EQ(dll.lookup_rva,
              spec.without_lookup_table ? dll.fields.FirstThunk : dll.fields.OriginalFirstThunk);
    // The table holds one entry per function plus the zero entry. KERNEL32's three functions give
    // 4 × 4 = 16 bytes in PE32 and 32 bytes in PE32+.
    const std::uint64_t table_size = (spec.functions.size() + 1) * thunk;
    // RVAs map to file offsets with .text's shift: subtract 0x1000, then add 0x400.
    EXPECT_EQ(dll.lookup_table, (FileSpan{dll.lookup_rva - 0x1000 + 0x400, table_size}));
    EXPECT_EQ(dll.address_table, (FileSpan{dll.fields.FirstThunk - 0x1000 + 0x400, table_size}));
    ASSERT_EQ(dll.functions.size(), spec.functions.size());
    for (std::size_t f = 0; f < spec.functions.size(); ++f) {
      SCOPED_TRACE(f);
      const ImportedFunction& function = dll.functions[f];
      // Function f is read from the lookup table's entry f, f entries past its start.
      EXPECT_EQ(function.thunk_span, (FileSpan{dll.lookup_table.offset + f * thunk, thunk}));
      EXPECT_EQ(function.by_ordinal, spec.functions[f].name.empty());
      if (function.by_ordinal) {
        EXPECT_EQ(function.ordinal, spec.functions[f].ordinal);
        // An import by ordinal sets the entry's top bit and keeps the ordinal in the low bits.
        // Ordinal 17 in PE32 gives 0x80000011.
        EXPECT_EQ(function.thunk, (plus ? 0x8000000000000000u : 0x80000000u) | function.ordinal);
        EXPECT_FALSE(function.name_read);
        continue;
      }
      EXPECT_TRUE(function.name_read);
      EXPECT_EQ(function.name, spec.functions[f].name);
      EXPECT_EQ(function.hint, spec.functions[f].hint);
      // The search runs from the file's start and includes the terminator, so the name is not
      // found inside a longer one.
      const std::uint64_t name_at = offset_of(bytes, spec.functions[f].name + '\0', 0);
      // A hint/name entry starts with a 2-byte hint before the name and ends with a zero.
      // "CreateFileW" gives 11 + 3 = 14 bytes, starting 2 bytes before the name.
      EXPECT_EQ(function.hint_name_span, (FileSpan{name_at - 2, function.name.size() + 3}));
      // An entry that imports by name holds the RVA of its hint/name entry, which is where the
      // hint starts.
      EXPECT_EQ(function.thunk, name_at - 2 - 0x400 + 0x1000);
    }
  }
}

TEST_P(ImportLayouts, DelayLoadImportsOfRvasAndOfOldVirtualAddresses) {
  const bool plus = GetParam();
  // With false, the builder writes each descriptor's fields as RVAs and sets Attributes to 1. With
  // true, it writes virtual addresses and leaves Attributes at 0.
  for (const bool addresses : {false, true}) {
    SCOPED_TRACE(addresses);
    Bytes bytes = plus ? test::make_pe32_plus() : test::make_pe32();
    test::lay_out_raw_data(bytes);
    test::put_delay_imports(bytes, kDlls, addresses);
    const OpenedFile opened(bytes);
    const ImportsReading reading = read_imports(opened.image());
    EXPECT_TRUE(reading.delay_present);
    // Four 32-byte descriptors, the last one zero, make 128 bytes.
    EXPECT_EQ(reading.delay_table, (FileSpan{test::kDelayImportsAt, 4 * 32}));
    ASSERT_EQ(reading.delay_dlls.size(), 3u);
    // A PE32+ file's fields are RVAs whatever Attributes says.
    const bool virtual_addresses = addresses && !plus;
    std::vector<std::string> notes;
    // Only PE32 with virtual addresses expects notes, one for each of the three descriptors.
    for (std::size_t i = 0; virtual_addresses && i < 3; ++i) {
      notes.push_back("delay import descriptor " + std::to_string(i) +
                      ": Attributes bit 0 clear, its fields are virtual addresses; ImageBase "
                      "0x400000 taken off");
    }
    if (addresses && plus) {
      continue;  // the builder wrote 64-bit addresses cut to 32 bits: nothing to read
    }
    // The notes are checked only after the PE32+ address case has been skipped.
    EXPECT_EQ(reading.notes, notes);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const DelayImportedDll& dll = reading.delay_dlls[i];
      // Delay descriptors take 32 bytes each.
      EXPECT_EQ(dll.span, (FileSpan{test::kDelayImportsAt + 32 * i, 32}));
      EXPECT_EQ(dll.virtual_addresses, virtual_addresses);
      // Attributes bit 0 set means the fields are RVAs.
      EXPECT_EQ(dll.fields.Attributes, addresses ? 0u : 1u);
      EXPECT_EQ(dll.name, kDlls[i].dll);
      EXPECT_EQ(dll.lookup_is_address_table, kDlls[i].without_lookup_table);
      ASSERT_EQ(dll.functions.size(), kDlls[i].functions.size());
      for (std::size_t f = 0; f < dll.functions.size(); ++f) {
        EXPECT_EQ(dll.functions[f].name, kDlls[i].functions[f].name);
        EXPECT_EQ(dll.functions[f].ordinal, kDlls[i].functions[f].ordinal);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, ImportLayouts, ::testing::Bool());

TEST(BoundImports, DescriptorsReferencesAndNamesFromTheDirectorysStart) {
  Bytes bytes = test::make_pe32();
  test::lay_out_raw_data(bytes);
  test::put_bound_imports(bytes, {{"KERNEL32.dll", 0x4A5BC60F, {{"NTDLL.DLL", 0x4A5BDADB}}},
                                  {"USER32.dll", 0x4A5BDB3C, {}}});
  const OpenedFile opened(bytes);
  const ImportsReading reading = read_imports(opened.image());
  EXPECT_TRUE(reading.bound_present);
  EXPECT_EQ(reading.notes, std::vector<std::string>{});
  // The table holds four 8-byte entries: KERNEL32's descriptor, its one forwarder reference,
  // USER32's descriptor and the zero descriptor.
  EXPECT_EQ(reading.bound_table, (FileSpan{test::kBoundImportsAt, 4 * 8}));
  ASSERT_EQ(reading.bound.size(), 2u);
  const BoundImport& kernel32 = reading.bound[0];
  EXPECT_EQ(kernel32.name, "KERNEL32.dll");
  EXPECT_EQ(kernel32.fields.TimeDateStamp, 0x4A5BC60Fu);
  // Name offsets count from the directory's start, so the first name sits right after those 32
  // bytes.
  EXPECT_EQ(kernel32.fields.OffsetModuleName, 32u);
  EXPECT_EQ(kernel32.span, (FileSpan{test::kBoundImportsAt, 8}));
  // The span covers "KERNEL32.dll" and its terminator, 13 bytes.
  EXPECT_EQ(kernel32.name_span, (FileSpan{test::kBoundImportsAt + 32, 13}));
  ASSERT_EQ(kernel32.forwarder_refs.size(), 1u);
  EXPECT_EQ(kernel32.forwarder_refs[0].name, "NTDLL.DLL");
  EXPECT_EQ(kernel32.forwarder_refs[0].fields.TimeDateStamp, 0x4A5BDADBu);
  // A descriptor's forwarder references follow it directly, which pushes USER32's descriptor to
  // +16.
  EXPECT_EQ(kernel32.forwarder_refs[0].span, (FileSpan{test::kBoundImportsAt + 8, 8}));
  EXPECT_EQ(reading.bound[1].name, "USER32.dll");
  EXPECT_EQ(reading.bound[1].span, (FileSpan{test::kBoundImportsAt + 16, 8}));
  EXPECT_TRUE(reading.bound[1].forwarder_refs.empty());
}

// The text pefile's imphash hashes, worked out by hand from its rules.
TEST(ImportHashInput, AsPefileMakesIt) {
  Bytes bytes = test::make_pe32();
  test::lay_out_raw_data(bytes);
  test::put_imports(bytes, {{"KERNEL32.dll", {{"CreateFileW", 1}, {"", 0, 5}}},
                            {"WS2_32.dll", {{"", 0, 1}, {"", 0, 999}, {"", 0, 0}}},
                            {"wsock32.DLL", {{"", 0, 116}}},
                            {"OleAut32.dll", {{"", 0, 2}}},
                            {"msvbvm60.ocx", {{"Fn@4", 0}}},
                            {"drv.sys", {{"Bad-Name", 0}, {"?Ok@@YAXXZ", 0}}},
                            {"tool.exe", {{"Run", 0}}},
                            {"a.b.dll", {{"X", 0}}},
                            {"no*star.dll", {{"Y", 0}}}});
  // Delay-load imports are not part of it.
  test::put_delay_imports(bytes, {{"delayed.dll", {{"Later", 0}}}});
  const OpenedFile opened(bytes);
  const ImportsReading reading = read_imports(opened.image());
  EXPECT_EQ(reading.notes, std::vector<std::string>{});
  // The expected text shows the rules at work. Names are lower-cased, and .dll, .ocx and .sys are
  // dropped while .exe stays, as in "tool.exe.run". WS2_32 ordinal 1 becomes accept while ordinal
  // 999 stays ord999. Ordinal 0 and "Bad-Name" give no entry. "a.b.dll" is cut only at its last
  // dot. The name holding '*' becomes *invalid*. delayed.dll is absent.
  EXPECT_EQ(import_hash_input(reading),
            "kernel32.createfilew,kernel32.ord5,ws2_32.accept,ws2_32.ord999,"
            "wsock32.wsacleanup,oleaut32.sysallocstring,msvbvm60.fn@4,drv.?ok@@yaxxz,"
            "tool.exe.run,a.b.x,*invalid*.y");
}

TEST(ImportHashInput, NothingWithoutImports) {
  Bytes bytes = test::make_pe32();
  test::lay_out_raw_data(bytes);
  // A file without import tables gives an empty text.
  EXPECT_EQ(import_hash_input(read_imports(OpenedFile(bytes).image())), "");
}

// Hostile files: kDlls in PE32, then one change.
using HostileCase = test::HostileCase<ImportsReading>;

class HostileImports : public ::testing::TestWithParam<HostileCase> {};

// Returns the file offset of descriptor index, counting 20 bytes per descriptor from the table's
// start.
std::size_t descriptor(std::size_t index) {
  return test::kImportsAt + 20 * index;
}
// These are the offsets of OriginalFirstThunk, Name and FirstThunk inside a 20-byte descriptor.
constexpr std::size_t kOriginalFirstThunk = 0, kName = 12, kFirstThunk = 16;
// The end of .text's raw data, at RVA 0x2400.
constexpr std::size_t kTextEnd = 0x1800;

TEST_P(HostileImports, ReadsWhatTheFileHoldsAndSaysWhy) {
  const HostileCase& c = GetParam();
  Bytes bytes = file_with_imports(false);
  // The change is made to the PE32 file holding kDlls before the file is opened.
  c.change(bytes);
  const OpenedFile opened(bytes);
  const ImportsReading reading = read_imports(opened.image());
  // entries is the count of descriptors read.
  EXPECT_EQ(reading.dlls.size(), c.entries);
  EXPECT_EQ(reading.notes, c.notes);
  c.check(reading);
}

// Returns the file offset of lookup entry f for descriptor dll in PE32. It takes the two low bytes
// of that descriptor's OriginalFirstThunk, maps them with the .text shift and adds 4 bytes per
// entry.
std::uint32_t thunk_at(const Bytes& b, std::size_t dll, std::size_t f) {
  const std::size_t nt = test::kImportsAt + 20 * dll;
  const std::uint32_t rva = static_cast<std::uint32_t>(b[nt] | b[nt + 1] << 8);
  return rva - 0x1000 + 0x400 + static_cast<std::uint32_t>(4 * f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileImports,
    ::testing::Values(
        HostileCase{"table in no byte of the file",
                    [](Bytes& b) { test::put_directory(b, kImportDirectory, 0x9000, 40); },
                    0,
                    {"import directory at RVA 0x9000 lies in no byte of the file"}},
        HostileCase{"descriptor table runs off the file",
                    [](Bytes& b) {
                      // KERNEL32.dll's descriptor twice, at the end of .text's data.
                      for (const std::size_t at : {kTextEnd - 50, kTextEnd - 30}) {
                        // The two copies sit 50 and 30 bytes before the data's end, leaving 10
                        // bytes after them. That is too few for a third, zero descriptor.
                        std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(descriptor(0)), 20,
                                    b.begin() + static_cast<std::ptrdiff_t>(at));
                      }
                      // The directory is claimed at RVA 0x2400 - 50 = 0x23CE, where the first copy
                      // sits, with 40 bytes.
                      test::put_directory(b, kImportDirectory, 0x2400 - 50, 40);
                    },
                    2,
                    {"import directory at RVA 0x23CE runs off the file's data after 2 "
                     "descriptors without a zero one"},
                    [](const ImportsReading& r) {
                      // The table span covers just the two descriptors read.
                      EXPECT_EQ(r.table, (FileSpan{kTextEnd - 50, 40}));
                    }},
        HostileCase{"thunk pointing outside the image",
                    [](Bytes& b) { test::put32(b, thunk_at(b, 0, 0), 0x7000); },
                    3,
                    {"import descriptor 0 (\"KERNEL32.dll\") function 0: hint/name at RVA "
                     "0x7000 lies in no byte of the file"},
                    [](const ImportsReading& r) {
                      // Function 0's name is unread, yet function 2's is still read, so one bad
                      // entry does not stop the DLL's other entries.
                      EXPECT_FALSE(r.dlls[0].functions[0].name_read);
                      EXPECT_EQ(r.dlls[0].functions[2].name, "ExitProcess");
                      // pefile drops the whole DLL from its hash.
                      EXPECT_EQ(import_hash_input(r), "ws2_32.accept,ws2_32.ord999,old.legacy");
                    }},
        HostileCase{"name without terminator",
                    [](Bytes& b) {
                      // Fills the last 8 bytes of .text's data with 'A', so nothing there is zero.
                      std::fill(b.begin() + kTextEnd - 8, b.begin() + kTextEnd, 'A');
                      // Function 2's hint/name entry now starts at 0x23F8. After the two hint
                      // bytes, its name starts at 0x23FA and runs to the data's end without a
                      // zero.
                      test::put32(b, thunk_at(b, 0, 2), 0x2400 - 8);
                    },
                    3,
                    {"import descriptor 0 (\"KERNEL32.dll\") function 2: name at RVA 0x23FA "
                     "has no terminator within 4096 bytes or its section"}},
        HostileCase{"hint cut short",
                    [](Bytes& b) { test::put32(b, thunk_at(b, 0, 2), 0x2400 - 2); },
                    3,
                    {"import descriptor 0 (\"KERNEL32.dll\") function 2: hint/name at RVA "
                     "0x23FE is cut short by the end of its section's data"}},
        HostileCase{"DLL name without terminator",
                    [](Bytes& b) {
                      // The same 8 bytes of 'A' at the data's end serve this time as a DLL name.
                      std::fill(b.begin() + kTextEnd - 8, b.begin() + kTextEnd, 'A');
                      // Points descriptor 1's Name at RVA 0x23F8, the start of those bytes.
                      test::put32(b, descriptor(1) + kName, 0x2400 - 8);
                    },
                    3,
                    {"import descriptor 1: DLL name at RVA 0x23F8 has no terminator within "
                     "4096 bytes or its section"},
                    [](const ImportsReading& r) {
                      // The DLL name is unread, yet its two ordinal imports are still read.
                      EXPECT_FALSE(r.dlls[1].name_read);
                      EXPECT_EQ(r.dlls[1].functions.size(), 2u);
                    }},
        HostileCase{"lookup table without end in the file",
                    [](Bytes& b) {
                      for (std::size_t at = kTextEnd - 16; at < kTextEnd; at += 4) {
                        // Writes four entries of 0x80000007, each an import by ordinal 7, filling
                        // the last 16 bytes of the data.
                        test::put32(b, at, 0x80000007);
                      }
                      // Descriptor 1's lookup table now starts at 0x23F0, so the data ends after
                      // those four entries without a zero one.
                      test::put32(b, descriptor(1) + kOriginalFirstThunk, 0x2400 - 16);
                    },
                    3,
                    {"import descriptor 1 (\"WS2_32.dll\"): lookup table at RVA 0x23F0 runs off "
                     "the file's data after 4 entries without a zero one"},
                    [](const ImportsReading& r) {
                      EXPECT_EQ(r.dlls[1].functions.size(), 4u);
                      // The span covers exactly the 16 bytes that were read.
                      EXPECT_EQ(r.dlls[1].lookup_table, (FileSpan{kTextEnd - 16, 16}));
                    }},
        HostileCase{"lookup table in no byte: the address table read",
                    [](Bytes& b) { test::put32(b, descriptor(0) + kOriginalFirstThunk, 0x8000); },
                    3,
                    {"import descriptor 0 (\"KERNEL32.dll\"): lookup table at RVA 0x8000 lies "
                     "in no byte of the file; the address table read instead"},
                    [](const ImportsReading& r) {
                      // The three functions come from the address table at FirstThunk instead.
                      EXPECT_TRUE(r.dlls[0].lookup_is_address_table);
                      EXPECT_EQ(r.dlls[0].functions.size(), 3u);
                    }},
        HostileCase{"address table shorter than the lookup table",
                    [](Bytes& b) { test::put32(b, descriptor(0) + kFirstThunk, 0x2400 - 8); },
                    3,
                    {"import descriptor 0 (\"KERNEL32.dll\"): the file holds 8 bytes of the "
                     "address table at RVA 0x23F8, not the lookup table's 16"},
                    [](const ImportsReading& r) { EXPECT_FALSE(r.dlls[0].address_table); }},
        HostileCase{"delay table in no byte of the file",
                    [](Bytes& b) { test::put_directory(b, kDelayImportDirectory, 0x9000, 64); },
                    3,
                    {"delay import directory at RVA 0x9000 lies in no byte of the file"},
                    [](const ImportsReading& r) { EXPECT_TRUE(r.delay_present); }},
        HostileCase{"bound import references beyond the directory",
                    [](Bytes& b) {
                      // Writes A.dll's bound descriptor with no forwarder references.
                      test::put_bound_imports(b, {{"A.dll", 1, {}}});
                      // Sets its NumberOfModuleForwarderRefs, the word 6 bytes into the 8-byte
                      // descriptor, to 3.
                      test::put16(b, test::kBoundImportsAt + 6, 3);
                      // The directory claims 16 bytes, the descriptor plus one entry, so only one
                      // of the three claimed references fits.
                      test::put_directory(b, kBoundImportDirectory,
                                          static_cast<std::uint32_t>(test::kBoundImportsAt), 16);
                    },
                    3,
                    // The zero descriptor read as a reference; the third not there.
                    {"bound import 0: 3 forwarder references claimed; 1 read",
                     "bound import directory of 16 bytes has no zero descriptor"},
                    [](const ImportsReading& r) { ASSERT_EQ(r.bound.size(), 1u); }}));

// The limits: a descriptor table and a lookup table that never end, in a
// large section of nonzero bytes.
Bytes file_with_big_section(std::uint32_t fill) {
  test::PeSpec spec;
  // Adds the .big section. RVA 0x10000 lands at file offset 0x2000, as the span checked further
  // down shows.
  spec.sections.push_back({".big", 0x80000, 0x10000, 0x80000, 0x2000, 0x40000040});
  Bytes bytes = test::make_pe32(spec);
  test::lay_out_raw_data(bytes);
  test::put_imports(bytes, kDlls);
  // From 0x2000 to the file's end, every 4 bytes hold fill, so no part of .big's data is zero.
  for (std::size_t at = 0x2000; at < bytes.size(); at += 4) test::put32(bytes, at, fill);
  return bytes;
}

TEST(ImportLimits, LookupTablesThatNeverEnd) {
  // Every 4-byte entry becomes 0x80000001, an import by ordinal 1, and is never zero.
  Bytes bytes = file_with_big_section(0x80000001);
  // Descriptors 0 and 1 both point their lookup tables at RVA 0x10000.
  test::put32(bytes, descriptor(0) + kOriginalFirstThunk, 0x10000);
  test::put32(bytes, descriptor(1) + kOriginalFirstThunk, 0x10000);
  const OpenedFile opened(bytes);
  const ImportsReading reading = read_imports(opened.image());
  ASSERT_EQ(reading.dlls.size(), 3u);
  // Descriptor 0 stops at the per-DLL limit of 65536.
  EXPECT_EQ(reading.dlls[0].functions.size(), kMaxImportsPerDll);
  // Descriptor 1 gets none, and neither does descriptor 2 with its ordinary table, because the
  // notes show the file's 65536 imports are already spent.
  EXPECT_EQ(reading.dlls[1].functions.size(), 0u);
  // FirstThunk at RVA 0x1860 is file offset 0xC60, which leaves 0x1800 - 0xC60 = 2976 bytes before
  // .text's data ends. The lookup table needs 65536 × 4 = 262144 bytes.
  EXPECT_EQ(reading.notes,
            (std::vector<std::string>{
                "import descriptor 0 (\"KERNEL32.dll\"): lookup table at RVA 0x10000 has no zero "
                "entry within 65536 entries; 65536 read",
                "import descriptor 0 (\"KERNEL32.dll\"): the file holds 2976 bytes of the "
                "address table at RVA 0x1860, not the lookup table's 262144",
                "import descriptor 1 (\"WS2_32.dll\"): lookup table at RVA 0x10000 not read; "
                "the file's 65536 imports have been read",
                "import descriptor 2 (\"old.dll\"): lookup table at RVA 0x18BE not read; the "
                "file's 65536 imports have been read"}));
}

TEST(ImportLimits, DescriptorTableThatNeverEnds) {
  // Filling with 0x10001 makes every descriptor field nonzero and points each one at RVA 0x10001
  // inside .big, so the descriptor table never ends.
  Bytes bytes = file_with_big_section(0x10001);
  // The directory claims one 20-byte descriptor, yet the reader keeps going until a zero
  // descriptor or its limit.
  test::put_directory(bytes, kImportDirectory, 0x10000, 20);
  const OpenedFile opened(bytes);
  const ImportsReading reading = read_imports(opened.image());
  EXPECT_EQ(reading.dlls.size(), kMaxImportDescriptors);
  // The span covers all 4096 descriptors read from offset 0x2000, 4096 × 20 bytes.
  EXPECT_EQ(reading.table, (FileSpan{0x2000, kMaxImportDescriptors * 20}));
  ASSERT_FALSE(reading.notes.empty());
  EXPECT_EQ(reading.notes.back(),
            "import directory has no zero descriptor within 4096 descriptors; 4096 read");
  std::size_t functions = 0;
  for (const ImportedDll& dll : reading.dlls) functions += dll.functions.size();
  // Functions counted across all the descriptors must stay within the file's limit.
  EXPECT_LE(functions, kMaxImportsPerFile);
}

}  // namespace
}  // namespace twinlens
