/*
 * Tests load_file_into_slot, which opens a file, reads its headers, stores them in the slot, and
 * fills that slot's columns of the four header tables and its own section table, or shows an error
 * message. The fixture sends every open through LoggingReader, so tests can count opens, closes
 * and read sizes. It also snapshots table cells to see what a load changed. The parametrised
 * failure cases set out, step by step, which parts of the slot and tables a failed load has
 * already overwritten and which still hold the previous file.
 */
#include "app/load_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "pe/file_slot.h"
#include "support/pe_builder.h"
#include "support/program_state.h"
#include "support/temp_dir.h"
#include "tables/grid/table_layout.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::make_pe32;
using test::PeSpec;
using test::put16;
using test::put32;

// Opens files for real, and remembers what the loader did with them.
struct ReadLog {
  // Counts build up over every load in a test until the log is reset, as LoadFailure does after
  // its first load.
  int opened = 0;
  int closed = 0;
  std::vector<std::size_t> reads;  // bytes asked for, per read
};

// Wraps the reader handed to the loader. Its destructor counts the close, so a reader that is
// never destroyed shows up as opened greater than closed.
class LoggingReader : public FileReader {
 public:
  LoggingReader(std::unique_ptr<FileReader> inner, ReadLog& log)
      : inner_(std::move(inner)), log_(log) {}
  ~LoggingReader() override { ++log_.closed; }
  std::size_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    // Logs the size asked for, not the size that came back.
    log_.reads.push_back(count);
    return inner_->read_at(offset, buffer, count);
  }

 private:
  std::unique_ptr<FileReader> inner_;
  ReadLog& log_;
};

class LoadFile : public test::ProgramState {
 protected:
  void SetUp() override {
    ProgramState::SetUp();
    insert_field_name_rows(tables);
    services().open_file =
        [this](const std::filesystem::path& path) -> std::unique_ptr<FileReader> {
      auto inner = open_file_for_reading(path);
      if (!inner) return nullptr;
      ++log.opened;
      return std::make_unique<LoggingReader>(std::move(inner), log);
    };
  }

  // Loads `bytes` as a file into `slot`.
  void load(const Bytes& bytes, int slot = 1, const char* name = "file.exe") {
    load_file_into_slot(dir.write(name, bytes), slot);
  }

  // Every cell of the tables, to tell what a load changed.
  std::vector<std::string> snapshot(TableId table) {
    // Row by row, then column by column, so two snapshots are equal only when every cell matches
    // in place.
    std::vector<std::string> cells;
    for (int row = 0; row < tables.row_count(table); ++row) {
      for (std::size_t column = 0; column < table_columns(table).size(); ++column) {
        cells.push_back(tables.get_cell_text(table, row, static_cast<int>(column)));
      }
    }
    return cells;
  }
  std::vector<std::string> header_snapshot() {
    // Joins the four header tables' snapshots in a fixed order.
    std::vector<std::string> all;
    for (TableId table :
         {TableId::Dos, TableId::FileHeader, TableId::OptionalHeader, TableId::Directory}) {
      auto cells = snapshot(table);
      all.insert(all.end(), cells.begin(), cells.end());
    }
    return all;
  }

  test::TempDir dir;
  ReadLog log;
};

// The two error messages the loader can show, each as text and caption.
const test::ShownMessage kNotPe32{"不是32位的PE文件", "错误"};
const test::ShownMessage kCannotOpen{"打开文件失败", "错误"};

TEST_F(LoadFile, ValidFileFillsItsColumnsAndSectionTable) {
  load(make_pe32());
  // A valid PE32 with the builder's default values must raise no message.
  EXPECT_TRUE(messages.empty());

  struct Cell {
    TableId table;
    int row, column;
    const char* text;
  };
  // DOS rows 14 and 17 hold reserved arrays of 4 and 10 words, so 16 and 40 digits; one-byte
  // fields such as OptionalHeader rows 1 and 2 get two digits.
  const Cell cells[] = {
      {TableId::Dos, 0, 1, "5A4D"},
      {TableId::Dos, 1, 1, "0090"},
      {TableId::Dos, 6, 1, "FFFF"},
      {TableId::Dos, 14, 1, "0000000000000000"},
      {TableId::Dos, 17, 1, "0000000000000000000000000000000000000000"},
      {TableId::Dos, 18, 1, "00000080"},
      {TableId::FileHeader, 0, 1, "014C"},
      {TableId::FileHeader, 1, 1, "0002"},
      {TableId::FileHeader, 2, 1, "5F3759DF"},
      {TableId::FileHeader, 5, 1, "00E0"},
      {TableId::OptionalHeader, 0, 1, "010B"},
      {TableId::OptionalHeader, 1, 1, "0E"},
      {TableId::OptionalHeader, 2, 1, "1D"},
      {TableId::OptionalHeader, 9, 1, "00400000"},
      {TableId::OptionalHeader, 23, 1, "8140"},
      {TableId::OptionalHeader, 29, 1, "00000010"},
      {TableId::Directory, 0, 1, "00000000"},
      {TableId::Directory, 1, 1, "00002000"},
      {TableId::Directory, 1, 2, "00000028"},
      {TableId::Directory, 15, 2, "00000000"},
  };
  for (const Cell& c : cells) {
    EXPECT_EQ(tables.get_cell_text(c.table, c.row, c.column), c.text)
        << "table " << static_cast<int>(c.table) << " row " << c.row << " column " << c.column;
  }
  // Slot 2's columns stay empty.
  EXPECT_EQ(tables.get_cell_text(TableId::Dos, 0, 2), "");
  EXPECT_EQ(tables.get_cell_text(TableId::Directory, 1, 3), "");

  ASSERT_EQ(tables.row_count(TableId::Sections1), 2);
  // A section row shows the name, then five fields as eight hex digits each.
  const std::vector<std::string> text_row = {".text",    "00001000", "00001234",
                                             "00000400", "00001400", "60000020"};
  for (std::size_t column = 0; column < text_row.size(); ++column) {
    EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 0, static_cast<int>(column)),
              text_row[column]);
  }
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 1, 0), ".data");
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 1, 5), "C0000040");
  EXPECT_EQ(tables.row_count(TableId::Sections2), 0);
  // Redraw must be on again once the load has finished.
  EXPECT_FALSE(tables.redraw_suspended(TableId::Sections1));
  EXPECT_FALSE(tables.redraw_suspended(TableId::Dos));

  // Three reads of exactly the header sizes, and the file closed.
  EXPECT_EQ(log.reads, (std::vector<std::size_t>{64, 248, 80}));
  EXPECT_EQ(log.closed, log.opened);
}

TEST_F(LoadFile, EachSlotWritesOnlyItsOwnColumnsAndSectionTable) {
  load(make_pe32(), 1, "one.exe");
  PeSpec other;
  other.time_date_stamp = 0x12345678;
  other.sections = {{".rsrc"}};
  load(make_pe32(other), 2, "two.exe");

  // Slot 2 writes column 2 of the header tables and columns 3 and 4 of the directory table, and it
  // fills Sections2 only.
  EXPECT_EQ(tables.get_cell_text(TableId::FileHeader, 2, 1), "5F3759DF");
  EXPECT_EQ(tables.get_cell_text(TableId::FileHeader, 2, 2), "12345678");
  EXPECT_EQ(tables.get_cell_text(TableId::Directory, 1, 3), "00002000");
  EXPECT_EQ(tables.get_cell_text(TableId::Directory, 1, 4), "00000028");
  EXPECT_EQ(tables.row_count(TableId::Sections1), 2);
  ASSERT_EQ(tables.row_count(TableId::Sections2), 1);
  EXPECT_EQ(tables.get_cell_text(TableId::Sections2, 0, 0), ".rsrc");
}

TEST_F(LoadFile, SameFileInBothSlotsShowsTheSameTextsInEveryRow) {
  const auto path = dir.write("same.exe", make_pe32());
  load_file_into_slot(path, 1);
  load_file_into_slot(path, 2);
  for (TableId table : {TableId::Dos, TableId::FileHeader, TableId::OptionalHeader}) {
    for (int row = 0; row < tables.row_count(table); ++row) {
      EXPECT_NE(tables.get_cell_text(table, row, 1), "");
      EXPECT_EQ(tables.get_cell_text(table, row, 1), tables.get_cell_text(table, row, 2));
    }
  }
  EXPECT_EQ(snapshot(TableId::Sections1), snapshot(TableId::Sections2));
  // Each load opens the same path again and closes it afterwards.
  EXPECT_EQ(log.opened, 2);
  EXPECT_EQ(log.closed, 2);
}

TEST_F(LoadFile, SecondLoadIntoASlotReplacesItsSectionRows) {
  load(make_pe32());
  PeSpec spec;
  spec.sections = {{".one"}, {".two"}, {".three"}};
  load(make_pe32(spec));
  // A reload replaces the old section rows: two rows become three, not five.
  ASSERT_EQ(tables.row_count(TableId::Sections1), 3);
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 2, 0), ".three");
  EXPECT_EQ(file_slot(1).sections.size(), 3u);
}

// What a failing load leaves behind, step by step.
enum class After { Unchanged, New };

// Each After says whether that part still holds the previous file's values or already the damaged
// file's.
struct FailureCase {
  const char* what;
  std::function<void(Bytes&)> damage;  // turns a valid file into the case
  After dos_header;
  After nt_headers;
  After header_tables;
  bool zero_sections;  // the section list holds NumberOfSections zero records
};

// Lets gtest name a failing case by its description.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.what;
}

class LoadFailure : public LoadFile, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoadFailure, LeavesExactlyWhatTheFailedStepHadStored) {
  const FailureCase& c = GetParam();
  // A previous file, different in every header the case could touch.
  PeSpec previous_spec;
  // An e_lfanew of 0x40, against the builder's default of 0x80, makes a new DOS header visible
  // through that one field; the time stamp does the same for the NT headers.
  previous_spec.e_lfanew = 0x40;
  previous_spec.time_date_stamp = 0x11111111;
  previous_spec.sections = {{".old", 1, 2, 3, 4, 5}};
  load(make_pe32(previous_spec), 1, "previous.exe");
  ASSERT_TRUE(messages.empty());
  const FileSlot previous = file_slot(1);
  const auto previous_headers = header_snapshot();
  const auto previous_sections = snapshot(TableId::Sections1);
  // Reset so that the read, open and close counts cover only the damaged load.
  log = {};

  Bytes bytes = make_pe32();
  c.damage(bytes);
  load(bytes, 1, "damaged.exe");

  // Every failure after a successful open shows the same message.
  EXPECT_EQ(messages, std::vector<test::ShownMessage>{kNotPe32});
  const FileSlot& slot = file_slot(1);
  EXPECT_EQ(slot.dos_header.e_lfanew == previous.dos_header.e_lfanew,
            c.dos_header == After::Unchanged);
  EXPECT_EQ(
      slot.nt_headers.FileHeader.TimeDateStamp == previous.nt_headers.FileHeader.TimeDateStamp,
      c.nt_headers == After::Unchanged);
  EXPECT_EQ(header_snapshot() == previous_headers, c.header_tables == After::Unchanged);
  if (c.header_tables == After::New) {
    // New tables hold the damaged file's time stamp, the builder's default.
    EXPECT_EQ(tables.get_cell_text(TableId::FileHeader, 2, 1), "5F3759DF");
  }
  if (c.zero_sections) {
    // The failed section read still leaves NumberOfSections records in the slot, two of them
    // zeroed.
    ASSERT_EQ(slot.sections.size(), 2u);
    EXPECT_EQ(slot.sections[0].Name, (std::array<std::uint8_t, 8>{}));
    EXPECT_EQ(slot.sections[1].VirtualAddress, 0);
  } else {
    // Otherwise the previous file's one section is kept.
    ASSERT_EQ(slot.sections.size(), 1u);
    EXPECT_EQ(slot.sections[0].VirtualAddress, 2);
  }
  // The section table never changes on a failure.
  EXPECT_EQ(snapshot(TableId::Sections1), previous_sections);
  EXPECT_EQ(log.closed, log.opened);
  // At most three reads: DOS header, NT headers and section headers.
  EXPECT_LE(log.reads.size(), 3u);
}

using test::kNtHeadersAt;

// Steps in order: DOS header read, MZ test, NT headers read, PE test, header tables filled, import
// test, section read. Each case fails at one step, and everything stored before that step is new.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, LoadFailure,
    ::testing::Values(
        FailureCase{"fewer than 64 bytes", [](Bytes& b) { b.resize(63); }, After::Unchanged,
                    After::Unchanged, After::Unchanged, false},
        FailureCase{"no MZ", [](Bytes& b) { b[1] = 'X'; }, After::New, After::Unchanged,
                    After::Unchanged, false},
        FailureCase{"lowercase mz", [](Bytes& b) { put16(b, 0, 0x7A6D); }, After::New,
                    After::Unchanged, After::Unchanged, false},
        FailureCase{"fewer than 248 bytes at e_lfanew",
                    [](Bytes& b) { b.resize(kNtHeadersAt + 247); }, After::New, After::Unchanged,
                    After::Unchanged, false},
        FailureCase{
            "e_lfanew at the end of the file",
            [](Bytes& b) { put32(b, test::kLfanewOffset, static_cast<std::uint32_t>(b.size())); },
            After::New, After::Unchanged, After::Unchanged, false},
        FailureCase{"e_lfanew near 2^31",
                    [](Bytes& b) { put32(b, test::kLfanewOffset, 0x7FFFFFFF); }, After::New,
                    After::Unchanged, After::Unchanged, false},
        FailureCase{"PE followed by non-zero bytes", [](Bytes& b) { b[kNtHeadersAt + 2] = 'X'; },
                    After::New, After::New, After::Unchanged, false},
        FailureCase{"no PE signature", [](Bytes& b) { put32(b, kNtHeadersAt, 0x00004D5A); },
                    After::New, After::New, After::Unchanged, false},
        FailureCase{"import directory size 0",
                    [](Bytes& b) { put32(b, kNtHeadersAt + test::kImportSizeOffset, 0); },
                    After::New, After::New, After::New, false},
        FailureCase{"import directory size negative",
                    [](Bytes& b) { put32(b, kNtHeadersAt + test::kImportSizeOffset, 0x80000000u); },
                    After::New, After::New, After::New, false},
        FailureCase{"section headers cut short", [](Bytes& b) { b.pop_back(); }, After::New,
                    After::New, After::New, true}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) {
      // Makes a test name from the description by turning every character that is not a letter or
      // digit into an underscore.
      std::string name;
      for (const char* p = param_info.param.what; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

TEST_F(LoadFile, MissingOrEmptyPathCannotBeOpenedAndChangesNothing) {
  load(make_pe32());
  const auto headers = header_snapshot();
  const auto sections = snapshot(TableId::Sections1);
  for (const std::filesystem::path& path :
       {dir.path() / "no-such-file.exe", std::filesystem::path(), dir.path()}) {
    messages.clear();
    load_file_into_slot(path, 1);
    EXPECT_EQ(messages, std::vector<test::ShownMessage>{kCannotOpen}) << path;
  }
  EXPECT_EQ(header_snapshot(), headers);
  EXPECT_EQ(snapshot(TableId::Sections1), sections);
  // 0x80 is the e_lfanew of the file that was loaded first.
  EXPECT_EQ(file_slot(1).dos_header.e_lfanew, 0x80);
}

// Files that pass every test although a field is unusual.
TEST_F(LoadFile, UnusualButAcceptedFiles) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    int sections;
  };
  // Loading checks none of Magic, SizeOfOptionalHeader, NumberOfRvaAndSizes or Machine.
  const Case cases[] = {
      {"Magic 0x20B", [](Bytes& b) { put16(b, kNtHeadersAt + test::kMagicOffset, 0x20B); }, 2},
      {"SizeOfOptionalHeader not 224",
       [](Bytes& b) { put16(b, kNtHeadersAt + test::kSizeOfOptionalHeaderOffset, 0xF0); }, 2},
      {"NumberOfRvaAndSizes 10",
       [](Bytes& b) { put32(b, kNtHeadersAt + test::kNumberOfRvaAndSizesOffset, 10); }, 2},
      {"machine not i386", [](Bytes& b) { put16(b, kNtHeadersAt + test::kMachineOffset, 0x8664); },
       2},
      {"no sections",
       [](Bytes& b) {
         // With no sections and nothing after the NT headers, no section read is needed and the
         // section table is left empty.
         put16(b, kNtHeadersAt + test::kNumberOfSectionsOffset, 0);
         b.resize(kNtHeadersAt + test::kSectionTableOffset);
       },
       0},
  };
  for (const Case& c : cases) {
    messages.clear();
    Bytes bytes = make_pe32();
    c.change(bytes);
    load(bytes);
    EXPECT_TRUE(messages.empty()) << c.what;
    EXPECT_EQ(tables.row_count(TableId::Sections1), c.sections) << c.what;
  }
  EXPECT_EQ(log.closed, log.opened);
}

TEST_F(LoadFile, RecordsBeyondNumberOfRvaAndSizesAreStillShown) {
  Bytes bytes = make_pe32();
  // The table shows all 16 directory records whatever NumberOfRvaAndSizes says, so record 15 still
  // shows its values when the count is 10.
  put32(bytes, kNtHeadersAt + test::kNumberOfRvaAndSizesOffset, 10);
  put32(bytes, kNtHeadersAt + test::kDataDirectoryOffset + 15 * test::kDataDirectoryEntrySize,
        0xDEADBEEF);
  put32(bytes, kNtHeadersAt + test::kDataDirectoryOffset + 15 * test::kDataDirectoryEntrySize + 4,
        0xFFFFFFFF);
  load(bytes);
  // Row 29 is NumberOfRvaAndSizes, and 10 shows as 0000000A.
  EXPECT_EQ(tables.get_cell_text(TableId::OptionalHeader, 29, 1), "0000000A");
  EXPECT_EQ(tables.get_cell_text(TableId::Directory, 15, 1), "DEADBEEF");
  EXPECT_EQ(tables.get_cell_text(TableId::Directory, 15, 2), "FFFFFFFF");
}

TEST_F(LoadFile, NegativeELfanewReadsTheHeadersRightBehindTheDosHeader) {
  struct Case {
    std::int32_t e_lfanew;
    const char* cell;
  };
  // Between -248 and -1, e_lfanew + 248 would point into the headers
  // themselves; the sections still come right behind the NT headers read.
  for (const Case c : {Case{-1000, "FFFFFC18"}, Case{-248, "FFFFFF08"}, Case{-8, "FFFFFFF8"},
                       Case{-1, "FFFFFFFF"}}) {
    messages.clear();
    PeSpec spec;
    // With e_lfanew 64 the NT headers sit right after the DOS header, which is where a negative
    // value makes the loader read them.
    spec.e_lfanew = 64;
    Bytes bytes = make_pe32(spec);
    put32(bytes, test::kLfanewOffset, static_cast<std::uint32_t>(c.e_lfanew));
    load(bytes);
    EXPECT_TRUE(messages.empty()) << c.e_lfanew;
    // DOS row 18 shows e_lfanew's raw bits, for example -1000 as FFFFFC18.
    EXPECT_EQ(tables.get_cell_text(TableId::Dos, 18, 1), c.cell);
    EXPECT_EQ(tables.get_cell_text(TableId::FileHeader, 0, 1), "014C") << c.e_lfanew;
    EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 0, 0), ".text") << c.e_lfanew;
    EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 1, 0), ".data") << c.e_lfanew;
  }
}

TEST_F(LoadFile, SectionCountWithTheTopBitSetIsReadUnsigned) {
  PeSpec spec;
  // A count of 0x8001 has the top bit set, so a signed 16-bit read would make it negative.
  spec.sections.assign(0x8001, {".s"});
  load(make_pe32(spec));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(tables.get_cell_text(TableId::FileHeader, 1, 1), "8001");
  EXPECT_EQ(tables.row_count(TableId::Sections1), 0x8001);
  // The section read asks for 0x8001 × 40 = 1310760 bytes at once.
  EXPECT_EQ(log.reads.back(), 0x8001u * 40);

  // A count of 0xFFFF in a file that holds two section headers is short.
  messages.clear();
  Bytes bytes = make_pe32();
  put16(bytes, kNtHeadersAt + test::kNumberOfSectionsOffset, 0xFFFF);
  load(bytes);
  EXPECT_EQ(messages, std::vector<test::ShownMessage>{kNotPe32});
  EXPECT_EQ(tables.get_cell_text(TableId::FileHeader, 1, 1), "FFFF");
  // The failed section read leaves the section table from the previous load, which has 0x8001
  // rows.
  EXPECT_EQ(tables.row_count(TableId::Sections1), 0x8001);
}

TEST_F(LoadFile, TheFileIsLeftAsItWasAndCanBeDeletedRightAfter) {
  const auto path = dir.write("keep.exe", make_pe32());
  const auto bytes_before = test::read_file(path);
  const auto time_before = std::filesystem::last_write_time(path);
  // The load only reads, so the bytes and the write time stay the same, and removing the file
  // right afterwards must succeed.
  load_file_into_slot(path, 1);
  EXPECT_EQ(test::read_file(path), bytes_before);
  EXPECT_EQ(std::filesystem::last_write_time(path), time_before);
  EXPECT_TRUE(std::filesystem::remove(path));
}

}  // namespace
}  // namespace twinlens
