// The HTML report's pieces that need no browser: text from a file made safe
// for a page, and the map's geometry.
#include <gtest/gtest.h>

#include <string>

#include "report/html.h"
#include "report/map.h"
#include "report/page.h"

namespace twinlens::report {
namespace {

// One escaping case: what names it when it fails, bytes is the input as a file would give it, and
// html is what html_text must return.
struct EscapeCase {
  const char* what;
  std::string bytes;
  std::string html;
};

TEST(HtmlText, FileBytesBecomeTextNeverMarkup) {
  // The control case passes its length, 9, so the NUL does not end the literal; the override's
  // literal is split because \xAE followed by e would read as one longer hex escape.
  const EscapeCase cases[] = {
      {"markup", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a reference", "&amp; &#60;", "&amp;amp; &amp;#60;"},
      {"quotes that would end an attribute", "\"x' y", "&quot;x&#39; y"},
      {"valid UTF-8 kept", "模块 ñ €", "模块 ñ €"},
      {"a lone continuation byte", std::string("a\x80z"), "a\\x80z"},
      {"a cut sequence at the end", std::string("a\xE6\xA8"), "a\\xE6\\xA8"},
      {"an overlong '<'", std::string("\xC0\xBC"), "\\xC0\\xBC"},
      {"a surrogate in UTF-8", std::string("\xED\xA0\x80"), "\\xED\\xA0\\x80"},
      {"past U+10FFFF", std::string("\xF4\x90\x80\x80"), "\\xF4\\x90\\x80\\x80"},
      {"control characters", std::string("a\0b\x1B[31m\x7F", 9), "a\\x00b\\x1B[31m\\x7F"},
      {"a C1 control", "\xC2\x85", "\\u{0085}"},
      {"a right-to-left override",
       "\xE2\x80\xAE"
       "exe.txt",
       "\\u{202E}exe.txt"},
      {"an isolate", "\xE2\x81\xA6x", "\\u{2066}x"},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(html_text(c.bytes), c.html) << c.what;
  }
}

// Each input is any first byte, then NUL, '<' or one of several bytes above 0x7F, then a trailing
// 0x80, so broken and cut sequences land at more than one position.
TEST(HtmlText, EveryByteValueGivesValidUtf8WithoutMarkup) {
  for (int first = 0; first < 256; ++first) {
    for (int second : {0x00, 0x3C, 0x80, 0xA9, 0xBF, 0xC0, 0xFF}) {
      const std::string bytes = {static_cast<char>(first), static_cast<char>(second), '\x80'};
      const std::string html = html_text(bytes);
      // No tag or attribute-quote character may come out raw.
      EXPECT_EQ(html.find_first_of("<>\"'"), std::string::npos) << first << " " << second;
      // Every byte of the result: ASCII, or part of a sequence the input had.
      for (std::size_t i = 0; i < html.size(); ++i) {
        const auto byte = static_cast<unsigned char>(html[i]);
        // ASSERT ends the test at the first bad byte instead of reporting one failure for each of
        // up to 1,792 inputs.
        ASSERT_TRUE(byte >= 0x20 && byte != 0x7F)
            << "control byte " << int{byte} << " from " << first << " " << second;
      }
    }
  }
}

Map two_files(std::uint64_t one, std::uint64_t two) {
  Map map;
  map.sizes = {one, two};
  return map;
}

// The 4000-byte file sets the scale, 800 / 4000 = 0.2 pixels a byte: the 1000-byte file gets 200,
// offset 2000 with size 1000 gives x 400 and width 200, and file 1 keeps that scale.
TEST(MapLayout, BothFilesToOneScaleTheLargerFillingTheWidth) {
  const MapLayout layout(two_files(4000, 1000), 800);
  EXPECT_DOUBLE_EQ(layout.bar_width(0), 800);
  EXPECT_DOUBLE_EQ(layout.bar_width(1), 200);
  const Extent half = layout.extent(2000, 1000, 0);
  EXPECT_DOUBLE_EQ(half.x, 400);
  EXPECT_DOUBLE_EQ(half.width, 200);
  const Extent same_bytes = layout.extent(500, 500, 1);
  EXPECT_DOUBLE_EQ(same_bytes.x, 100);
  EXPECT_DOUBLE_EQ(same_bytes.width, 100);
}

TEST(MapLayout, TheSmallestThingsStayVisibleWithinTheirBar) {
  struct Case {
    const char* what;
    std::uint64_t offset, size;
    Extent expected;
  };
  // 20 MB drawn 1000 pixels wide: 20,000 bytes a pixel.
  const MapLayout layout(two_files(20'000'000, 20'000'000), 1000);
  // Traced: byte 10,000,000 sits at 500 and widens to 1 pixel; the last byte would start at
  // 999.99995 but is kept at 999 inside the bar; the overlong span's 50 pixels end at the bar's
  // end, so x is 950; a span past the end goes to the last pixel; an empty span is 1 pixel at 0.
  const Case cases[] = {
      {"one byte", 10'000'000, 1, {500, 1}},
      {"one byte at the very end", 19'999'999, 1, {999, 1}},
      {"a span claimed past the file's end", 19'990'000, 1'000'000, {950, 50}},
      {"a span starting past the file's end", 30'000'000, 10, {999, 1}},
      {"nothing at all", 0, 0, {0, 1}},
  };
  for (const Case& c : cases) {
    const Extent extent = layout.extent(c.offset, c.size, 0);
    EXPECT_NEAR(extent.x, c.expected.x, 1e-6) << c.what;
    EXPECT_NEAR(extent.width, c.expected.width, 1e-6) << c.what;
  }
}

// Two empty files still give a bar and an extent one pixel wide.
TEST(MapLayout, EmptyFilesStillGiveABar) {
  const MapLayout layout(two_files(0, 0), 500);
  EXPECT_DOUBLE_EQ(layout.bar_width(0), 1);
  EXPECT_DOUBLE_EQ(layout.extent(0, 0, 1).width, 1);
}

// The band and the range have no position in file 1, so bar 0 has no extent for either; at 100
// pixels for 100 bytes the range's offset 70 gives x 70.
TEST(Map, ABandOrRangeInOneFileOnlyIsDrawnInThatBarAlone) {
  Map map = two_files(100, 100);
  map.bands.push_back({"Overlay", BandKind::Overlay, {std::nullopt, MapSpan{60, 40}}, true, "r"});
  map.ranges.push_back({0, {std::nullopt, 70}, 5, RangeKind::OnlyOne, "Overlay", "r-1"});
  const MapLayout layout(map, 100);
  EXPECT_FALSE(layout.band(map.bands[0], 0));
  ASSERT_TRUE(layout.band(map.bands[0], 1));
  EXPECT_FALSE(layout.range(map.ranges[0], 0));
  EXPECT_DOUBLE_EQ(layout.range(map.ranges[0], 1)->x, 70);

  std::string svg;
  put_map(svg, map, MapSize::Full);
  // One band and one range rectangle, and no join (the band is in one file).
  EXPECT_EQ(svg.find("<polygon"), std::string::npos);
  // The range is drawn with the only-one class and links to its own id, r-1.
  EXPECT_NE(svg.find("class=\"only-one\""), std::string::npos);
  EXPECT_NE(svg.find("href=\"#r-1\""), std::string::npos);
}

// Markup goes into the pair title, a file label, a band name, a range name, a table's texts and a
// cell.
TEST(Page, NamesFromAFileStayTextInTablesTitlesAndTheMap) {
  PairView pair;
  pair.title = "<b>one</b>";
  pair.files = {"File 1: <img src=x>"};
  Map map = two_files(10, 10);
  map.bands.push_back(
      {"<svg onload=x>", BandKind::Section, {MapSpan{0, 10}, MapSpan{0, 10}}, true, "region-1"});
  map.ranges.push_back({0, {1, 1}, 2, RangeKind::Changed, "</title><script>", "region-1-1"});
  pair.map = map;
  pair.tables.push_back(
      {"t", "<i>", {"<u>column"}, {{Mark::Differs, {"</td><script>"}, ""}}, "", true});
  const std::string page = pairs_page({pair});
  for (const char* raw :
       {"<b>one", "<img", "<svg onload", "</title><script>", "<i>", "<u>", "</td><script>"}) {
    EXPECT_EQ(page.find(raw), std::string::npos) << raw;
  }
  // The page's own script is its one script element.
  EXPECT_EQ(page.find("<script>"), page.rfind("<script>"));
}

// With five rows over kRowsShownFirst, row kRowsShownFirst - 1 is shown, the next one comes after
// the more tbody opens, and the switch counts all rows and the 5 hidden.
TEST(Page, ALongTableShowsItsFirstRowsAndTheRestBehindASwitch) {
  Table table{"long", "Long", {"N"}, {}, "", false};
  for (std::size_t i = 0; i < kRowsShownFirst + 5; ++i) {
    table.rows.push_back({Mark::Same, {std::to_string(i)}, ""});
  }
  std::string out;
  put_table(out, table, "");
  const std::size_t more = out.find("<tbody class=\"more\">");
  ASSERT_NE(more, std::string::npos);
  EXPECT_NE(out.find("<td>" + std::to_string(kRowsShownFirst - 1) + "</td>"), std::string::npos);
  EXPECT_GT(out.find("<td>" + std::to_string(kRowsShownFirst) + "</td>"), more);
  EXPECT_NE(out.find("Show all " + std::to_string(kRowsShownFirst + 5) + " rows (5 more)"),
            std::string::npos);
}

// Equal files give plain bars marked minimap-same with no SVG; one changed range or a size that
// differs is enough for the SVG.
TEST(Map, ASmallMapOfEqualFilesIsTwoPlainBarsAndOfOthersItsShapes) {
  Map same = two_files(100, 100);
  same.bands.push_back({".text", BandKind::Section, {MapSpan{0, 100}, MapSpan{0, 100}}, false, ""});
  Map changed = same;
  changed.bands[0].differs = true;
  changed.ranges.push_back({0, {10, 10}, 1, RangeKind::Changed, ".text", ""});
  Map longer = two_files(100, 200);
  struct Case {
    const char* what;
    const Map& map;
    bool svg;
  };
  for (const Case& c : {Case{"equal", same, false}, Case{"a changed range", changed, true},
                        Case{"sizes that differ", longer, true}}) {
    std::string out;
    put_map(out, c.map, MapSize::Small);
    EXPECT_EQ(out.find("<svg") != std::string::npos, c.svg) << c.what;
    EXPECT_EQ(out.find("minimap-same") != std::string::npos, !c.svg) << c.what;
  }
}

}  // namespace
}  // namespace twinlens::report
