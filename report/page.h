// The pages of the HTML report: one self-contained page per comparison (its
// style and script inline, nothing fetched), built from plain data: a
// verdict, the files, a map and tables. Every text is escaped here; callers
// hand over raw text.
//
// Everything shows with scripting off: the tables are open <details>, the
// switch that hides rows that do not differ and the long lists' "show all"
// are checkboxes that style sheets act on; the script only adds sorting,
// opening the rows a link in the map points to, and naming what has focus.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/map.h"

namespace twinlens::report {

// How a row stands, marked as the text format marks it: "!" for a
// difference that counts, "~" for one that is ignored.
enum class Mark { Same, Differs, Ignored };

struct TableRow {
  Mark mark = Mark::Same;
  std::vector<std::string> cells;
  std::string id;  // its anchor, "" for none
};

struct Table {
  std::string id;
  std::string title;
  std::vector<std::string> columns;
  std::vector<TableRow> rows;
  // A sentence under the table: what was left out of it and why.
  std::string note;
  // Whether its rows carry a mark column (two files compared).
  bool marks = true;
};

// A long table shows this many rows, the rest behind a switch: a page of a
// file with thousands of rows opens fast and is read from the top.
inline constexpr std::size_t kRowsShownFirst = 100;

// One comparison, or one file shown: what a pair's page holds.
struct PairView {
  std::string title;               // the page's title: the files' names
  std::vector<std::string> files;  // "File 1: PATH (PE32)"
  std::vector<std::string> notes;  // what the readers said
  std::string verdict;             // one sentence with its counts; "" for a file shown
  Mark verdict_mark = Mark::Same;  // how it stands, for its colour
  std::optional<Map> map;
  std::vector<Table> tables;
};

// A whole page for one or more pairs, one after another.
std::string pairs_page(const std::vector<PairView>& pairs);

// The body of one pair; every anchor in it starts with `prefix`.
void put_pair(std::string& out, const PairView& pair, const std::string& prefix);
void put_table(std::string& out, const Table& table, const std::string& prefix);

// ---- Folders ----------------------------------------------------------------

// The folder page is written as the comparison goes: its start, a row per
// entry in any order, and its end with the summary (shown at the top).
struct FolderRow {
  std::string status;  // "different", "identical", ..., "only in 1", "trouble"
  int rank = 0;        // the status's place when sorted by it: what needs a look first
  Mark mark = Mark::Same;
  std::string path;
  std::string note;  // what is known of an entry without a pair: its layout, its trouble
  std::array<std::optional<std::uint64_t>, 2> sizes;
  std::uint64_t differing_bytes = 0;
  std::optional<Map> map;
  // The pair's details, shown on demand; nothing for an entry without a pair.
  std::optional<PairView> details;
};

std::string folder_page_start(const std::string& one, const std::string& two);
// The entry's row; its anchors start with `prefix`, which must be unique in
// the page.
std::string folder_row(const FolderRow& row, const std::string& prefix);
std::string folder_page_finish(const std::string& summary);

}  // namespace twinlens::report
