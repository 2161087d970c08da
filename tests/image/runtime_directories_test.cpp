// The load config, TLS and CLR readers on files built in memory: each field
// where winnt.h puts it in both layouts, how far a load config's Size lets
// it be read, and each way a hostile file can lie.
#include "pe/image/runtime_directories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opened_file.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::OpenedFile;

// Each file offset is its RVA less the .text section's RVA-to-offset difference, as the trailing
// values show.
constexpr std::size_t kLoadConfigAt = test::kLoadConfigRva - test::kTextRvaToOffset;   // 0x800
constexpr std::size_t kTlsAt = test::kTlsRva - test::kTextRvaToOffset;                 // 0xA00
constexpr std::size_t kCallbacksAt = test::kTlsCallbacksRva - test::kTextRvaToOffset;  // 0xA80
constexpr std::size_t kClrAt = test::kClrHeaderRva - test::kTextRvaToOffset;           // 0xC00
constexpr std::size_t kRootAt = test::kClrMetadataRva - test::kTextRvaToOffset;        // 0xC80

// Both layouts go through lay_out_raw_data after the headers are built, so the offsets above hold
// for PE32 and PE32+ alike.
Bytes laid_out(bool plus) {
  Bytes bytes = plus ? test::make_pe32_plus() : test::make_pe32();
  test::lay_out_raw_data(bytes);
  return bytes;
}

// The value put_load_config leaves in the `width` bytes at offset `at`.
std::uint64_t pattern(std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  // Bytes are taken from the highest address down, each shifted in below, so the value is
  // little-endian: at offset 4 the bytes 5, 6, 7, 8 give 0x08070605.
  for (std::size_t i = width; i-- > 0;) value = value << 8 | ((at + i + 1) & 0xFF);
  return value;
}

// ---- The load config ----

TEST(LoadConfig, Pe32FieldsWhereWinntPutsThem) {
  // A 192-byte PE32 load config has 52 fields; each is checked at the offset winnt.h gives it,
  // through the byte pattern put_load_config writes.
  Bytes bytes = laid_out(false);
  test::put_load_config(bytes, 192);
  const OpenedFile opened(bytes);
  const LoadConfigReading r = read_load_config(opened.image());
  EXPECT_TRUE(r.present);
  EXPECT_FALSE(r.pe32_plus);
  EXPECT_EQ(r.notes, std::vector<std::string>{});
  EXPECT_EQ(r.fields_read, 52u);
  EXPECT_EQ(r.span, (FileSpan{kLoadConfigAt, 192}));
  // TimeDateStamp is reported as its own 4-byte span right after Size.
  EXPECT_EQ(r.time_date_stamp, (FileSpan{kLoadConfigAt + 4, 4}));
  const ImageLoadConfigDirectory32& f = r.fields32;
  EXPECT_EQ(f.Size, 192u);
  EXPECT_EQ(f.TimeDateStamp, pattern(4, 4));
  EXPECT_EQ(f.MajorVersion, pattern(8, 2));
  EXPECT_EQ(f.MinorVersion, pattern(10, 2));
  EXPECT_EQ(f.GlobalFlagsClear, pattern(12, 4));
  EXPECT_EQ(f.GlobalFlagsSet, pattern(16, 4));
  // In PE32 ProcessHeapFlags (44) comes before the 4-byte ProcessAffinityMask (48); the PE32+ test
  // below has them the other way round.
  EXPECT_EQ(f.ProcessHeapFlags, pattern(44, 4));
  EXPECT_EQ(f.ProcessAffinityMask, pattern(48, 4));
  EXPECT_EQ(f.SecurityCookie, pattern(60, 4));
  EXPECT_EQ(f.SEHandlerTable, pattern(64, 4));
  EXPECT_EQ(f.SEHandlerCount, pattern(68, 4));
  EXPECT_EQ(f.GuardCFCheckFunctionPointer, pattern(72, 4));
  EXPECT_EQ(f.GuardCFDispatchFunctionPointer, pattern(76, 4));
  EXPECT_EQ(f.GuardCFFunctionTable, pattern(80, 4));
  EXPECT_EQ(f.GuardCFFunctionCount, pattern(84, 4));
  EXPECT_EQ(f.GuardFlags, pattern(88, 4));
  EXPECT_EQ(f.GuardAddressTakenIatEntryTable, pattern(104, 4));
  EXPECT_EQ(f.GuardAddressTakenIatEntryCount, pattern(108, 4));
  EXPECT_EQ(f.GuardLongJumpTargetTable, pattern(112, 4));
  EXPECT_EQ(f.GuardLongJumpTargetCount, pattern(116, 4));
  EXPECT_EQ(f.GuardRFVerifyStackPointerFunctionPointer, pattern(144, 4));
  EXPECT_EQ(f.HotPatchTableOffset, pattern(148, 4));
  EXPECT_EQ(f.GuardEHContinuationTable, pattern(164, 4));
  EXPECT_EQ(f.GuardEHContinuationCount, pattern(168, 4));
  EXPECT_EQ(f.GuardMemcpyFunctionPointer, pattern(188, 4));
  // 0x5C5B5A59: stride 5 and the bits under it.
  EXPECT_EQ(r.guard_flag_names, guard_flag_names(f.GuardFlags));
  // The stride is the top nibble of GuardFlags: 0x5C5B5A59 gives 5, and guard_flag_names is
  // checked to match the reader's names for the same value.
  EXPECT_EQ(guard_function_table_stride(f.GuardFlags), 5u);
}

// A 320-byte PE32+ load config also has 52 fields, but pointer-sized ones take 8 bytes, so
// SecurityCookie lies at 88 rather than 60.
TEST(LoadConfig, Pe32PlusFieldsWhereWinntPutsThem) {
  Bytes bytes = laid_out(true);
  test::put_load_config(bytes, 320);
  const OpenedFile opened(bytes);
  const LoadConfigReading r = read_load_config(opened.image());
  EXPECT_TRUE(r.pe32_plus);
  EXPECT_EQ(r.notes, std::vector<std::string>{});
  EXPECT_EQ(r.fields_read, 52u);
  EXPECT_EQ(r.span, (FileSpan{kLoadConfigAt, 320}));
  const ImageLoadConfigDirectory64& f = r.fields64;
  EXPECT_EQ(f.Size, 320u);
  EXPECT_EQ(f.TimeDateStamp, pattern(4, 4));
  EXPECT_EQ(f.DeCommitFreeBlockThreshold, pattern(24, 8));
  EXPECT_EQ(f.ProcessAffinityMask, pattern(64, 8));
  EXPECT_EQ(f.ProcessHeapFlags, pattern(72, 4));
  EXPECT_EQ(f.SecurityCookie, pattern(88, 8));
  EXPECT_EQ(f.SEHandlerTable, pattern(96, 8));
  EXPECT_EQ(f.SEHandlerCount, pattern(104, 8));
  EXPECT_EQ(f.GuardCFCheckFunctionPointer, pattern(112, 8));
  EXPECT_EQ(f.GuardCFDispatchFunctionPointer, pattern(120, 8));
  EXPECT_EQ(f.GuardCFFunctionTable, pattern(128, 8));
  EXPECT_EQ(f.GuardCFFunctionCount, pattern(136, 8));
  EXPECT_EQ(f.GuardFlags, pattern(144, 4));
  EXPECT_EQ(f.GuardAddressTakenIatEntryTable, pattern(160, 8));
  EXPECT_EQ(f.GuardLongJumpTargetCount, pattern(184, 8));
  EXPECT_EQ(f.DynamicValueRelocTableOffset, pattern(224, 4));
  EXPECT_EQ(f.GuardEHContinuationTable, pattern(264, 8));
  EXPECT_EQ(f.GuardEHContinuationCount, pattern(272, 8));
  EXPECT_EQ(f.GuardMemcpyFunctionPointer, pattern(312, 8));
}

// The sizes the structure has had; each reads its fields and no more.
struct SizeCase {
  // PE32+ when set; otherwise PE32.
  bool plus;
  std::uint32_t size;
  // How many fields a load config of `size` bytes holds whole.
  std::size_t fields_read;
};

class LoadConfigSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LoadConfigSizes, ReadsWhatSizeCoversAndNoMore) {
  const SizeCase& c = GetParam();
  Bytes bytes = laid_out(c.plus);
  // put_load_config writes a structure whose Size field is `c.size`.
  test::put_load_config(bytes, c.size);
  // The bytes behind the structure would be read as fields if Size were
  // not heeded.
  for (std::size_t i = c.size; i < 320; ++i) bytes[kLoadConfigAt + i] = 0xEE;
  const OpenedFile opened(bytes);
  const LoadConfigReading r = read_load_config(opened.image());
  EXPECT_EQ(r.notes, std::vector<std::string>{});
  EXPECT_EQ(r.fields_read, c.fields_read);
  EXPECT_EQ(r.span, (FileSpan{kLoadConfigAt, c.size}));
  // SecurityCookie lies within every size listed, so it is always expected as written; later
  // fields read as zero once the size ends before them.
  const std::uint64_t cookie = c.plus ? r.fields64.SecurityCookie : r.fields32.SecurityCookie;
  const std::uint64_t seh_count = c.plus ? r.fields64.SEHandlerCount : r.fields32.SEHandlerCount;
  const std::uint32_t guard = c.plus ? r.fields64.GuardFlags : r.fields32.GuardFlags;
  const std::uint64_t eh_count =
      c.plus ? r.fields64.GuardEHContinuationCount : r.fields32.GuardEHContinuationCount;
  EXPECT_EQ(cookie, pattern(c.plus ? 88 : 60, c.plus ? 8 : 4));
  // SEHandlerCount is field 20, ending at 72 in PE32 and 112 in PE32+; GuardFlags is field 25
  // (ending at 92 and 148) and GuardEHContinuationCount field 47 (ending at 172 and 280).
  EXPECT_EQ(seh_count, c.fields_read >= 20 ? pattern(c.plus ? 104 : 68, c.plus ? 8 : 4) : 0);
  EXPECT_EQ(guard, c.fields_read >= 25 ? pattern(c.plus ? 144 : 88, 4) : 0);
  // With no GuardFlags read, there are no flag names either.
  EXPECT_EQ(r.guard_flag_names.empty(), c.fields_read < 25);
  EXPECT_EQ(eh_count, c.fields_read >= 47 ? pattern(c.plus ? 272 : 168, c.plus ? 8 : 4) : 0);
}

// Each size ends exactly after a field, e.g. a 64-byte PE32 load config stops after field 18,
// CriticalSection through ProcessAffinityMask included.
INSTANTIATE_TEST_SUITE_P(History, LoadConfigSizes,
                         ::testing::Values(SizeCase{false, 64, 18}, SizeCase{false, 72, 20},
                                           SizeCase{false, 92, 25}, SizeCase{false, 120, 33},
                                           SizeCase{false, 160, 44}, SizeCase{false, 172, 47},
                                           SizeCase{true, 112, 20}, SizeCase{true, 148, 25},
                                           SizeCase{true, 256, 44}, SizeCase{true, 280, 47},
                                           SizeCase{true, 320, 52}));

// Named bits come out in ascending bit order; 0x00010500 is bits 0x100, 0x400 and 0x10000.
TEST(GuardFlagNames, NamedBitsInOrderUnknownBitsInHexStrideLeftOut) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(guard_flag_names(0), Names{});
  EXPECT_EQ(guard_flag_names(0x00010500),
            (Names{"CF_INSTRUMENTED", "CF_FUNCTION_TABLE_PRESENT", "CF_LONGJUMP_TABLE_PRESENT"}));
  EXPECT_EQ(guard_flag_names(0x0000FA00),
            (Names{"CFW_INSTRUMENTED", "SECURITY_COOKIE_UNUSED", "PROTECT_DELAYLOAD_IAT",
                   "DELAYLOAD_IAT_IN_ITS_OWN_SECTION", "CF_EXPORT_SUPPRESSION_INFO_PRESENT",
                   "CF_ENABLE_EXPORT_SUPPRESSION"}));
  EXPECT_EQ(guard_flag_names(0x001E0000),
            (Names{"RF_INSTRUMENTED", "RF_ENABLE", "RF_STRICT", "RETPOLINE_PRESENT"}));
  // A bit with no name is shown in hex in its place among the named ones.
  EXPECT_EQ(guard_flag_names(0x03E00000),
            (Names{"0x200000", "EH_CONTINUATION_TABLE_PRESENT", "XFG_ENABLED", "CASTGUARD_PRESENT",
                   "MEMCPY_PRESENT"}));
  // The top nibble, the stride, is never named; 0xF0000001 gives only the unnamed bit 0.
  EXPECT_EQ(guard_flag_names(0xF0000001), (Names{"0x1"}));
  EXPECT_EQ(guard_function_table_stride(0x10013500), 1u);
  // Only bits 28 to 31 count toward the stride: 0x10013500 gives 1, 0xF0000000 gives 15.
  EXPECT_EQ(guard_function_table_stride(0xF0000000), 15u);
}

// Hostile load configs: a PE32 file with a 192-byte one, then one change.
using HostileLoadConfig = test::HostileCase<LoadConfigReading>;
class HostileLoadConfigs : public ::testing::TestWithParam<HostileLoadConfig> {};

// Here `entries` is the number of fields read, and any span read must end inside the file.
TEST_P(HostileLoadConfigs, ReadsWhatTheFileHoldsAndSaysWhy) {
  const HostileLoadConfig& c = GetParam();
  Bytes bytes = laid_out(false);
  test::put_load_config(bytes, 192);
  c.change(bytes);
  const OpenedFile opened(bytes);
  const LoadConfigReading r = read_load_config(opened.image());
  EXPECT_EQ(r.fields_read, c.entries);
  EXPECT_EQ(r.notes, c.notes);
  if (r.fields_read > 0) {
    EXPECT_LE(r.span.end(), bytes.size());
  }
  c.check(r);
}

// Rewrites the load config's data directory entry, leaving the structure's own Size as it is.
void load_config_entry(Bytes& b, std::uint32_t rva, std::uint32_t size) {
  test::put_directory(b, kLoadConfigDirectory, rva, size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileLoadConfigs,
    ::testing::Values(
        HostileLoadConfig{"Size larger than the directory entry",
                          [](Bytes& b) { load_config_entry(b, test::kLoadConfigRva, 92); },
                          25,
                          {"load config's Size is 192 bytes; its directory entry says 92"},
                          [](const LoadConfigReading& r) {
                            // The smaller directory entry wins: 92 bytes hold 25 fields, so
                            // CodeIntegrityFlags, after GuardFlags, stays zero.
                            EXPECT_EQ(r.span.size, 92u);
                            EXPECT_EQ(r.fields32.CodeIntegrityFlags, 0u);
                          }},
        HostileLoadConfig{"directory entry larger than Size",
                          [](Bytes& b) { test::put32(b, kLoadConfigAt, 72); },
                          20,
                          {"load config's Size is 72 bytes; its directory entry says 192"},
                          [](const LoadConfigReading& r) {
                            // Now the smaller Size wins: 72 bytes hold 20 fields and
                            // GuardCFCheckFunctionPointer at 72 is not read.
                            EXPECT_EQ(r.fields32.GuardCFCheckFunctionPointer, 0u);
                          }},
        HostileLoadConfig{"Size inside a field",
                          [](Bytes& b) { test::put_load_config(b, 90); },
                          24,
                          {"load config's Size of 90 bytes ends inside GuardFlags; the fields "
                           "before it read"},
                          [](const LoadConfigReading& r) {
                            // GuardFlags spans 88 to 92, so a Size of 90 stops after field 24 and
                            // no flag names come out.
                            EXPECT_TRUE(r.guard_flag_names.empty());
                            EXPECT_EQ(r.span.size, 90u);
                          }},
        HostileLoadConfig{"Size 0",
                          [](Bytes& b) { test::put32(b, kLoadConfigAt, 0); },
                          1,
                          {"load config's Size is 0 bytes; its directory entry says 192"},
                          [](const LoadConfigReading& r) {
                            // A Size of 0 still counts Size itself as read, with a 4-byte span,
                            // but no TimeDateStamp.
                            EXPECT_EQ(r.span, (FileSpan{kLoadConfigAt, 4}));
                            EXPECT_FALSE(r.time_date_stamp);
                          }},
        HostileLoadConfig{"Size 4 GiB",
                          [](Bytes& b) {
                            // Size and directory entry both say 0xFFFFFFFF; the reader takes no
                            // more than the 192 bytes its 52 PE32 fields fill, and gives no note.
                            test::put32(b, kLoadConfigAt, 0xFFFFFFFF);
                            load_config_entry(b, test::kLoadConfigRva, 0xFFFFFFFF);
                          },
                          52,
                          {},
                          [](const LoadConfigReading& r) { EXPECT_EQ(r.span.size, 192u); }},
        HostileLoadConfig{"directory entry without room for Size",
                          [](Bytes& b) { load_config_entry(b, test::kLoadConfigRva, 3); },
                          0,
                          {"load config directory entry of 3 bytes does not hold the "
                           "structure's Size"}},
        HostileLoadConfig{"in no byte of the file",
                          [](Bytes& b) { load_config_entry(b, 0x9000, 192); },
                          0,
                          {"load config at RVA 0x9000 lies in no byte of the file"}},
        HostileLoadConfig{"file ends inside it",
                          [](Bytes& b) { b.resize(kLoadConfigAt + 50); },
                          13,
                          {"load config at 0x800 runs past the file's bytes; 50 of its 192 held"},
                          [](const LoadConfigReading& r) {
                            // 50 bytes hold 13 whole fields, through ProcessHeapFlags ending at
                            // 48; ProcessAffinityMask at 48 needs 52.
                            EXPECT_EQ(r.span, (FileSpan{kLoadConfigAt, 50}));
                          }},
        HostileLoadConfig{"file ends inside Size",
                          [](Bytes& b) { b.resize(kLoadConfigAt + 3); },
                          0,
                          {"load config at 0x800: the file ends before its Size"}}));

// ---- Thread-local storage ----

class TlsLayouts : public ::testing::TestWithParam<bool> {};

// Three callback VAs; the directory's own pointers come from put_tls_directory, checked against
// ImageBase in both layouts.
TEST_P(TlsLayouts, DirectoryAndCallbacksWhereTheFilePutsThem) {
  const bool plus = GetParam();
  Bytes bytes = laid_out(plus);
  const std::uint64_t base = test::image_base_of(bytes);
  test::put_tls_directory(bytes, {base + 0x1010, base + 0x1234, base + 0x1020});
  const OpenedFile opened(bytes);
  const TlsReading r = read_tls_directory(opened.image());
  EXPECT_TRUE(r.present);
  EXPECT_EQ(r.pe32_plus, plus);
  EXPECT_EQ(r.notes, std::vector<std::string>{});
  const std::size_t width = plus ? 8 : 4;
  // Four pointers plus SizeOfZeroFill and Characteristics: 4 × 4 + 8 = 24 bytes in PE32, 4 × 8 + 8
  // = 40 in PE32+.
  EXPECT_EQ(r.span, (FileSpan{kTlsAt, plus ? 40u : 24u}));
  auto check_fields = [&](const auto& f) {
    EXPECT_EQ(f.StartAddressOfRawData, base + 0x3000);
    EXPECT_EQ(f.EndAddressOfRawData, base + 0x3010);
    EXPECT_EQ(f.AddressOfIndex, base + 0x3020);
    EXPECT_EQ(f.AddressOfCallBacks, base + test::kTlsCallbacksRva);
    EXPECT_EQ(f.SizeOfZeroFill, 0x20u);
    EXPECT_EQ(f.Characteristics, 0x00300000u);
  };
  if (plus) {
    check_fields(r.fields64);
  } else {
    check_fields(r.fields32);
  }
  EXPECT_EQ(r.callbacks, (std::vector<std::uint64_t>{base + 0x1010, base + 0x1234, base + 0x1020}));
  EXPECT_TRUE(r.callbacks_terminated);
  // The callbacks' span covers the three entries and their zero terminator, so 4 entries of 4 or 8
  // bytes.
  EXPECT_EQ(r.callbacks_span, (FileSpan{kCallbacksAt, 4 * width}));
}

TEST_P(TlsLayouts, NoCallbacksWhenTheArrayIsEmptyOrAbsent) {
  Bytes bytes = laid_out(GetParam());
  // An empty list still has its terminator, so the span is one entry and the array counts as
  // terminated.
  test::put_tls_directory(bytes, {});
  {
    const OpenedFile opened(bytes);
    const TlsReading r = read_tls_directory(opened.image());
    EXPECT_EQ(r.notes, std::vector<std::string>{});
    EXPECT_TRUE(r.callbacks.empty());
    EXPECT_TRUE(r.callbacks_terminated);
    EXPECT_EQ(r.callbacks_span, (FileSpan{kCallbacksAt, GetParam() ? 8u : 4u}));
  }
  const std::size_t width = GetParam() ? 8 : 4;
  // AddressOfCallBacks is the fourth pointer; in PE32+ its high dword must also be cleared. With
  // it zero there is no array, no span and no note.
  test::put32(bytes, kTlsAt + 3 * width, 0);  // AddressOfCallBacks 0
  if (GetParam()) test::put32(bytes, kTlsAt + 3 * width + 4, 0);
  const OpenedFile opened(bytes);
  const TlsReading r = read_tls_directory(opened.image());
  EXPECT_EQ(r.notes, std::vector<std::string>{});
  EXPECT_FALSE(r.callbacks_span);
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, TlsLayouts, ::testing::Bool());

// Hostile TLS directories: a PE32 file with two callbacks, then one change.
using HostileTls = test::HostileCase<TlsReading>;
class HostileTlsDirectories : public ::testing::TestWithParam<HostileTls> {};

// Every case must keep the callbacks' span inside the file and never read more than
// kMaxTlsCallbacks entries.
TEST_P(HostileTlsDirectories, ReadsWhatTheFileHoldsAndSaysWhy) {
  const HostileTls& c = GetParam();
  Bytes bytes = laid_out(false);
  test::put_tls_directory(bytes, {0x401010, 0x401020});
  c.change(bytes);
  const OpenedFile opened(bytes);
  const TlsReading r = read_tls_directory(opened.image());
  EXPECT_EQ(r.callbacks.size(), c.entries);
  EXPECT_EQ(r.notes, c.notes);
  if (r.callbacks_span) {
    EXPECT_LE(r.callbacks_span->end(), bytes.size());
  }
  EXPECT_LE(r.callbacks.size(), kMaxTlsCallbacks);
  c.check(r);
}

void fill_callbacks(Bytes& b, std::size_t end) {
  // Writes the nonzero 0x401000 into every whole dword from the array's start up to `end`, so no
  // terminator lies before it.
  for (std::size_t at = kCallbacksAt; at + 4 <= end; at += 4) test::put32(b, at, 0x401000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTlsDirectories,
    ::testing::Values(
        HostileTls{"callbacks without a terminator in the file",
                   [](Bytes& b) { fill_callbacks(b, 0x1800); },  // .text's raw data ends there
                   864,
                   {"TLS callbacks at RVA 0x1680 have no terminator within the file's bytes; 864 "
                    "read"},
                   [](const TlsReading& r) {
                     EXPECT_FALSE(r.callbacks_terminated);
                     EXPECT_EQ(r.callbacks_span, (FileSpan{kCallbacksAt, 864 * 4}));
                   }},
        HostileTls{"callbacks without a terminator in the limit",
                   [](Bytes& b) {
                     // .text's raw data made 0x8000 bytes long, and all callbacks.
                     test::put32(b, test::kNtHeadersAt + test::kSectionTableOffset + 16, 0x8000);
                     // Offset 16 in the first section header is SizeOfRawData; with 0x8000 raw
                     // bytes the array could run to 0x8400, 7776 dwords, past the 4096-entry
                     // limit.
                     b.resize(0x8400);
                     fill_callbacks(b, b.size());
                   },
                   kMaxTlsCallbacks,
                   {"TLS callbacks at RVA 0x1680 have no terminator within 4096 entries; 4096 "
                    "read"}},
        HostileTls{"terminator right after the limit",
                   [](Bytes& b) {
                     test::put32(b, test::kNtHeadersAt + test::kSectionTableOffset + 16, 0x8000);
                     b.resize(0x8400);
                     // Exactly 4096 nonzero entries, with the dword after them left zero, count as
                     // terminated with no note.
                     fill_callbacks(b, kCallbacksAt + 4 * kMaxTlsCallbacks);
                   },
                   kMaxTlsCallbacks,
                   {},
                   [](const TlsReading& r) { EXPECT_TRUE(r.callbacks_terminated); }},
        HostileTls{"callbacks VA below ImageBase",
                   [](Bytes& b) { test::put32(b, kTlsAt + 12, 0x1680); },
                   0,
                   {"TLS AddressOfCallBacks 0x1680 lies below ImageBase 0x400000"},
                   [](const TlsReading& r) { EXPECT_FALSE(r.callbacks_span); }},
        HostileTls{"callbacks VA in no byte of the file",
                   [](Bytes& b) { test::put32(b, kTlsAt + 12, 0x409000); },
                   0,
                   {"TLS AddressOfCallBacks 0x409000 (RVA 0x9000) maps to no byte of the file"}},
        HostileTls{"callbacks VA 4 GiB past ImageBase",
                   [](Bytes& b) {
                     // In PE32+ the high dword of AddressOfCallBacks is 28 bytes in; setting it to
                     // 2 makes 0x240001680, which is 0x100001680 past ImageBase, more than 4 GiB.
                     b = laid_out(true);
                     test::put_tls_directory(b, {0x140001000});
                     test::put32(b, kTlsAt + 28, 0x2);  // AddressOfCallBacks' high half
                   },
                   0,
                   {"TLS AddressOfCallBacks 0x240001680 lies 4 GiB or more past ImageBase "
                    "0x140000000"}},
        HostileTls{"directory entry smaller than the directory",
                   [](Bytes& b) { test::put_directory(b, kTlsDirectory, test::kTlsRva, 8); },
                   2,
                   {"TLS directory entry of 8 bytes is smaller than the 24-byte directory"}},
        HostileTls{"directory in no byte of the file",
                   [](Bytes& b) { test::put_directory(b, kTlsDirectory, 0x9000, 24); },
                   0,
                   {"TLS directory at RVA 0x9000 lies in no byte of the file"}},
        HostileTls{"file ends inside the directory",
                   [](Bytes& b) { b.resize(kTlsAt + 10); },
                   0,
                   {"TLS directory at 0xA00: the file holds 10 of its 24 bytes"},
                   [](const TlsReading& r) { EXPECT_FALSE(r.span); }}));

// ---- The CLR header ----

TEST(ClrHeader, HeaderAndMetadataVersionWhereTheFilePutsThem) {
  // The 72-byte CLR header is the same in both layouts. Flags 0x0002000B are bits 0x1, 0x2, 0x8
  // and 0x20000, giving the four names below.
  for (const bool plus : {false, true}) {
    SCOPED_TRACE(plus);
    Bytes bytes = laid_out(plus);
    test::put_clr_header(bytes, 0x0002000B, "v4.0.30319");
    const OpenedFile opened(bytes);
    const ClrReading r = read_clr_header(opened.image());
    EXPECT_TRUE(r.present);
    EXPECT_EQ(r.notes, std::vector<std::string>{});
    ASSERT_TRUE(r.header);
    EXPECT_EQ(r.span, (FileSpan{kClrAt, 72}));
    EXPECT_EQ(r.header->cb, 72u);
    EXPECT_EQ(r.header->MajorRuntimeVersion, 2u);
    EXPECT_EQ(r.header->MinorRuntimeVersion, 5u);
    EXPECT_EQ(r.header->MetaData.VirtualAddress, test::kClrMetadataRva);
    EXPECT_EQ(r.header->MetaData.Size, 44u);
    EXPECT_EQ(r.header->Flags, 0x0002000Bu);
    EXPECT_EQ(r.header->EntryPointToken, 0x06000001u);
    EXPECT_EQ(r.header->Resources.VirtualAddress, 0x1900u);
    EXPECT_EQ(r.header->StrongNameSignature.Size, 0x80u);
    EXPECT_EQ(r.header->ManagedNativeHeader.Size, 0u);
    EXPECT_EQ(r.flag_names, (std::vector<std::string>{"ILONLY", "32BITREQUIRED", "STRONGNAMESIGNED",
                                                      "32BITPREFERRED"}));
    ASSERT_TRUE(r.metadata);
    EXPECT_EQ(r.metadata->signature, kMetadataSignature);
    EXPECT_EQ(r.metadata->major_version, 1u);
    EXPECT_EQ(r.metadata->minor_version, 1u);
    // Length 12 holds the 10 characters, their NUL and padding to a multiple of 4.
    EXPECT_EQ(r.metadata->length, 12u);
    EXPECT_EQ(r.metadata->version, "v4.0.30319");
    // The root's fixed part is 16 bytes; the version string follows it.
    EXPECT_EQ(r.metadata->span, (FileSpan{kRootAt, 16}));
    EXPECT_EQ(r.metadata->version_span, (FileSpan{kRootAt + 16, 12}));
  }
}

TEST(ComImageFlagNames, NamedBitsInOrderUnknownBitsInHex) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(com_image_flag_names(0), Names{});
  // Bits 0x4, 0x10 and 0x10000, named in ascending order.
  EXPECT_EQ(com_image_flag_names(0x00010014),
            (Names{"IL_LIBRARY", "NATIVE_ENTRYPOINT", "TRACKDEBUGDATA"}));
  // Named and unnamed bits share one list in bit order; unnamed ones come out in hex.
  EXPECT_EQ(com_image_flag_names(0x80000041), (Names{"ILONLY", "0x40", "0x80000000"}));
}

// Hostile CLR headers: a PE32 file with "v4.0.30319" (Length 12, metadata
// 44 bytes), then one change. `entries` is 1 when the version was read.
using HostileClr = test::HostileCase<ClrReading>;
class HostileClrHeaders : public ::testing::TestWithParam<HostileClr> {};

// A version read counts as 1 entry, and its span must end inside the file.
TEST_P(HostileClrHeaders, ReadsWhatTheFileHoldsAndSaysWhy) {
  const HostileClr& c = GetParam();
  Bytes bytes = laid_out(false);
  test::put_clr_header(bytes, 1, "v4.0.30319");
  c.change(bytes);
  const OpenedFile opened(bytes);
  const ClrReading r = read_clr_header(opened.image());
  EXPECT_EQ(r.metadata && r.metadata->version ? 1u : 0u, c.entries);
  EXPECT_EQ(r.notes, c.notes);
  if (r.metadata && r.metadata->version_span) {
    EXPECT_LE(r.metadata->version_span->end(), bytes.size());
  }
  c.check(r);
}

// Length follows the root's signature, two versions and reserved dword, 12 bytes in; the MetaData
// entry's Size is 12 bytes into the CLR header.
constexpr std::size_t kLength = kRootAt + 12;
constexpr std::size_t kMetaDataSize = kClrAt + 12;

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileClrHeaders,
    ::testing::Values(
        HostileClr{"wrong signature",
                   [](Bytes& b) { b[kRootAt] = 'C'; },
                   0,
                   {"CLR metadata signature 0x424A5343 is not BSJB (0x424A5342); its version not "
                    "read"},
                   [](const ClrReading& r) {
                     ASSERT_TRUE(r.metadata);
                     EXPECT_FALSE(r.metadata->version_span);
                   }},
        HostileClr{"Length past the metadata",
                   [](Bytes& b) { test::put32(b, kLength, 32); },
                   0,
                   {"CLR metadata version Length 32 runs past the metadata's 44 bytes; not read"}},
        HostileClr{"Length past the limit",
                   [](Bytes& b) {
                     // Metadata of 0x10000 bytes keeps its size from mattering, so only the
                     // 256-byte cap rejects 260.
                     test::put32(b, kMetaDataSize, 0x10000);
                     test::put32(b, kLength, 260);
                   },
                   0,
                   {"CLR metadata version Length 260 is more than the 256 bytes the format "
                    "allows; not read"}},
        HostileClr{"Length at the limit",
                   [](Bytes& b) {
                     // 256 is accepted; the string stops at its NUL, but the span covers all 256
                     // bytes.
                     test::put32(b, kMetaDataSize, 0x10000);
                     test::put32(b, kLength, 256);
                   },
                   1,
                   {},
                   [](const ClrReading& r) {
                     EXPECT_EQ(r.metadata->version, "v4.0.30319");
                     EXPECT_EQ(r.metadata->version_span, (FileSpan{kRootAt + 16, 256}));
                   }},
        HostileClr{"Length past the file",
                   [](Bytes& b) {
                     // The file keeps only 100 bytes after the root's fixed part, short of the 200
                     // that Length gives.
                     test::put32(b, kMetaDataSize, 0x10000);
                     test::put32(b, kLength, 200);
                     b.resize(kRootAt + 16 + 100);
                   },
                   0,
                   {"CLR metadata version Length 200 runs past the file's bytes; not read"}},
        HostileClr{"version without terminator",
                   [](Bytes& b) { test::put32(b, kLength, 8); },
                   1,
                   {"CLR metadata version has no terminator within its 8 bytes"},
                   [](const ClrReading& r) { EXPECT_EQ(r.metadata->version, "v4.0.303"); }},
        HostileClr{"metadata shorter than its root",
                   [](Bytes& b) { test::put32(b, kMetaDataSize, 15); },
                   0,
                   {"CLR metadata of 15 bytes is shorter than its root's 16 fixed bytes"}},
        HostileClr{"metadata in no byte of the file",
                   [](Bytes& b) { test::put32(b, kClrAt + 8, 0x9000); },
                   0,
                   {"CLR metadata at RVA 0x9000 lies in no byte of the file"}},
        HostileClr{"no metadata",
                   [](Bytes& b) { test::put32(b, kClrAt + 8, 0); },
                   0,
                   {"CLR header has no metadata"}},
        HostileClr{"cb not 72",
                   [](Bytes& b) { test::put32(b, kClrAt, 80); },
                   1,
                   {"CLR header's cb is 80, not 72"}},
        HostileClr{"directory entry smaller than the header",
                   [](Bytes& b) { test::put_directory(b, kClrDirectory, test::kClrHeaderRva, 8); },
                   1,
                   {"CLR directory entry of 8 bytes is smaller than the 72-byte header"}},
        HostileClr{"file ends inside the header",
                   [](Bytes& b) { b.resize(kClrAt + 71); },
                   0,
                   {"CLR header at 0xC00: the file holds 71 of its 72 bytes"},
                   [](const ClrReading& r) { EXPECT_FALSE(r.header); }},
        HostileClr{"file ends inside the metadata root",
                   [](Bytes& b) { b.resize(kRootAt + 15); },
                   0,
                   {"CLR metadata at 0xC80: the file ends inside its root's 16 fixed bytes"},
                   [](const ClrReading& r) { EXPECT_FALSE(r.metadata); }}));

}  // namespace
}  // namespace twinlens
