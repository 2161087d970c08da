// The reading step on its own: where it stops, what it keeps, what it asks
// the file for, under the window's rules and the command line's.
#include "pe/header_reading.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/memory_file.h"
#include "support/pe_builder.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::kNtHeadersAt;

using test::MemoryFile;

// The default rules, used by the window: reading stops without an import directory and always uses
// the PE32 layout, as the cases below show.
const ReadingRules kWindow;
// The command line's rules: reading goes on without an import directory, and PE32+ files are read
// in their own layout.
const ReadingRules kCommand{false, true};

// One way to damage a valid PE32 file, the stop it must cause, and the read sizes the reader must
// ask for on the way.
struct StopCase {
  const char* name;
  std::function<void(Bytes&)> change;
  ReadStop stop;
  std::vector<std::size_t> asked;  // bytes asked for, read by read
};

// Lets gtest name a failing case by its name instead of printing its bytes.
void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

class ReadingStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(ReadingStops, StopAtTheFirstFailedTestAfterAtMostThreeReads) {
  const StopCase& c = GetParam();
  Bytes bytes = test::make_pe32();
  c.change(bytes);
  MemoryFile file(bytes);
  const HeaderReading reading = read_headers(file, kWindow);
  EXPECT_EQ(reading.stop, c.stop);
  EXPECT_EQ(file.asked, c.asked);
  // e_magic is filled once 64 bytes came back, and it must hold the file's first two bytes,
  // little-endian.
  if (reading.got_past(ReadStop::ShorterThanDosHeader)) {
    EXPECT_EQ(reading.dos_header.e_magic, static_cast<std::int16_t>(bytes[0] | bytes[1] << 8));
  }
  // Once reading has passed the import test, section_count must equal NumberOfSections in the
  // file.
  if (reading.got_past(ReadStop::NoImportDirectory)) {
    EXPECT_EQ(reading.section_count, bytes[kNtHeadersAt + test::kNumberOfSectionsOffset]);
  }
  // Sections are kept only from a complete reading; any earlier stop leaves the list empty.
  if (reading.stop != ReadStop::Complete) {
    EXPECT_TRUE(reading.sections.empty());
  }
}

// Reads are 64 bytes for the DOS header, 248 for the PE32 NT headers, and 40 per section header,
// which makes 80 for the builder's two sections.
INSTANTIATE_TEST_SUITE_P(
    WindowRules, ReadingStops,
    ::testing::Values(
        StopCase{"complete", [](Bytes&) {}, ReadStop::Complete, {64, 248, 80}},
        StopCase{"63 bytes", [](Bytes& b) { b.resize(63); }, ReadStop::ShorterThanDosHeader, {64}},
        StopCase{"no MZ", [](Bytes& b) { b[1] = 'z'; }, ReadStop::NoMzSignature, {64}},
        StopCase{"NT headers cut short",
                 [](Bytes& b) { b.resize(kNtHeadersAt + 247); },
                 ReadStop::NtHeadersCutShort,
                 {64, 248}},
        StopCase{"PE and two nonzero bytes",
                 [](Bytes& b) { b[kNtHeadersAt + 3] = 1; },
                 ReadStop::NoPeSignature,
                 {64, 248}},
        StopCase{"no imports",
                 [](Bytes& b) { test::put32(b, kNtHeadersAt + test::kImportSizeOffset, 0); },
                 ReadStop::NoImportDirectory,
                 {64, 248}},
        StopCase{"sections cut short",
                 [](Bytes& b) { b.pop_back(); },
                 ReadStop::SectionHeadersCutShort,
                 {64, 248, 80}},
        StopCase{"no sections",
                 [](Bytes& b) {
                   // With no sections the file ends at the section table, so the third read is
                   // skipped, yet the reading still counts as complete.
                   test::put16(b, kNtHeadersAt + test::kNumberOfSectionsOffset, 0);
                   b.resize(kNtHeadersAt + test::kSectionTableOffset);
                 },
                 ReadStop::Complete,
                 {64, 248}}),
    [](const ::testing::TestParamInfo<StopCase>& param_info) {
      std::string name = param_info.param.name;
      // gtest test names allow no spaces, so each space becomes an underscore.
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST(HeaderReading, ShortReadsSayHowManyBytesCameBack) {
  Bytes bytes = test::make_pe32();
  // Only 100 of the 248 NT-header bytes exist, and the stop keeps both that count and the offset
  // it read from.
  bytes.resize(kNtHeadersAt + 100);
  MemoryFile file(bytes);
  const HeaderReading reading = read_headers(file);
  EXPECT_EQ(reading.stop, ReadStop::NtHeadersCutShort);
  EXPECT_EQ(reading.short_read_bytes, 100u);
  EXPECT_EQ(reading.nt_headers_offset, static_cast<std::int64_t>(kNtHeadersAt));
}

TEST(HeaderReading, NegativeLfanewReadsTheNtHeadersRightBehindTheDosHeader) {
  // The NT headers moved up to offset 64.
  Bytes bytes = test::make_pe32();
  // Removes the gap between the DOS header and the NT headers, so the NT headers now start at 64.
  bytes.erase(bytes.begin() + 64, bytes.begin() + kNtHeadersAt);
  // As a signed e_lfanew this is negative, so the reader takes offset 64 and puts the section
  // headers at 64 + 248.
  test::put32(bytes, test::kLfanewOffset, 0xFFFFFF00u);
  MemoryFile file(bytes);
  const HeaderReading reading = read_headers(file);
  EXPECT_EQ(reading.stop, ReadStop::Complete);
  EXPECT_EQ(reading.nt_headers_offset, 64);
  EXPECT_EQ(reading.section_headers_offset, 64 + 248);
  ASSERT_EQ(reading.sections.size(), 2u);
  EXPECT_EQ(reading.sections[1].VirtualAddress, 0x3000);
}

TEST(HeaderReading, TheCommandReadsFilesWithoutImportsInFull) {
  Bytes bytes = test::make_pe32();
  // The import size is 0, which would stop the window at NoImportDirectory.
  test::put32(bytes, kNtHeadersAt + test::kImportSizeOffset, 0);
  MemoryFile file(bytes);
  const HeaderReading reading = read_headers(file, kCommand);
  EXPECT_EQ(reading.stop, ReadStop::Complete);
  EXPECT_FALSE(reading.has_import_directory);
  EXPECT_EQ(reading.sections.size(), 2u);
}

TEST(HeaderReading, PePlusFilesAreReadInTheirLayoutOnlyWhenAskedFor) {
  const Bytes bytes = test::make_pe32_plus();

  MemoryFile command_file(bytes);
  const HeaderReading command = read_headers(command_file, kCommand);
  EXPECT_EQ(command.stop, ReadStop::Complete);
  // PE32+ NT headers are 264 bytes, 16 more than PE32, so the section headers start 264 bytes in.
  EXPECT_EQ(command_file.asked, (std::vector<std::size_t>{64, 264, 80}));
  ASSERT_TRUE(command.nt_headers64.has_value());
  EXPECT_EQ(command.nt_headers_size(), 264u);
  const ImageOptionalHeader64& optional = command.nt_headers64->OptionalHeader;
  EXPECT_EQ(optional.ImageBase, 0x140000000);
  EXPECT_EQ(optional.SizeOfStackReserve, 0x200100000);
  EXPECT_EQ(optional.DataDirectory[kImportDirectory].VirtualAddress, 0x2000);
  EXPECT_EQ(command.section_headers_offset, static_cast<std::int64_t>(kNtHeadersAt + 264));
  ASSERT_EQ(command.sections.size(), 2u);
  EXPECT_EQ(command.sections[0].VirtualSize, 0x1234);

  // The window takes the same bytes in the PE32 layout, whatever Magic says.
  MemoryFile window_file(bytes);
  const HeaderReading window = read_headers(window_file, kWindow);
  EXPECT_FALSE(window.nt_headers64.has_value());
  EXPECT_EQ(window_file.asked, (std::vector<std::size_t>{64, 248, 80}));
  // The 64-bit ImageBase's halves land in BaseOfData and ImageBase.
  EXPECT_EQ(window.nt_headers.OptionalHeader.BaseOfData, 0x40000000);
  EXPECT_EQ(window.nt_headers.OptionalHeader.ImageBase, 1);
  // The window looks for the section headers 248 bytes in, which lies inside the PE32+ optional
  // header.
  EXPECT_EQ(window.section_headers_offset, static_cast<std::int64_t>(kNtHeadersAt + 248));
}

TEST(HeaderReading, PePlusHeadersCutShortAfterThePe32Length) {
  Bytes bytes = test::make_pe32_plus();
  // 250 bytes are enough for the PE32 length of 248 but short of the 264 that the PE32+ layout
  // needs.
  bytes.resize(kNtHeadersAt + 250);
  MemoryFile file(bytes);
  const HeaderReading reading = read_headers(file, kCommand);
  EXPECT_EQ(reading.stop, ReadStop::NtHeadersCutShort);
  EXPECT_EQ(reading.short_read_bytes, 250u);
}

// Folder mode leaves a pair out on this answer alone: every field counts.
TEST(HeaderReading, SameHeadersOnlyWhenEveryFieldOfEveryRecordIsTheSame) {
  const auto reading = [](const Bytes& bytes) {
    MemoryFile file(bytes);
    // Uses the command's rules, so PE32+ files and files without imports both read in full.
    return read_headers(file, kCommand);
  };
  const Bytes base = test::make_pe32();
  const HeaderReading one = reading(base);
  EXPECT_TRUE(same_headers(one, reading(base)));

  struct Change {
    const char* name;
    std::function<void(Bytes&)> change;
  };
  // The changes reach the first and last fields of each record: the DOS header up to e_res2's last
  // word at offset 58, the last of the 16 directories, and the last section header.
  const Change changes[] = {
      {"a DOS header word", [](Bytes& b) { test::put16(b, 2, 0x91); }},
      {"the last e_res2 word", [](Bytes& b) { test::put16(b, 58, 1); }},
      {"the time stamp",
       [](Bytes& b) { test::put32(b, kNtHeadersAt + test::kTimeDateStampOffset, 1); }},
      {"the last directory's size",
       [](Bytes& b) {
         test::put32(
             b, kNtHeadersAt + test::kDataDirectoryOffset + 15 * test::kDataDirectoryEntrySize + 4,
             1);
       }},
      {"a section's characteristics", [](Bytes& b) { b[b.size() - 1] = 0x80; }},
  };
  for (const Change& c : changes) {
    Bytes changed = base;
    c.change(changed);
    EXPECT_FALSE(same_headers(one, reading(changed))) << c.name;
  }
  test::PeSpec one_section;
  one_section.sections.resize(1);
  // A different section count and the PE32+ layout also make the headers differ.
  EXPECT_FALSE(same_headers(one, reading(test::make_pe32(one_section))));
  EXPECT_FALSE(same_headers(one, reading(test::make_pe32_plus())));
  Bytes cut = base;
  cut.pop_back();
  // Two identical readings that stopped early never count as the same headers.
  EXPECT_FALSE(same_headers(reading(cut), reading(cut))) << "only complete readings";
}

TEST(HeaderReading, AFileThatCannotBeOpenedSaysSo) {
  // A failed open comes back as a stop value, so the test can compare it.
  EXPECT_EQ(read_headers_of_file("/nonexistent/twinlens/file.exe").stop, ReadStop::CannotOpen);
}

}  // namespace
}  // namespace twinlens
