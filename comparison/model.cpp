/*
 * Builds the comparison a report shows. Each file's headers become five tables of rows, and
 * build_result lays them side by side by row name, or sections by position or by name, marking
 * rows that differ, their flag changes and the rows the user ignores. compare_files with open
 * readers adds a byte comparison and the decoded structures, and reads less when the bytes are
 * equal or only a verdict is asked. Result derives counts, a status and a verdict from these, and
 * FolderSummary tallies them per folder entry. Pairing moves each file row's cells out, so each
 * file row can be paired only once.
 */
#include "comparison/model.h"

#include <algorithm>
#include <utility>

#include "comparison/field_meanings.h"
#include "comparison/pairing.h"
#include "comparison/paths.h"
#include "pe/image/certificate_table.h"
#include "pe/signing/signatures.h"
#include "tables/texts/header_texts.h"
#include "tables/texts/row_difference.h"
#include "tables/texts/section_texts.h"

namespace twinlens::cli {
namespace {

// One file's row before it is put beside the other file's.
struct FileRow {
  // A header field's or directory entry's name, static; empty for a section,
  // whose name is its first cell.
  std::string_view field;
  // The row's texts; pair_rows moves them out, after which they are empty.
  Cells cells;
  // Decoded text, empty unless decoding was asked and the field has a meaning.
  std::string meaning;
  // Set, together with flags, only for flag fields, so that a pairing can describe a change bit by
  // bit.
  std::optional<FlagField> flag_field;
  std::uint32_t flags = 0;
  // A directory entry past those the file holds: a row with no value.
  bool absent = false;

  // Sections have no static field name, so their first cell, the section name, serves instead; it
  // must be read before pair_rows moves the cells.
  std::string_view name() const { return field.empty() ? std::string_view(cells[0]) : field; }
};

using FileTables = std::array<std::vector<FileRow>, 5>;

// Each field text becomes a one-cell row named by its field, in the texts' order.
std::vector<FileRow> plain_rows(std::vector<FieldText> texts) {
  std::vector<FileRow> rows(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    rows[i].field = texts[i].name;
    rows[i].cells.push_back(std::move(texts[i].text));
  }
  return rows;
}

// The row of that name, looked for at `hint` first: the files' rows mostly
// stand in the same order.
FileRow* find_row(std::vector<FileRow>& rows, std::string_view name, std::size_t hint = 0) {
  // Checking the hint first turns the usual case, two files whose rows stand in one order, into a
  // single comparison instead of a scan; a missing name gives nullptr.
  if (hint < rows.size() && rows[hint].name() == name) return &rows[hint];
  for (FileRow& row : rows) {
    if (row.name() == name) return &row;
  }
  return nullptr;
}

// Keeps the raw value beside its decoded names, so a pairing can hand both files' values to
// flags_change.
void set_flags(FileRow* row, FlagField field, std::uint32_t value) {
  row->meaning = flag_names(field, value);
  row->flag_field = field;
  row->flags = value;
}

template <class OptionalHeader>
std::vector<FileRow> optional_header_rows(const OptionalHeader& header, bool decode) {
  std::vector<FileRow> rows = plain_rows(optional_header_texts(header));
  if (decode) {
    // The result is used without a check, so these names must be among the rows
    // optional_header_texts makes for both layouts.
    find_row(rows, "Magic")->meaning = magic_name(static_cast<std::uint16_t>(header.Magic));
    find_row(rows, "Subsystem")->meaning =
        subsystem_name(static_cast<std::uint16_t>(header.Subsystem));
    set_flags(find_row(rows, "DllCharacteristics"), FlagField::DllCharacteristics,
              static_cast<std::uint16_t>(header.DllCharacteristics));
  }
  return rows;
}

FileTables file_tables(const FileReport& file, bool decode) {
  const HeaderReading& reading = file.reading;
  FileTables tables;
  // Table indexes follow ReportTableKind's values, which header_rows uses as indexes; the sections
  // sit at 4.
  tables[0] = plain_rows(dos_header_texts(reading.dos_header));

  const ImageFileHeader& file_header = reading.nt_headers.FileHeader;
  tables[1] = plain_rows(file_header_texts(file_header));
  if (decode) {
    find_row(tables[1], "Machine")->meaning =
        machine_name(static_cast<std::uint16_t>(file_header.Machine));
    find_row(tables[1], "TimeDateStamp")->meaning =
        utc_time_text(static_cast<std::uint32_t>(file_header.TimeDateStamp));
    set_flags(find_row(tables[1], "Characteristics"), FlagField::FileCharacteristics,
              static_cast<std::uint16_t>(file_header.Characteristics));
  }

  // Directory and optional header come from the PE32+ record when the reading has one, and from
  // the PE32 record otherwise.
  const auto& directory = reading.nt_headers64 ? reading.nt_headers64->OptionalHeader.DataDirectory
                                               : reading.nt_headers.OptionalHeader.DataDirectory;
  tables[2] = reading.nt_headers64
                  ? optional_header_rows(reading.nt_headers64->OptionalHeader, decode)
                  : optional_header_rows(reading.nt_headers.OptionalHeader, decode);

  const auto entries = directory_texts(directory);
  tables[3].resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    tables[3][i].field = kDataDirectoryNames[i];
    tables[3][i].cells = {entries[i].virtual_address, entries[i].size};
    // Entries past the count the file holds still get a row with texts, but absent makes pair_rows
    // give them no value: with 10 entries, rows 10 to 15 are absent.
    tables[3][i].absent = i >= reading.directory_entries;
  }

  tables[4].resize(reading.sections.size());
  for (std::size_t i = 0; i < reading.sections.size(); ++i) {
    const ImageSectionHeader& section = reading.sections[i];
    FileRow& row = tables[4][i];
    // The section's texts start with its name, which FileRow::name then returns.
    for (std::string& text : section_texts(section)) row.cells.push_back(std::move(text));
    if (decode) {
      set_flags(&row, FlagField::SectionCharacteristics,
                static_cast<std::uint32_t>(section.Characteristics));
    }
  }
  return tables;
}

bool cells_differ(const std::optional<Cells>& one, const std::optional<Cells>& two,
                  ReportTableKind kind) {
  // A row that only one file has differs; a row that neither file has does not.
  if (!one || !two) return one.has_value() != two.has_value();
  // Directory rows are judged by directory_rows_differ on address and size together, not cell by
  // cell.
  if (kind == ReportTableKind::DataDirectories) {
    return directory_rows_differ({(*one)[0].str(), (*one)[1].str()},
                                 {(*two)[0].str(), (*two)[1].str()});
  }
  // Other rows differ when their cell counts differ or when texts_differ reports any pair of
  // cells.
  if (one->size() != two->size()) return true;
  for (std::size_t i = 0; i < one->size(); ++i) {
    if (texts_differ((*one)[i], (*two)[i])) return true;
  }
  return false;
}

// Puts the files' rows (nullptr where a file has none) side by side into
// `row`, taking their texts.
void pair_rows(Row& row, ReportTableKind kind, std::string_view name, const PerFile<FileRow*>& rows,
               const Options& options) {
  row.name = name;
  for (FileRow* file_row : rows) {
    // A missing or absent row gives no value. Meanings are pushed only when decoding, and then one
    // per file, so they stay lined up with the values.
    row.values.push_back(file_row && !file_row->absent ? std::optional(std::move(file_row->cells))
                                                       : std::nullopt);
    if (options.decode) row.meanings.push_back(file_row ? std::move(file_row->meaning) : "");
  }
  // Differences and flag changes are only worked out when two files are compared; a single file's
  // rows never differ.
  if (rows.size() == 2) {
    row.differs = cells_differ(row.values[0], row.values[1], kind);
    // A change is written only when both files have the row, it is a flag field and the raw values
    // differ.
    if (options.decode && row.differs && rows[0] && rows[1] && rows[0]->flag_field &&
        rows[0]->flags != rows[1]->flags) {
      row.change = flags_change(*rows[0]->flag_field, rows[0]->flags, rows[1]->flags);
    }
  }
  // Section rows are never ignored; other rows are ignored when their name is among the ignored
  // names.
  row.ignored = kind != ReportTableKind::Sections && !options.ignored.empty() &&
                options.ignored.count(row.name.str()) > 0;
}

std::vector<std::string_view> row_names(const std::vector<FileRow>& rows) {
  std::vector<std::string_view> names;
  names.reserve(rows.size());
  for (const FileRow& row : rows) names.push_back(row.name());
  return names;
}

std::vector<Row> header_rows(ReportTableKind kind, const PerFile<FileTables*>& files,
                             const Options& options) {
  const auto index = static_cast<std::size_t>(kind);
  // File 1's names are merged with file 2's, so a row that only one file has still gets a place.
  std::vector<std::string_view> names = row_names((*files[0])[index]);
  if (files.size() == 2) names = merged_names(names, row_names((*files[1])[index]));
  std::vector<Row> rows;
  rows.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    PerFile<FileRow*> file_rows;
    // i is the hint: when the files' rows line up, row i holds the name being looked for.
    for (FileTables* file : files) file_rows.push_back(find_row((*file)[index], names[i], i));
    pair_rows(rows.emplace_back(), kind, names[i], file_rows, options);
  }
  return rows;
}

// Sections by position: row i holds each file's i-th section.
std::vector<Row> sections_by_position(const PerFile<FileTables*>& files, const Options& options) {
  std::size_t count = 0;
  // Rows run to the longer section table, and the shorter file gets nullptr past its end; rows are
  // named "1", "2" and so on by position.
  for (FileTables* file : files) count = std::max(count, (*file)[4].size());
  std::vector<Row> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    PerFile<FileRow*> file_rows;
    for (FileTables* file : files) {
      file_rows.push_back(i < (*file)[4].size() ? &(*file)[4][i] : nullptr);
    }
    pair_rows(rows.emplace_back(), ReportTableKind::Sections, std::to_string(i + 1), file_rows,
              options);
  }
  return rows;
}

// Sections by name: the k-th section of a name in file 1 beside the k-th of
// that name in file 2; then file 2's sections that file 1 has no match for.
// Names are copied before a pairing takes the cells they are in.
std::vector<Row> sections_by_name(const PerFile<FileTables*>& files, const Options& options) {
  std::vector<FileRow>& one = (*files[0])[4];
  std::vector<FileRow>& two = (*files[1])[4];
  // taken keeps a section of file 2 from pairing twice. Example, file 1 .text .data .data and file
  // 2 .data .rsrc: .text stands alone, the first .data pairs with file 2's, the second .data
  // stands alone, and then .rsrc comes in as file 2's only.
  std::vector<bool> taken(two.size(), false);
  std::vector<Row> rows;
  rows.reserve(one.size() + two.size());
  for (FileRow& section : one) {
    FileRow* match = nullptr;
    for (std::size_t j = 0; j < two.size() && !match; ++j) {
      if (!taken[j] && two[j].name() == section.name()) {
        taken[j] = true;
        match = &two[j];
      }
    }
    // The name is copied because pair_rows moves the cells that the name's view points into.
    const std::string name(section.name());
    pair_rows(rows.emplace_back(), ReportTableKind::Sections, name, {&section, match}, options);
  }
  for (std::size_t j = 0; j < two.size(); ++j) {
    if (!taken[j]) {
      const std::string name(two[j].name());
      pair_rows(rows.emplace_back(), ReportTableKind::Sections, name, {nullptr, &two[j]}, options);
    }
  }
  return rows;
}

Result build_result(std::vector<FileReport> files, const Options& options) {
  Result result;
  result.files = std::move(files);
  // Pairing by name applies only when two files are compared; a single file's sections stay by
  // position.
  result.sections_by_name = options.sections_by_name && result.compared();
  // With any file incomplete there are no tables, only the files and their troubles.
  if (result.trouble()) return result;

  PerFile<FileTables> tables;
  tables.push_back(file_tables(result.files[0], options.decode));
  // Equal headers give equal rows, so file 1's tables are copied; a copy is still needed, because
  // pairing moves the cells out of each file's rows.
  if (result.compared() && same_headers(result.files[0].reading, result.files[1].reading)) {
    // The same fields make the same rows: copied rather than made again.
    tables.push_back(tables[0]);
  } else if (result.compared()) {
    tables.push_back(file_tables(result.files[1], options.decode));
  }
  PerFile<FileTables*> pointers;
  // Pointers are taken once every file's tables are in place.
  for (FileTables& table : tables) pointers.push_back(&table);

  result.tables.reserve(5);
  for (ReportTableKind kind : {ReportTableKind::DosHeader, ReportTableKind::FileHeader,
                               ReportTableKind::OptionalHeader, ReportTableKind::DataDirectories}) {
    result.tables.push_back({kind, header_rows(kind, pointers, options)});
  }
  result.tables.push_back({ReportTableKind::Sections,
                           result.sections_by_name ? sections_by_name(pointers, options)
                                                   : sections_by_position(pointers, options)});
  return result;
}

}  // namespace

void leave_out_rebuild_noise(Options& options) {
  options.reproducible = true;
  // Adds the rows a rebuild is expected to change to the ignored names, on top of any the user
  // gave; the set drops duplicates.
  options.ignored.insert(reproducible_ignored_rows().begin(), reproducible_ignored_rows().end());
}

namespace {

// Every name --ignore accepts, each once, in the tables' order: PE32's
// optional header holds all of PE32+'s fields, and BaseOfData.
const std::vector<std::string>& row_names_in_order() {
  // Built on the first call. add keeps the first position of each name, so names shared by both
  // layouts keep their PE32 order.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    const auto add = [&all](const char* name) {
      if (std::find(all.begin(), all.end(), name) == all.end()) all.push_back(name);
    };
    for (const auto& texts : {dos_header_texts({}), file_header_texts({}),
                              optional_header_texts(ImageOptionalHeader32{}),
                              optional_header_texts(ImageOptionalHeader64{})}) {
      for (const FieldText& text : texts) add(text.name);
    }
    for (const char* name : kDataDirectoryNames) add(name);
    return all;
  }();
  return names;
}

}  // namespace

const std::set<std::string>& ignorable_row_names() {
  // The same names as a set, for looking up the names --ignore is given.
  static const std::set<std::string> names(row_names_in_order().begin(),
                                           row_names_in_order().end());
  return names;
}

std::vector<std::string> in_row_order(const std::set<std::string>& names) {
  std::vector<std::string> ordered;
  // Keeps only the names the tables know, in the tables' order; any other name in the set is
  // dropped.
  for (const std::string& name : row_names_in_order()) {
    if (names.count(name) > 0) ordered.push_back(name);
  }
  return ordered;
}

bool Result::trouble() const {
  // One incomplete file makes the whole result a trouble.
  return std::any_of(files.begin(), files.end(),
                     [](const FileReport& file) { return !file.complete(); });
}

std::size_t Result::counted_differences() const {
  std::size_t count = 0;
  for (const ReportTable& table : tables) {
    count += static_cast<std::size_t>(std::count_if(table.rows.begin(), table.rows.end(),
                                                    [](const Row& row) { return row.counts(); }));
  }
  return count;
}

// Rows that differ but carry the ignored mark.
std::size_t Result::ignored_differences() const {
  std::size_t count = 0;
  for (const ReportTable& table : tables) {
    count += static_cast<std::size_t>(
        std::count_if(table.rows.begin(), table.rows.end(),
                      [](const Row& row) { return row.differs && row.ignored; }));
  }
  return count;
}

int Result::lone_pe_file() const {
  // Only a comparison can have a lone PE file. It is the index of a complete file whose partner
  // opened but holds no PE file: 0 when file 2 lacks an MZ signature, for example. A partner that
  // could not be opened does not count.
  if (!compared()) return -1;
  for (int pe = 0; pe < 2; ++pe) {
    const FileReport& other = files[static_cast<std::size_t>(1 - pe)];
    if (files[static_cast<std::size_t>(pe)].complete() &&
        other.reading.stop != ReadStop::CannotOpen && !is_pe_file(other.reading)) {
      return pe;
    }
  }
  return -1;
}

Status Result::status() const {
  if (trouble()) {
    // In trouble, lone_pe_file_differs turns a PE file against a non-PE file into a difference
    // instead of a trouble.
    return lone_pe_file_differs && lone_pe_file() >= 0 ? Status::Different : Status::Trouble;
  }
  // Trouble in the byte comparison comes before any difference; otherwise counted rows or counted
  // byte regions make the files different.
  if (contents && !contents->trouble.empty()) return Status::Trouble;
  const bool bytes_differ = contents && contents->counted_regions() > 0;
  return counted_differences() > 0 || bytes_differ ? Status::Different : Status::Same;
}

std::optional<Verdict> Result::verdict() const {
  // There is no verdict without a byte comparison or with any trouble. Files that are not
  // different are Identical when no byte differs, and Equivalent when bytes differ but none of
  // those differences count.
  if (!contents || trouble() || !contents->trouble.empty()) return std::nullopt;
  if (status() == Status::Different) return Verdict::Different;
  return contents->differing_bytes() == 0 ? Verdict::Identical : Verdict::Equivalent;
}

Result show_file(FileReport file, const Options& options) {
  std::vector<FileReport> files;
  files.push_back(std::move(file));
  return build_result(std::move(files), options);
}

Result compare_files(FileReport one, FileReport two, const Options& options) {
  std::vector<FileReport> files;
  files.push_back(std::move(one));
  files.push_back(std::move(two));
  return build_result(std::move(files), options);
}

Result compare_files(FileReport one, FileReader& one_file, FileReport two, FileReader& two_file,
                     const Options& options) {
  // Headers only, or an incomplete file, leaves out the byte and structure comparison.
  if (options.headers_only || !one.complete() || !two.complete()) {
    return compare_files(std::move(one), std::move(two), options);
  }
  const ContentOptions content_options{options.sections_by_name, options.ignored,
                                       options.reproducible};
  const Image images[2] = {Image(one_file, one.reading), Image(two_file, two.reading)};
  // Most pairs of a folder comparison are the same file twice. The bytes of
  // files of one size are compared first, as far as the first that differs
  // (for a rebuild, the time stamp in the headers): files whose every byte
  // is equal hold the same structures, read once, and their regions need no
  // second read. Files that differ are compared with both files'
  // structures, which name where they differ, from that first byte on.
  const auto identity = one_file.identity();
  const std::uint64_t size = images[0].file_size();
  const bool one_size = size == images[1].file_size();
  std::uint64_t equal = 0;  // bytes from the start known equal in both
  // The same identity means the same file twice, so every byte is taken as equal without reading;
  // an identity the reader cannot give never matches.
  if (identity && identity == two_file.identity()) {
    equal = size;
  } else if (one_size) {
    // Files of different sizes skip the prefix scan and keep equal at 0.
    equal = equal_prefix(one_file, two_file, size);
  }
  const bool same_bytes_found = one_size && equal == size;
  // Only the verdict, and every differing byte counts (no --reproducible,
  // no --ignore): the first differing byte, or sizes that differ, decide
  // it, as cmp stops there. Nothing more is read or decoded.
  // (A read that failed also ends the equal bytes: the pair then goes the
  // whole way, which says why.)
  const auto byte_differs = [&](std::uint64_t at) {
    // A failed read on either side returns false, as if the bytes were equal, so the full
    // comparison runs and says why.
    std::uint8_t bytes[2] = {};
    const auto offset = static_cast<std::int64_t>(at);
    return one_file.read_at(offset, &bytes[0], 1) == 1 &&
           two_file.read_at(offset, &bytes[1], 1) == 1 && bytes[0] != bytes[1];
  };
  // Example: two files of one size that first differ at byte 0x108 give equal 0x108. When that
  // byte reads on both sides and differs, the result has no rows, only the regions from
  // first_difference.
  if (!same_bytes_found && options.verdict_only && !options.reproducible &&
      options.ignored.empty() && (!one_size || byte_differs(equal))) {
    // Nor are the header rows made: the differing byte decides, whatever
    // the rows say.
    Result result;
    result.files.push_back(std::move(one));
    result.files.push_back(std::move(two));
    result.contents = first_difference(
        images[0], images[1], one_size ? std::optional<std::uint64_t>(equal) : std::nullopt);
    return result;
  }
  if (same_bytes_found && options.verdict_only) {
    // Equal bytes need no structures: compare_contents gets none, only the length known to be
    // equal.
    ContentComparison contents =
        compare_contents(images[0], nullptr, images[1], nullptr, content_options, equal);
    // Equal bytes, one verdict on their signatures: checked where there are
    // any, for the folder summary's count.
    if (images[0].directory(kCertificateDirectory)) {
      const bool mismatch =
          read_signatures(images[0], read_certificate_table(images[0])).mismatches() > 0;
      // Equal bytes give one signature result, which stands for both files.
      contents.digest_mismatch = {mismatch, mismatch};
    }
    Result result = compare_files(std::move(one), std::move(two), options);
    result.contents = std::move(contents);
    return result;
  }
  FileStructures structures[2] = {read_structures(images[0]), FileStructures{}};
  // With equal bytes, the second reading would match the first, so it is skipped and second refers
  // to file 1's structures.
  if (!same_bytes_found) structures[1] = read_structures(images[1]);
  const FileStructures& second = same_bytes_found ? structures[0] : structures[1];
  ContentComparison contents =
      compare_contents(images[0], &structures[0], images[1], &second, content_options, equal);
  contents.signatures = {structures[0].signatures.signatures.size(),
                         second.signatures.signatures.size()};
  contents.digest_mismatch = {structures[0].signatures.mismatches() > 0,
                              second.signatures.mismatches() > 0};
  // Each file's notes get the image's layout notes first, then its readers' notes.
  for (std::size_t f = 0; f < 2; ++f) {
    FileReport& report = f == 0 ? one : two;
    for (std::string& note : layout_notes(images[f])) {
      report.notes.push_back(std::move(note));
    }
    for (std::string& note : (f == 0 ? structures[0] : second).notes()) {
      report.notes.push_back(std::move(note));
    }
  }
  Result result = compare_files(std::move(one), std::move(two), options);
  result.contents = std::move(contents);
  // The header rows are built from the reports that now carry these notes, and the structure
  // tables compare both structure sets.
  result.structures = structure_tables({&structures[0], &second}, content_options);
  return result;
}

Result show_file(FileReport file, FileReader& reader, const Options& options) {
  if (!file.complete()) return show_file(std::move(file), options);
  const Image image(reader, file.reading);
  const FileStructures structures = read_structures(image);
  for (std::string& note : layout_notes(image)) {
    file.notes.push_back(std::move(note));
  }
  for (std::string& note : structures.notes()) file.notes.push_back(note);
  Result result = show_file(std::move(file), options);
  result.structures =
      structure_tables({&structures}, {options.sections_by_name, options.ignored, false});
  return result;
}

void FolderSummary::count(EntryStatus status, std::optional<Verdict> verdict,
                          std::size_t not_matching) {
  // The verdict is tallied apart from the status, so one entry can count as same and identical at
  // once; a missing verdict adds to neither.
  signed_not_matching += not_matching;
  if (verdict == Verdict::Identical) ++identical;
  if (verdict == Verdict::Equivalent) ++equivalent;
  switch (status) {
    case EntryStatus::Same:
      ++same;
      break;
    case EntryStatus::Different:
      ++different;
      break;
    case EntryStatus::OnlyIn:
      ++only_in;
      break;
    case EntryStatus::Skipped:
      ++skipped;
      break;
    case EntryStatus::Trouble:
      ++trouble;
      break;
  }
}

std::string path_in_folder(const std::string& folder, const std::string& path) {
  // An empty relative path names the folder itself. Examples: "dir/" and "a.exe" give "dir/a.exe",
  // while "dir" and "a.exe" give dir, the platform separator, then a.exe.
  if (path.empty()) return folder;
  // A folder given with its separator ("dir/", "C:\\") keeps just that one.
  if (!folder.empty() && (folder.back() == '/' || folder.back() == kPathSeparator[0])) {
    return folder + path;
  }
  return folder + kPathSeparator + path;
}

}  // namespace twinlens::cli
