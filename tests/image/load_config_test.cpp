// The load config reader on files built in memory: each field where winnt.h
// puts it in both layouts, how far a load config's Size lets it be read, and
// each way a hostile file can lie.
#include "pe/image/load_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opened_file.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::laid_out;
using test::OpenedFile;

// File offset of the load config in the laid-out builder file: its RVA less kTextRvaToOffset.
// Every expected span below is measured from it.
constexpr std::size_t kLoadConfigAt = test::kLoadConfigRva - test::kTextRvaToOffset;  // 0x800

// The value put_load_config leaves in the `width` bytes at offset `at`.
std::uint64_t pattern(std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  // Counts i down from width-1, so the byte at the highest offset ends up most significant, as a
  // little-endian read would place it. Each byte holds its offset plus one, so pattern(8, 2) is
  // 0x0A09 and pattern(4, 4) is 0x08070605.
  for (std::size_t i = width; i-- > 0;) value = value << 8 | ((at + i + 1) & 0xFF);
  return value;
}

// A PE32 load config of 192 bytes is the most this reader takes for that layout. It must give all
// 52 fields, no notes and a span of exactly 192 bytes.
TEST(LoadConfig, Pe32FieldsWhereWinntPutsThem) {
  Bytes bytes = laid_out(false);
  test::put_load_config(bytes, 192);
  const OpenedFile opened(bytes);
  const LoadConfigReading r = read_load_config(opened.image());
  EXPECT_TRUE(r.present);
  EXPECT_FALSE(r.pe32_plus);
  EXPECT_EQ(r.notes, std::vector<std::string>{});
  EXPECT_EQ(r.fields_read, 52u);
  EXPECT_EQ(r.span, (FileSpan{kLoadConfigAt, 192}));
  // The time stamp's span is reported apart from the fields, 4 bytes past Size.
  EXPECT_EQ(r.time_date_stamp, (FileSpan{kLoadConfigAt + 4, 4}));
  const ImageLoadConfigDirectory32& f = r.fields32;
  EXPECT_EQ(f.Size, 192u);
  EXPECT_EQ(f.TimeDateStamp, pattern(4, 4));
  EXPECT_EQ(f.MajorVersion, pattern(8, 2));
  EXPECT_EQ(f.MinorVersion, pattern(10, 2));
  EXPECT_EQ(f.GlobalFlagsClear, pattern(12, 4));
  EXPECT_EQ(f.GlobalFlagsSet, pattern(16, 4));
  // Each of the first 192 pattern bytes differs, so a field matching its pattern proves it was
  // read from its own offset and width.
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
  // The stride is the top four bits of GuardFlags: 0x5C5B5A59 >> 28 is 5.
  EXPECT_EQ(guard_function_table_stride(f.GuardFlags), 5u);
}

// In PE32+ the pointer-sized fields widen to 8 bytes, so the same 52 fields need 320 bytes and sit
// at other offsets.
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
  // ProcessAffinityMask comes before ProcessHeapFlags here, the reverse of PE32 (heap flags at 44,
  // mask at 48), so the two layouts cannot share one order of fields.
  EXPECT_EQ(f.ProcessAffinityMask, pattern(64, 8));
  EXPECT_EQ(f.ProcessHeapFlags, pattern(72, 4));
  EXPECT_EQ(f.SecurityCookie, pattern(88, 8));
  EXPECT_EQ(f.SEHandlerTable, pattern(96, 8));
  EXPECT_EQ(f.SEHandlerCount, pattern(104, 8));
  EXPECT_EQ(f.GuardCFCheckFunctionPointer, pattern(112, 8));
  EXPECT_EQ(f.GuardCFDispatchFunctionPointer, pattern(120, 8));
  EXPECT_EQ(f.GuardCFFunctionTable, pattern(128, 8));
  EXPECT_EQ(f.GuardCFFunctionCount, pattern(136, 8));
  // GuardFlags stays 4 bytes wide in both layouts.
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
  // True for the PE32+ layout, false for PE32.
  bool plus;
  // The Size put_load_config writes, which each case ends right after some field.
  std::uint32_t size;
  // How many fields a Size that large must yield.
  std::size_t fields_read;
};

class LoadConfigSizes : public ::testing::TestWithParam<SizeCase> {};

// Fields past Size must stay zero even though the 0xEE bytes behind them are in the file.
TEST_P(LoadConfigSizes, ReadsWhatSizeCoversAndNoMore) {
  const SizeCase& c = GetParam();
  Bytes bytes = laid_out(c.plus);
  test::put_load_config(bytes, c.size);
  // The bytes behind the structure would be read as fields if Size were
  // not heeded.
  for (std::size_t i = c.size; i < 320; ++i) bytes[kLoadConfigAt + i] = 0xEE;
  const OpenedFile opened(bytes);
  const LoadConfigReading r = read_load_config(opened.image());
  EXPECT_EQ(r.notes, std::vector<std::string>{});
  EXPECT_EQ(r.fields_read, c.fields_read);
  EXPECT_EQ(r.span, (FileSpan{kLoadConfigAt, c.size}));
  // Picks each checked field from the layout in use; an unread field is expected to be zero.
  const std::uint64_t cookie = c.plus ? r.fields64.SecurityCookie : r.fields32.SecurityCookie;
  const std::uint64_t seh_count = c.plus ? r.fields64.SEHandlerCount : r.fields32.SEHandlerCount;
  const std::uint32_t guard = c.plus ? r.fields64.GuardFlags : r.fields32.GuardFlags;
  const std::uint64_t eh_count =
      c.plus ? r.fields64.GuardEHContinuationCount : r.fields32.GuardEHContinuationCount;
  // SecurityCookie lies inside even the smallest case (PE32 bytes 60..63 of 64, PE32+ 88..95 of
  // 112), so every case reads it.
  EXPECT_EQ(cookie, pattern(c.plus ? 88 : 60, c.plus ? 8 : 4));
  // SEHandlerCount is the 20th field: PE32 Size 64 gives 18 fields and stops before it, while Size
  // 72 covers it.
  EXPECT_EQ(seh_count, c.fields_read >= 20 ? pattern(c.plus ? 104 : 68, c.plus ? 8 : 4) : 0);
  // GuardFlags is the 25th field. While it is unread there are no flag names either.
  EXPECT_EQ(guard, c.fields_read >= 25 ? pattern(c.plus ? 144 : 88, 4) : 0);
  EXPECT_EQ(r.guard_flag_names.empty(), c.fields_read < 25);
  // GuardEHContinuationCount is the 47th field, covered from Size 172 in PE32 and 280 in PE32+.
  EXPECT_EQ(eh_count, c.fields_read >= 47 ? pattern(c.plus ? 272 : 168, c.plus ? 8 : 4) : 0);
}

// Each Size ends where a field ends. For example, 92 is GuardFlags at 88 plus 4, 148 is 144 plus
// 4, and 320 is the whole PE32+ structure.
INSTANTIATE_TEST_SUITE_P(History, LoadConfigSizes,
                         ::testing::Values(SizeCase{false, 64, 18}, SizeCase{false, 72, 20},
                                           SizeCase{false, 92, 25}, SizeCase{false, 120, 33},
                                           SizeCase{false, 160, 44}, SizeCase{false, 172, 47},
                                           SizeCase{true, 112, 20}, SizeCase{true, 148, 25},
                                           SizeCase{true, 256, 44}, SizeCase{true, 280, 47},
                                           SizeCase{true, 320, 52}));

// Names come from the lowest bit to the highest. A bit without a name is shown in hex, and the top
// four bits, the stride, never give names.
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
  EXPECT_EQ(guard_flag_names(0x03E00000),
            (Names{"0x200000", "EH_CONTINUATION_TABLE_PRESENT", "XFG_ENABLED", "CASTGUARD_PRESENT",
                   "MEMCPY_PRESENT"}));
  // The stride bits are dropped, leaving only bit 0, which has no name and so appears as hex.
  EXPECT_EQ(guard_flag_names(0xF0000001), (Names{"0x1"}));
  // Only the top nibble counts: 0x10013500 gives 1 whatever bits lie below it.
  EXPECT_EQ(guard_function_table_stride(0x10013500), 1u);
  EXPECT_EQ(guard_function_table_stride(0xF0000000), 15u);
}

// Hostile load configs: a PE32 file with a 192-byte one, then one change.
using HostileLoadConfig = test::HostileCase<LoadConfigReading>;
class HostileLoadConfigs : public ::testing::TestWithParam<HostileLoadConfig> {};

// Every case checks the number of fields read and the notes word for word. When anything was read,
// the span must also end within the file's bytes.
TEST_P(HostileLoadConfigs, ReadsWhatTheFileHoldsAndSaysWhy) {
  const HostileLoadConfig& c = GetParam();
  Bytes bytes = laid_out(false);
  test::put_load_config(bytes, 192);
  // The change runs after put_load_config, so it overwrites the valid Size or directory entry, or
  // cuts the file short.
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

// Rewrites only the load config's data-directory entry, leaving Size inside the structure as
// put_load_config wrote it.
void load_config_entry(Bytes& b, std::uint32_t rva, std::uint32_t size) {
  test::put_directory(b, kLoadConfigDirectory, rva, size);
}

// Taken together, the cases show the read is bounded by the smaller of Size and the directory
// entry, by the structure's 192 bytes and by the file's end. Only whole fields count, and a
// disagreement is noted.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileLoadConfigs,
    ::testing::Values(
        HostileLoadConfig{"Size larger than the directory entry",
                          [](Bytes& b) { load_config_entry(b, test::kLoadConfigRva, 92); },
                          25,
                          {"load config's Size is 192 bytes; its directory entry says 92"},
                          [](const LoadConfigReading& r) {
                            // The entry's 92 bytes win over Size's 192. A read of 92 bytes ends
                            // after GuardFlags, the 25th field.
                            EXPECT_EQ(r.span.size, 92u);
                            // CodeIntegrityFlags lies past the 92 bytes, so it stays zero.
                            EXPECT_EQ(r.fields32.CodeIntegrityFlags, 0u);
                          }},
        HostileLoadConfig{"directory entry larger than Size",
                          [](Bytes& b) { test::put32(b, kLoadConfigAt, 72); },
                          20,
                          {"load config's Size is 72 bytes; its directory entry says 192"},
                          [](const LoadConfigReading& r) {
                            // 72 bytes end after SEHandlerCount. GuardCFCheckFunctionPointer
                            // starts at 72 and so stays zero.
                            EXPECT_EQ(r.fields32.GuardCFCheckFunctionPointer, 0u);
                          }},
        HostileLoadConfig{"Size inside a field",
                          [](Bytes& b) { test::put_load_config(b, 90); },
                          24,
                          {"load config's Size of 90 bytes ends inside GuardFlags; the fields "
                           "before it read"},
                          [](const LoadConfigReading& r) {
                            // GuardFlags spans bytes 88 to 92, so a Size of 90 stops inside it: 24
                            // fields are read and there are no flag names.
                            EXPECT_TRUE(r.guard_flag_names.empty());
                            // The span still keeps all 90 bytes, not just the 88 that the whole
                            // fields use.
                            EXPECT_EQ(r.span.size, 90u);
                          }},
        HostileLoadConfig{"Size 0",
                          [](Bytes& b) { test::put32(b, kLoadConfigAt, 0); },
                          1,
                          {"load config's Size is 0 bytes; its directory entry says 192"},
                          [](const LoadConfigReading& r) {
                            // Size itself is still read, so the span is its 4 bytes and one field
                            // counts as read.
                            EXPECT_EQ(r.span, (FileSpan{kLoadConfigAt, 4}));
                            // TimeDateStamp lies past those 4 bytes, so its span is absent.
                            EXPECT_FALSE(r.time_date_stamp);
                          }},
        HostileLoadConfig{"Size 4 GiB",
                          [](Bytes& b) {
                            // Size and entry agree at 0xFFFFFFFF, so there is no note, and the
                            // read stops at the structure's 192 bytes of fields.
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
                            // Only whole fields within the 50 bytes count. The 13th,
                            // ProcessHeapFlags, ends at 48, and ProcessAffinityMask would need
                            // bytes up to 52.
                            EXPECT_EQ(r.span, (FileSpan{kLoadConfigAt, 50}));
                          }},
        HostileLoadConfig{"file ends inside Size",
                          [](Bytes& b) { b.resize(kLoadConfigAt + 3); },
                          0,
                          {"load config at 0x800: the file ends before its Size"}}));

}  // namespace
}  // namespace twinlens
