#include "report/page.h"

#include <algorithm>

#include "report/html.h"
#include "report_assets.h"

namespace twinlens::report {
namespace {

const char* mark_class(Mark mark) {
  switch (mark) {
    case Mark::Differs:
      return "differs";
    case Mark::Ignored:
      return "ignored";
    case Mark::Same:
      break;
  }
  return "same";
}

const char* mark_text(Mark mark) {
  switch (mark) {
    case Mark::Differs:
      return "!";
    case Mark::Ignored:
      return "~";
    case Mark::Same:
      break;
  }
  return "";
}

// The page's head, its style, and the switch every page has. The policy
// lets the page fetch nothing: all it needs is inline.
void put_page_start(std::string& out, const std::string& title) {
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">"
      "<meta name=\"generator\" content=\"twinlens-diff\"><title>";
  put_html_text(out, title);
  out += "</title><style>\n";
  out += kReportCss;
  out +=
      "</style></head><body>\n<div class=\"toolbar\"><label><input type=\"checkbox\" "
      "id=\"only-diff\"> Only what differs</label></div>\n";
}

void put_page_finish(std::string& out) {
  out += "<script>\n";
  out += kReportJs;
  out += "</script></body></html>\n";
}

void put_row(std::string& out, const TableRow& row, bool marks) {
  out += "<tr class=\"";
  out += mark_class(row.mark);
  out += '"';
  if (!row.id.empty()) {
    out += " id=\"";
    out += row.id;  // made by the page from ASCII names, never from a file
    out += '"';
  }
  out += '>';
  if (marks) {
    out += "<td class=\"mark\">";
    out += mark_text(row.mark);
    out += "</td>";
  }
  for (const std::string& cell : row.cells) {
    out += "<td>";
    put_html_text(out, cell);
    out += "</td>";
  }
  out += "</tr>\n";
}

}  // namespace

void put_table(std::string& out, const Table& table, const std::string& prefix) {
  const std::size_t differing = static_cast<std::size_t>(
      std::count_if(table.rows.begin(), table.rows.end(),
                    [](const TableRow& row) { return row.mark != Mark::Same; }));
  out += "<details open class=\"tbl";
  if (differing == 0) out += " no-diff";
  out += "\" id=\"" + prefix + table.id + "\"><summary>";
  put_html_text(out, table.title);
  out += " <span class=\"count\">(";
  out += std::to_string(table.rows.size()) + (table.rows.size() == 1 ? " row" : " rows");
  if (table.marks) out += ", " + std::to_string(differing) + " differing";
  out += ")</span></summary>\n<table class=\"sortable\"><thead><tr>";
  if (table.marks) out += "<th tabindex=\"0\" title=\"! differs, ~ ignored\"></th>";
  for (const std::string& column : table.columns) {
    out += "<th tabindex=\"0\">";
    put_html_text(out, column);
    out += "</th>";
  }
  out += "</tr></thead>\n<tbody>\n";
  const std::size_t first = std::min(table.rows.size(), kRowsShownFirst);
  for (std::size_t r = 0; r < first; ++r) put_row(out, table.rows[r], table.marks);
  out += "</tbody>\n";
  if (table.rows.size() > first) {
    out += "<tbody class=\"more\">\n";
    for (std::size_t r = first; r < table.rows.size(); ++r) {
      put_row(out, table.rows[r], table.marks);
    }
    out += "</tbody>\n";
  }
  out += "</table>\n";
  if (table.rows.size() > first) {
    out += "<p class=\"all\"><label><input type=\"checkbox\"> Show all " +
           std::to_string(table.rows.size()) + " rows (" +
           std::to_string(table.rows.size() - first) + " more)</label></p>\n";
  }
  if (!table.note.empty()) {
    out += "<p class=\"note\">";
    put_html_text(out, table.note);
    out += "</p>\n";
  }
  out += "</details>\n";
}

void put_pair(std::string& out, const PairView& pair, const std::string& prefix) {
  out += "<section class=\"pair\" id=\"" + prefix + "pair\">\n";
  if (!pair.verdict.empty()) {
    out += "<h1 class=\"verdict v-";
    out += mark_class(pair.verdict_mark);
    out += "\">";
    put_html_text(out, pair.verdict);
    out += "</h1>\n";
  }
  out += "<ul class=\"files\">";
  for (const std::string& file : pair.files) {
    out += "<li>";
    put_html_text(out, file);
    out += "</li>";
  }
  out += "</ul>\n";
  if (!pair.notes.empty()) {
    out += "<ul class=\"notes\">";
    for (const std::string& note : pair.notes) {
      out += "<li>";
      put_html_text(out, note);
      out += "</li>";
    }
    out += "</ul>\n";
  }
  if (pair.map) {
    out += "<div class=\"mapbox\">";
    put_map(out, *pair.map, MapSize::Full);
    out += "</div>\n";
  }
  for (const Table& table : pair.tables) put_table(out, table, prefix);
  out += "</section>\n";
}

std::string pairs_page(const std::vector<PairView>& pairs) {
  std::string out;
  std::string title;
  for (const PairView& pair : pairs) {
    if (!title.empty()) title += "; ";
    title += pair.title;
  }
  put_page_start(out, title);
  out += "<main>\n";
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    put_pair(out, pairs[p], pairs.size() == 1 ? "" : "p" + std::to_string(p + 1) + "-");
  }
  out += "</main>\n";
  put_page_finish(out);
  return out;
}

// The folder page's list is rows of a grid, not a <table>: a table of
// 10,000 pairs is laid out whole before it shows (seconds), while rows
// drawn only when scrolled to (content-visibility) open at once. Each row is
// a grid row; the pair's details follow it, shown when the row's link makes
// them the page's target: on demand, with or without scripting. (A
// <details> a row would cost a shadow tree each: seconds for 10,000; and the
// details stay text until opened, see folder_row.)
std::string folder_page_start(const std::string& one, const std::string& two) {
  std::string out;
  put_page_start(out, one + " and " + two);
  out += "<main class=\"folder\">\n<h1>";
  put_html_text(out, one);
  out += " and ";
  put_html_text(out, two);
  out +=
      "</h1>\n<div class=\"pairs\">\n<div class=\"pairs-head\">"
      "<button type=\"button\" data-key=\"rank\">Verdict</button>"
      "<button type=\"button\" data-key=\"path\">Path</button>"
      "<button type=\"button\" data-key=\"size1\">Size 1</button>"
      "<button type=\"button\" data-key=\"size2\">Size 2</button>"
      "<button type=\"button\" data-key=\"bytes\">Differing bytes</button>"
      "<span>Map</span></div>\n<div class=\"entries\">\n";
  return out;
}

std::string folder_row(const FolderRow& row, const std::string& prefix) {
  std::string out;
  out += "<div class=\"entry ";
  out += mark_class(row.mark);
  out += "\" id=\"" + prefix + "entry\" data-rank=\"" + std::to_string(row.rank) + "\"";
  for (std::size_t f = 0; f < 2; ++f) {
    if (row.sizes[f])
      out += " data-size" + std::to_string(f + 1) + "=\"" + std::to_string(*row.sizes[f]) + "\"";
  }
  out += " data-bytes=\"" + std::to_string(row.differing_bytes) + "\">";
  out += "<div class=\"row\"><span class=\"status\">";
  put_html_text(out, row.status);
  out += "</span><span class=\"path\">";
  if (row.details) out += "<a href=\"#" + prefix + "details\">";
  put_html_text(out, row.path);
  if (row.details) out += "</a>";
  if (!row.note.empty()) {
    out += "<span class=\"entry-note\">";
    put_html_text(out, row.note);
    out += "</span>";
  }
  out += "</span>";
  for (const auto& size : row.sizes) {
    out += "<span class=\"num\">";
    if (size) out += std::to_string(*size);
    out += "</span>";
  }
  out += "<span class=\"num\">" + std::to_string(row.differing_bytes) + "</span><span>";
  if (row.map) put_map(out, *row.map, MapSize::Small);
  out += "</span>";
  out += "</div>";
  if (row.details) {
    // In <noscript>: with scripting on, the browser keeps it as one text
    // node, which the script turns into elements when the row is opened;
    // with scripting off, it is part of the page, shown as the target.
    out += "<noscript><div class=\"pair-details\" id=\"" + prefix + "details\">";
    put_pair(out, *row.details, prefix);
    out += "</div></noscript>";
  }
  out += "</div>\n";
  return out;
}

std::string folder_page_finish(const std::string& summary) {
  std::string out = "</div></div>\n<p class=\"summary\">";
  put_html_text(out, summary);
  out += "</p>\n</main>\n";
  put_page_finish(out);
  return out;
}

}  // namespace twinlens::report
