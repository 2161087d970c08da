// The window and twinlens-diff print the same texts for the same file: each
// file is loaded the window's way into the in-memory tables and read the
// command's way into its rows, and every row both show must agree, cell for
// cell. The two front ends share the texts' code, so this catches what a
// change to one of them alone would break: an order, a column, a width.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "app/load_file.h"
#include "comparison/file_report.h"
#include "comparison/model.h"
#include "support/pe_builder.h"
#include "support/program_state.h"
#include "support/temp_dir.h"
#include "tables/grid/table_layout.h"
#include "tables/grid/table_operations.h"
#include "tables/texts/section_texts.h"

namespace twinlens {
namespace {

using cli::ReportTableKind;

class FrontEnds : public test::ProgramState {
 protected:
  void SetUp() override {
    ProgramState::SetUp();
    insert_field_name_rows(tables);
  }

  const cli::ReportTable& command_table(const cli::Result& result, ReportTableKind kind) {
    for (const cli::ReportTable& table : result.tables) {
      if (table.kind == kind) return table;
    }
    ADD_FAILURE() << "the command has no such table";
    return result.tables.front();
  }

  // Loads `path` into slot 1 and reads it the command's way; both must read
  // it in full, and every shared row must show the same texts.
  void expect_same_texts(const std::filesystem::path& path) {
    SCOPED_TRACE(path.string());
    load_file_into_slot(path, 1);
    ASSERT_TRUE(messages.empty()) << messages.front().text;
    const cli::Result result = cli::show_file(cli::read_file_report(path.string()), cli::Options{});
    ASSERT_FALSE(result.trouble()) << result.files[0].trouble;

    const struct {
      TableId window;
      ReportTableKind command;
    } header_tables[] = {{TableId::Dos, ReportTableKind::DosHeader},
                         {TableId::FileHeader, ReportTableKind::FileHeader},
                         {TableId::OptionalHeader, ReportTableKind::OptionalHeader}};
    for (const auto& pair : header_tables) {
      const cli::ReportTable& rows = command_table(result, pair.command);
      ASSERT_EQ(static_cast<std::size_t>(tables.row_count(pair.window)), rows.rows.size());
      for (std::size_t row = 0; row < rows.rows.size(); ++row) {
        const int r = static_cast<int>(row);
        EXPECT_EQ(tables.get_cell_text(pair.window, r, 0), rows.rows[row].name.str());
        EXPECT_EQ(tables.get_cell_text(pair.window, r, header_value_column(1)),
                  (*rows.rows[row].values[0])[0].str());
      }
    }

    // The directory's rows are named in Chinese by the window and in English
    // by the command: they are paired by entry.
    const cli::ReportTable& directory = command_table(result, ReportTableKind::DataDirectories);
    ASSERT_EQ(static_cast<std::size_t>(tables.row_count(TableId::Directory)),
              directory.rows.size());
    for (std::size_t row = 0; row < directory.rows.size(); ++row) {
      const int r = static_cast<int>(row);
      const cli::Cells& cells = *directory.rows[row].values[0];
      EXPECT_EQ(tables.get_cell_text(TableId::Directory, r, directory_address_column(1)),
                cells[0].str());
      EXPECT_EQ(tables.get_cell_text(TableId::Directory, r, directory_size_column(1)),
                cells[1].str());
    }

    const cli::ReportTable& sections = command_table(result, ReportTableKind::Sections);
    ASSERT_EQ(static_cast<std::size_t>(tables.row_count(section_table(1))), sections.rows.size());
    for (std::size_t row = 0; row < sections.rows.size(); ++row) {
      const cli::Cells& cells = *sections.rows[row].values[0];
      ASSERT_EQ(cells.size(), kSectionColumns.size());
      for (std::size_t column = 0; column < cells.size(); ++column) {
        EXPECT_EQ(
            tables.get_cell_text(section_table(1), static_cast<int>(row), static_cast<int>(column)),
            cells[column].str());
      }
    }
  }
};

TEST_F(FrontEnds, ShowTheSameTextsForFilesLinkedHereAndTheSamples) {
  for (const char* name : {"console.exe", "gui.exe", "library.dll"}) {
    expect_same_texts(std::filesystem::path(TWINLENS_REAL_PE_DIR) / name);
  }
  for (const char* name : {"twinlens-sample-1.exe", "twinlens-sample-2.exe"}) {
    expect_same_texts(std::filesystem::path(TWINLENS_SAMPLE_DIR) / name);
  }
}

// Odd but readable files: names of eight bytes and bytes above 0x7F, many
// sections, NT headers behind a negative e_lfanew, a section count above
// 0x7FFF.
TEST_F(FrontEnds, ShowTheSameTextsForOddFiles) {
  const test::TempDir folder;
  test::PeSpec names;
  names.sections = {{"12345678", 1, 2, 3, 4, 0xFFFFFFFF}, {"\xB2\xE2\xCA\xD4", 0, 0, 0, 0, 0}};
  expect_same_texts(folder.write("names.exe", test::make_pe32(names)));
  expect_same_texts(folder.write("many.exe", test::make_pe32_with_sections(300, 0x40000040)));
  expect_same_texts(folder.write("count.exe", test::make_pe32_with_sections(0x8001, 0x20)));
}

// The 32-bit DLLs Wine installs, built by another toolchain.
TEST_F(FrontEnds, ShowTheSameTextsForWinesDlls) {
  const std::filesystem::path folder = "/usr/lib/i386-linux-gnu/wine/i386-windows";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".dll") files.push_back(entry.path());
  }
  ASSERT_GT(files.size(), 100u) << "wine32 installs its DLLs in " << folder;
  std::size_t compared = 0;
  for (const std::filesystem::path& file : files) {
    // The window takes only files with an import directory.
    if (!cli::read_file_report(file.string()).reading.has_import_directory) continue;
    expect_same_texts(file);
    ++compared;
    if (HasFailure()) break;
  }
  EXPECT_GT(compared, 100u);
}

}  // namespace
}  // namespace twinlens
