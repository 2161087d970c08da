// code/ on files built in memory: what each source gives the function map,
// how the comparison tells moved code from changed code, and what hostile
// tables and code leave behind (notes, never a crash or a read outside the
// file).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "code/call_targets.h"
#include "code/code_comparison.h"
#include "code/coff_symbols.h"
#include "code/exception_functions.h"
#include "code/function_map.h"
#include "code/go_functions.h"
#include "image/opened_file.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::OpenedFile;

constexpr std::uint32_t kText = 0x1000;  // .text's RVA; its raw data is at 0x400
constexpr std::size_t kTextAt = 0x400;
constexpr std::uint32_t kData = 0x3000;  // .data's RVA; its raw data is at 0x1800
constexpr std::size_t kDataAt = 0x1800;
constexpr std::uint64_t kBase32 = 0x400000;  // make_pe32's ImageBase

// Code laid down at .text's start, function by function: calls and jumps
// aimed at labels' RVAs.
struct Code {
  Bytes bytes;
  std::uint32_t here() const { return kText + static_cast<std::uint32_t>(bytes.size()); }
  Code& raw(std::initializer_list<std::uint8_t> more) {
    bytes.insert(bytes.end(), more);
    return *this;
  }
  Code& u32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }
  Code& call(std::uint32_t target) { return raw({0xE8}).u32(target - (here() + 4)); }
  Code& mov_eax(std::uint32_t value) { return raw({0xB8}).u32(value); }
  Code& ret() { return raw({0xC3}); }
  Code& align(std::size_t to) {
    while (bytes.size() % to) bytes.push_back(0xCC);
    return *this;
  }
};

std::size_t nt_of(const Bytes& bytes) {
  return bytes[0x3C] | std::size_t{bytes[0x3D]} << 8;
}

// A file whose .text holds `code` (VirtualSize its size) and starts at
// `entry`.
Bytes file_with(Code code, bool plus = false, std::uint32_t entry = kText) {
  Bytes bytes = plus ? test::make_pe32_plus() : test::make_pe32();
  test::lay_out_raw_data(bytes);
  EXPECT_LE(code.bytes.size(), 0x1400u) << "more code than .text's raw data holds";
  code.bytes.resize(std::min<std::size_t>(code.bytes.size(), 0x1400));
  std::copy(code.bytes.begin(), code.bytes.end(), bytes.begin() + kTextAt);
  const std::size_t nt = nt_of(bytes);
  test::put32(bytes, nt + test::kOptionalHeaderOffset + 16, entry);
  const std::size_t sections = nt + (plus ? test::kNtHeaders64Size : test::kSectionTableOffset);
  test::put32(bytes, sections + 8, static_cast<std::uint32_t>(code.bytes.size()));
  return bytes;
}

CodeComparison compare(const Bytes& one, const Bytes& two) {
  const OpenedFile a(one), b(two);
  return compare_code(a.image(), b.image());
}

const FunctionRow* row_at(const CodeComparison& c, std::uint32_t rva_one) {
  for (const FunctionRow& row : c.functions) {
    if (row.rva[0] == rva_one) return &row;
  }
  return nullptr;
}

// ---- The comparison ----

// main calls g and h; g and h return constants.
struct Program {
  std::uint32_t g_value = 1;
  std::size_t gap = 0;  // bytes of padding between main and g
  bool call_h_twice = false;
  std::uint32_t g_load = 0;  // g loads from this address first, when not 0
};

Code program(const Program& p, std::uint32_t& g, std::uint32_t& h) {
  // Where g and h land depends on main's length: lay main out once to learn it.
  const std::size_t main_size = 1 + 5 + 5 + (p.call_h_twice ? 5 : 0) + 1;
  g = kText + static_cast<std::uint32_t>(((main_size + 15) / 16) * 16 + p.gap);
  const std::size_t g_size = (p.g_load ? 5 : 0) + 5 + 1;
  h = g + static_cast<std::uint32_t>(((g_size + 15) / 16) * 16);
  Code code;
  code.raw({0x55}).call(g).call(h);
  if (p.call_h_twice) code.call(h);
  code.ret().align(16);
  while (code.here() < g) code.raw({0xCC});
  if (p.g_load) code.raw({0xA1}).u32(p.g_load);  // mov eax, [address]
  code.mov_eax(p.g_value).ret().align(16);
  code.mov_eax(7).ret().align(16);
  return code;
}

Bytes program_file(const Program& p) {
  std::uint32_t g = 0, h = 0;
  return file_with(program(p, g, h));
}

struct ComparisonCase {
  const char* name;
  Program one, two;
  CodeSummary summary;
};

void PrintTo(const ComparisonCase& c, std::ostream* out) {
  *out << c.name;
}

class Comparison : public testing::TestWithParam<ComparisonCase> {};

TEST_P(Comparison, CountsEachStatus) {
  const ComparisonCase& c = GetParam();
  const CodeComparison result = compare(program_file(c.one), program_file(c.two));
  EXPECT_TRUE(result.disassembled);
  EXPECT_EQ(result.summary.identical, c.summary.identical);
  EXPECT_EQ(result.summary.moved, c.summary.moved);
  EXPECT_EQ(result.summary.changed, c.summary.changed);
  EXPECT_EQ(result.summary.added, c.summary.added);
  EXPECT_EQ(result.summary.removed, c.summary.removed);
}

INSTANTIATE_TEST_SUITE_P(
    SmallPrograms, Comparison,
    testing::Values(
        ComparisonCase{"the same file is identical throughout", {}, {}, {3, 0, 0, 0, 0}},
        // g and h move by 16 bytes: main's call displacements change, but
        // they still reach the same (matched) functions.
        ComparisonCase{"functions that only move are moved, their caller identical",
                       {},
                       {1, 16},
                       {1, 2, 0, 0, 0}},
        ComparisonCase{"a changed constant changes its function only", {}, {2}, {2, 0, 1, 0, 0}},
        ComparisonCase{"a call added changes the caller, and what follows moves",
                       {},
                       {1, 0, true},
                       {0, 2, 1, 0, 0}},
        // Without relocations, a 32-bit address into the image moves with
        // the data it points at; one outside the image is a value.
        ComparisonCase{"an address into the image is masked in 32-bit code without relocations",
                       {1, 0, false, 0x403000},
                       {1, 0, false, 0x403010},
                       {3, 0, 0, 0, 0}},
        ComparisonCase{"a value outside the image is compared",
                       {1, 0, false, 0x12345678},
                       {1, 0, false, 0x12345679},
                       {2, 0, 1, 0, 0}}));

TEST(Comparison, ChangedFunctionShowsItsFirstDifferingInstructionsSideBySide) {
  const CodeComparison result = compare(program_file({1}), program_file({2}));
  std::uint32_t g = 0, h = 0;
  program({}, g, h);
  const FunctionRow* row = row_at(result, g);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->status, FunctionStatus::Changed);
  EXPECT_EQ(row->instructions_differing, 1u);
  ASSERT_EQ(row->first_differences.size(), 1u);
  EXPECT_EQ(row->first_differences[0].one, "mov eax, 0x01");
  EXPECT_EQ(row->first_differences[0].two, "mov eax, 0x02");
}

TEST(Comparison, CodeInsertedBeforeABranchTargetCountsOnlyTheInsertion) {
  // xor eax, eax; jz over the next instructions to ret; two inserts mov cl, 2.
  Code one, two;
  one.raw({0x31, 0xC0, 0x74, 0x02, 0xB0, 0x01, 0xC3});
  two.raw({0x31, 0xC0, 0x74, 0x04, 0xB0, 0x01, 0xB1, 0x02, 0xC3});
  const CodeComparison result = compare(file_with(one), file_with(two));
  ASSERT_EQ(result.summary.changed, 1u);
  const FunctionRow& row = result.functions[0];
  EXPECT_EQ(row.instructions_differing, 1u);
  ASSERT_EQ(row.first_differences.size(), 1u);
  EXPECT_EQ(row.first_differences[0].one, "");
  EXPECT_EQ(row.first_differences[0].two, "mov cl, 0x02");
}

TEST(Comparison, ACallRetargetedIsAChangeEvenWhenTheBytesAreMasked) {
  // main calls g then h in one, h then g in two: the same masked bytes,
  // other targets.
  std::uint32_t g = 0, h = 0;
  Code one = program({}, g, h);
  Code two;
  two.raw({0x55}).call(h).call(g).ret().align(16);
  two.bytes.resize(one.bytes.size(), 0xCC);
  const auto g_at = static_cast<std::ptrdiff_t>(g - kText);
  std::copy(one.bytes.begin() + g_at, one.bytes.end(), two.bytes.begin() + g_at);
  const CodeComparison result = compare(file_with(one), file_with(two));
  const FunctionRow* main_row = row_at(result, kText);
  ASSERT_NE(main_row, nullptr);
  EXPECT_EQ(main_row->status, FunctionStatus::Changed);
  // One call stays in step, the other is out of place.
  EXPECT_EQ(main_row->instructions_differing, 1u);
}

TEST(Comparison, AFunctionOnlyInOneFileIsAddedOrRemoved) {
  // Two calls h: h is found only there.
  std::uint32_t g = 0, h = 0;
  Code without_h;
  without_h.raw({0x55}).call(kText + 16).ret().align(16).mov_eax(1).ret().align(16);
  Code with_h = program({}, g, h);
  const CodeComparison added = compare(file_with(without_h), file_with(with_h));
  EXPECT_EQ(added.summary.added, 1u);
  EXPECT_EQ(added.summary.changed, 1u);  // main, which now calls h
  const CodeComparison removed = compare(file_with(with_h), file_with(without_h));
  EXPECT_EQ(removed.summary.removed, 1u);
  const FunctionRow* row = row_at(removed, h);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->status, FunctionStatus::Removed);
  EXPECT_EQ(row->rva[1], std::nullopt);
}

TEST(Comparison, RipRelativeDisplacementsAreMaskedIn64BitCode) {
  auto load = [](std::uint32_t displacement) {
    Code code;
    code.raw({0x8B, 0x05}).u32(displacement).ret();  // mov eax, [rip + displacement]
    return file_with(code, true);
  };
  EXPECT_EQ(compare(load(0x100), load(0x200)).summary.identical, 1u);
  // Not RIP-relative: mov eax, [rax + displacement] is compared.
  auto indexed = [](std::uint32_t displacement) {
    Code code;
    code.raw({0x8B, 0x80}).u32(displacement).ret();
    return file_with(code, true);
  };
  EXPECT_EQ(compare(indexed(0x100), indexed(0x200)).summary.changed, 1u);
}

TEST(Comparison, StringsAreComparedAsSetsWhereverTheyLie) {
  Bytes one = program_file({}), two = program_file({});
  auto put = [](Bytes& bytes, std::size_t at, const char* text) {
    std::memcpy(&bytes[at], text, std::strlen(text) + 1);
  };
  put(one, kDataAt, "release 1.0.0");
  put(one, kDataAt + 0x40, "unchanged text");
  put(two, kDataAt + 0x10, "unchanged text");  // moved: not a change
  put(two, kDataAt + 0x80, "release 1.0.1");
  // UTF-16LE, as resources and wide literals hold text.
  const char16_t wide[] = u"wide words";
  std::memcpy(&two[kDataAt + 0x100], wide, sizeof wide);
  const CodeComparison result = compare(one, two);
  EXPECT_EQ(result.strings.added, 2u);
  EXPECT_EQ(result.strings.removed, 1u);
  EXPECT_EQ(result.strings.first_added, (std::vector<std::string>{"release 1.0.1", "wide words"}));
  EXPECT_EQ(result.strings.first_removed, std::vector<std::string>{"release 1.0.0"});
}

// ---- The function map's sources ----

TEST(FunctionMap, CallTargetsAndTheEntryPointAreFunctionsWithGuessedEnds) {
  std::uint32_t g = 0, h = 0;
  const OpenedFile file(file_with(program({}, g, h)));
  const FunctionMap map = map_functions(file.image());
  ASSERT_EQ(map.functions.size(), 3u);
  EXPECT_EQ(map.functions[0].source, FunctionSource::EntryPoint);
  EXPECT_EQ(map.functions[1].rva, g);
  EXPECT_EQ(map.functions[1].source, FunctionSource::CallTarget);
  EXPECT_EQ(map.functions[1].size, h - g);
  EXPECT_TRUE(map.functions[1].size_guessed);
}

// A COFF symbol: its name (inline when up to 8 bytes, else "/offset" in
// the string table), value, section, type and storage class.
struct Symbol {
  std::string name;
  std::uint32_t value;
  std::int16_t section;
  std::uint16_t type;
  std::uint8_t storage;
};

// Appends a symbol table and its string table at the file's end.
void put_symbols(Bytes& bytes, const std::vector<Symbol>& symbols,
                 std::uint32_t bad_string_offset = 0) {
  const std::size_t nt = nt_of(bytes);
  const auto table = static_cast<std::uint32_t>(bytes.size());
  Bytes strings(4, 0);
  for (const Symbol& symbol : symbols) {
    Bytes entry(18, 0);
    if (symbol.name.size() <= 8) {
      std::memcpy(entry.data(), symbol.name.data(), symbol.name.size());
    } else {
      test::put32(
          entry, 4,
          bad_string_offset ? bad_string_offset : static_cast<std::uint32_t>(strings.size()));
      strings.insert(strings.end(), symbol.name.begin(), symbol.name.end());
      strings.push_back(0);
    }
    test::put32(entry, 8, symbol.value);
    test::put16(entry, 12, static_cast<std::uint16_t>(symbol.section));
    test::put16(entry, 14, symbol.type);
    entry[16] = symbol.storage;
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  }
  test::put32(strings, 0, static_cast<std::uint32_t>(strings.size()));
  bytes.insert(bytes.end(), strings.begin(), strings.end());
  test::put32(bytes, nt + 12, table);
  test::put32(bytes, nt + 16, static_cast<std::uint32_t>(symbols.size()));
}

TEST(CoffSymbols, FunctionsWithShortAndLongNamesAndWhatIsNotAFunction) {
  Bytes bytes = program_file({});
  put_symbols(bytes, {{"_main", 0, 1, 0x20, 2},
                      {"_a_rather_long_function_name", 0x10, 1, 0x20, 3},
                      {"_data", 0, 2, 0x00, 2},       // not a function
                      {"_undefined", 0, 0, 0x20, 2},  // no section
                      {"_elsewhere", 0, 9, 0x20, 2}});
  const OpenedFile file(bytes);
  const CoffSymbolsReading r = read_coff_function_symbols(file.image());
  ASSERT_EQ(r.functions.size(), 2u);
  EXPECT_EQ(r.functions[0].name, "_main");
  EXPECT_EQ(r.functions[0].rva, kText);
  EXPECT_TRUE(r.functions[0].external);
  EXPECT_EQ(r.functions[1].name, "_a_rather_long_function_name");
  EXPECT_EQ(r.functions[1].rva, kText + 0x10);
  EXPECT_FALSE(r.functions[1].external);
  EXPECT_EQ(r.notes, std::vector<std::string>{"symbol 4 names section 9; the file has 2"});

  const FunctionMap map = map_functions(file.image());
  ASSERT_GE(map.functions.size(), 2u);
  EXPECT_EQ(map.functions[0].name, "_main");
  EXPECT_EQ(map.functions[0].source, FunctionSource::Symbol);
}

TEST(CoffSymbols, TablesThatLieAreNotedAndReadNoFurtherThanTheFile) {
  Bytes bytes = program_file({});
  put_symbols(bytes, {{"_a_rather_long_function_name", 0, 1, 0x20, 2}}, 0x7FFFFFF0);
  {
    const OpenedFile file(bytes);
    const CoffSymbolsReading r = read_coff_function_symbols(file.image());
    EXPECT_TRUE(r.functions.empty());
    EXPECT_EQ(r.notes, std::vector<std::string>{
                           "symbol 0: its name at string table offset 0x7FFFFFF0 lies outside "
                           "the string table"});
  }
  // NumberOfSymbols in the billions.
  test::put32(bytes, nt_of(bytes) + 16, 0x40000000);
  const OpenedFile file(bytes);
  const CoffSymbolsReading r = read_coff_function_symbols(file.image());
  EXPECT_LE(r.symbols_read, (bytes.size() - 0) / kCoffSymbolSize);
  ASSERT_GE(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0], "symbol table claims 1073741824 symbols; 4194304 read");
  // The one symbol and the string table behind it make room for two.
  EXPECT_EQ(r.notes[1], "symbol table claims 4194304 symbols; the file holds 2");
}

// x64 RUNTIME_FUNCTION entries in .data, their unwind information behind
// them.
Bytes with_exception_entries(const std::vector<std::array<std::uint32_t, 3>>& entries) {
  Code code;
  code.raw({0xC3}).align(0x100);
  Bytes bytes = file_with(code, true);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = 0; j < 3; ++j) test::put32(bytes, kDataAt + i * 12 + j * 4, entries[i][j]);
  }
  test::put_directory(bytes, kExceptionDirectory, kData,
                      static_cast<std::uint32_t>(entries.size() * 12));
  return bytes;
}

constexpr std::uint32_t kUnwind = kData + 0x100;  // plain unwind information (version 1)
constexpr std::size_t kUnwindAt = kDataAt + 0x100;

struct ExceptionCase {
  const char* name;
  std::vector<std::array<std::uint32_t, 3>> entries;
  std::function<void(Bytes&)> change;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> functions;  // begin, end
  std::size_t notes;
};

void PrintTo(const ExceptionCase& c, std::ostream* out) {
  *out << c.name;
}

class ExceptionDirectory : public testing::TestWithParam<ExceptionCase> {};

TEST_P(ExceptionDirectory, FunctionsAndNotes) {
  const ExceptionCase& c = GetParam();
  Bytes bytes = with_exception_entries(c.entries);
  bytes[kUnwindAt] = 1;
  if (c.change) c.change(bytes);
  const OpenedFile file(bytes);
  const ExceptionFunctionsReading r = read_exception_functions(file.image());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
  for (const ExceptionFunction& f : r.functions) got.emplace_back(f.begin, f.end);
  EXPECT_EQ(got, c.functions);
  EXPECT_EQ(r.notes.size(), c.notes) << testing::PrintToString(r.notes);
}

// Chained unwind information at kUnwind + 0x20: flags CHAININFO, no codes,
// then the RUNTIME_FUNCTION of `parent`.
void chain(Bytes& bytes, std::size_t at, std::array<std::uint32_t, 3> parent) {
  bytes[at] = 1 | (4 << 3);
  bytes[at + 2] = 0;
  for (std::size_t j = 0; j < 3; ++j) test::put32(bytes, at + 4 + j * 4, parent[j]);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ExceptionDirectory,
    testing::Values(ExceptionCase{"entries in order are functions",
                                  {{0x1000, 0x1010, kUnwind}, {0x1020, 0x1040, kUnwind}},
                                  {},
                                  {{0x1000, 0x1010}, {0x1020, 0x1040}},
                                  0},
                    ExceptionCase{"a chained piece joins its function",
                                  {{0x1000, 0x1010, kUnwind}, {0x1080, 0x1090, kUnwind + 0x20}},
                                  [](Bytes& b) {
                                    chain(b, kUnwindAt + 0x20, {0x1000, 0x1010, kUnwind});
                                  },
                                  {{0x1000, 0x1010}},
                                  0},
                    ExceptionCase{"an unwind chain that loops is noted and taken as a function",
                                  {{0x1000, 0x1010, kUnwind + 0x20}},
                                  [](Bytes& b) {
                                    chain(b, kUnwindAt + 0x20, {0x1000, 0x1010, kUnwind + 0x20});
                                  },
                                  {{0x1000, 0x1010}},
                                  1},
                    ExceptionCase{"entries out of order are noted and sorted",
                                  {{0x1020, 0x1040, kUnwind}, {0x1000, 0x1010, kUnwind}},
                                  {},
                                  {{0x1000, 0x1010}, {0x1020, 0x1040}},
                                  1},
                    ExceptionCase{"an entry that overlaps the one before is noted and left out",
                                  {{0x1000, 0x1030, kUnwind}, {0x1020, 0x1040, kUnwind}},
                                  {},
                                  {{0x1000, 0x1030}},
                                  1},
                    ExceptionCase{"an entry outside the image or backwards is noted and left out",
                                  {{0x1000, 0x1010, kUnwind},
                                   {0x1020, 0x7FFFFFFF, kUnwind},
                                   {0x1040, 0x1030, kUnwind}},
                                  {},
                                  {{0x1000, 0x1010}},
                                  2}));

// A Go function table in .data at 0x20, in the layout of `magic` (32-bit
// pointers): two functions, main.main and runtime.x, at .text's start and
// 0x10 on; the table ends at 0x30. The names lie at 40 from the table's
// start, the function records at 64 + 24 and 64 + 32 (Go 1.2: at 64 and 72).
Bytes with_go_table(std::uint32_t magic, std::uint32_t second_name_offset = 10) {
  Code code;
  code.raw({0xC3}).align(0x40);
  Bytes bytes = file_with(code);
  const std::size_t t = kDataAt + 0x20;
  test::put32(bytes, t, magic);
  bytes[t + 6] = 1;  // minLC
  bytes[t + 7] = 4;  // ptrSize
  const auto va = [](std::uint32_t rva) { return static_cast<std::uint32_t>(kBase32 + rva); };
  std::memcpy(&bytes[t + 40], "main.main\0runtime.x\0", 20);
  std::vector<std::uint32_t> header, functab, records;
  std::size_t functab_at = 64, records_at = 64 + 24;
  if (magic == 0xFFFFFFFB) {  // Go 1.2: nfunc, then (pc, funcoff) pairs and the end pc
    header = {2};
    functab_at = 12;
    records_at = 64;
    functab = {va(kText), 64, va(kText + 0x10), 72, va(kText + 0x30)};
    records = {va(kText), 40, va(kText + 0x10), 40 + second_name_offset};
  } else if (magic == 0xFFFFFFFA) {  // Go 1.16: nfunc, nfiles, five offsets
    header = {2, 0, 40, 0, 0, 0, 64};
    functab = {va(kText), 24, va(kText + 0x10), 32, va(kText + 0x30), 0};
    records = {va(kText), 0, va(kText + 0x10), second_name_offset};
  } else {  // Go 1.18 and 1.20: nfunc, nfiles, textStart, five offsets
    header = {2, 0, va(kText), 40, 0, 0, 0, 64};
    functab = {0, 24, 0x10, 32, 0x30, 0};
    records = {0, 0, 0x10, second_name_offset};
  }
  for (std::size_t i = 0; i < header.size(); ++i) test::put32(bytes, t + 8 + i * 4, header[i]);
  for (std::size_t i = 0; i < functab.size(); ++i) {
    test::put32(bytes, t + functab_at + i * 4, functab[i]);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    test::put32(bytes, t + records_at + i * 4, records[i]);
  }
  return bytes;
}

class GoFunctionTable : public testing::TestWithParam<std::uint32_t> {};

TEST_P(GoFunctionTable, NamesAndEntriesOfAStrippedGoProgram) {
  const OpenedFile file(with_go_table(GetParam()));
  const GoFunctionsReading r = read_go_functions(file.image());
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.magic, GetParam());
  EXPECT_EQ(r.table_rva, kData + 0x20);
  ASSERT_EQ(r.functions.size(), 2u);
  EXPECT_EQ(r.functions[0].name, "main.main");
  EXPECT_EQ(r.functions[0].rva, kText);
  EXPECT_EQ(r.functions[0].size, 0x10u);
  EXPECT_EQ(r.functions[1].name, "runtime.x");
  EXPECT_EQ(r.functions[1].rva, kText + 0x10);
  EXPECT_EQ(r.functions[1].size, 0x20u);
  EXPECT_TRUE(r.notes.empty()) << testing::PrintToString(r.notes);

  const FunctionMap map = map_functions(file.image());
  ASSERT_EQ(map.functions.size(), 2u);
  EXPECT_EQ(map.functions[1].name, "runtime.x");
  EXPECT_EQ(map.functions[1].source, FunctionSource::GoTable);
  EXPECT_FALSE(map.functions[1].size_guessed);
}

INSTANTIATE_TEST_SUITE_P(Layouts, GoFunctionTable,
                         testing::Values(0xFFFFFFFBu, 0xFFFFFFFAu, 0xFFFFFFF0u, 0xFFFFFFF1u));

TEST(GoFunctionTableNotes, ANameOffsetOutsideTheTableIsNoted) {
  const OpenedFile file(with_go_table(0xFFFFFFF1, 0x7FFFFFF0));
  const GoFunctionsReading r = read_go_functions(file.image());
  ASSERT_EQ(r.functions.size(), 2u);
  EXPECT_EQ(r.functions[1].name, "");
  EXPECT_EQ(r.notes, std::vector<std::string>{
                         "Go function table entry 1: its name lies outside the table's section"});
}

// ---- Code that does not behave ----

TEST(HostileCode, JumpsIntoInstructionsAndCodeRunningOffItsSectionAreNoted) {
  Code code;
  code.raw({0xEB, 0xFF});        // jmp into its own second byte
  code.raw({0xFF, 0xC0});        // (inc eax, reached through the jump)
  code.raw({0xE8, 0x00, 0x00});  // a call cut short by the section's end
  const OpenedFile file(file_with(code));
  const FunctionMap map = map_functions(file.image());
  EXPECT_FALSE(map.functions.empty());
  bool run_off = false;
  for (const std::string& note : map.notes) run_off |= note.find("runs off") != std::string::npos;
  EXPECT_TRUE(run_off) << testing::PrintToString(map.notes);
  const CodeComparison result = compare(file_with(code), file_with(code));
  EXPECT_EQ(result.summary.changed, 0u);
}

TEST(HostileCode, ManyTinyFunctionsAreMappedAndCompared) {
  // As many calls to the next instruction as .text holds: each is a
  // function of 5 bytes.
  Code code;
  for (int i = 0; i < 0x3FF; ++i) code.call(code.here() + 5);
  code.ret();
  const Bytes one = file_with(code);
  const OpenedFile file(one);
  const FunctionMap map = map_functions(file.image());
  EXPECT_EQ(map.functions.size(), 0x400u);
  const CodeComparison result = compare(one, one);
  EXPECT_EQ(result.summary.identical, map.functions.size());
}

}  // namespace
}  // namespace twinlens
