// The main window's layout at every display scale from 100 % to 300 %, one
// DPI at a time, without a window: the scaling's rounding, controls that never
// overlap, tables inside the tab control, columns inside their tables, and
// where the frame goes on screens of every size.
#include "app/window_layout.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tables/grid/table_layout.h"

namespace twinlens {

// GoogleTest calls this to print a failing LayoutRect as its four edges.
void PrintTo(const LayoutRect& rect, std::ostream* out) {
  *out << "{" << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom << "}";
}

namespace {

// 96 to 288 DPI covers 100 % to 300 %.
constexpr int kLowestDpi = 96;
constexpr int kHighestDpi = 288;

TEST(ScaleBetweenDpis, RoundsToTheNearestPixelWithHalvesAwayFromZero) {
  struct Case {
    int value, from_dpi, to_dpi, expected;
  };
  // Each expected value is value*to/from rounded to the nearest integer, with halves rounded away
  // from zero: 697*144/96 = 1045.5 gives 1046, and -11*144/96 = -16.5 gives -17.
  const Case cases[] = {
      {697, 96, 96, 697},    // 100 %: unchanged
      {697, 96, 144, 1046},  // 1045.5
      {477, 96, 144, 716},   // 715.5
      {70, 96, 120, 88},     // 87.5
      {150, 96, 168, 263},   // 262.5
      {13, 96, 120, 16},     // 16.25
      {15, 96, 120, 19},     // 18.75
      {-12, 96, 144, -18},   // font heights are negative
      {-11, 96, 144, -17},   // -16.5
      {-18, 144, 96, -12},   // back from a system font made at 144
      {-17, 144, 120, -14},  // -14.17
      {0, 96, 288, 0},
      {1, 96, 288, 3},
      {1, 96, 120, 1},                     // 1.25
      {50'000'000, 96, 288, 150'000'000},  // no overflow on the way
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scale_between_dpis(c.value, c.from_dpi, c.to_dpi), c.expected)
        << c.value << " from " << c.from_dpi << " to " << c.to_dpi;
  }
}

// A zero or negative DPI on either side returns the value unchanged.
TEST(ScaleBetweenDpis, LeavesTheValueAloneForADpiThatIsNone) {
  EXPECT_EQ(scale_between_dpis(100, 0, 144), 100);
  EXPECT_EQ(scale_between_dpis(100, 96, 0), 100);
  EXPECT_EQ(scale_between_dpis(100, -96, 144), 100);
}

TEST(WindowLayout, At96DpiEveryFigureIsTheLayoutsOwn) {
  const LayoutRect parts[] = {
      rect_at(8, 16, 576, 20),   rect_at(592, 14, 88, 24),  rect_at(8, 46, 576, 20),
      rect_at(592, 44, 88, 24),  rect_at(14, 73, 664, 327), rect_at(408, 409, 112, 32),
      rect_at(568, 408, 96, 32),
  };
  // There are seven parts, compared in order; at 96 DPI scale_for_dpi must return each one's own
  // figures.
  ASSERT_EQ(part_placements().size(), std::size(parts));
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    EXPECT_EQ(scale_for_dpi(part_placements()[i].bounds, 96), parts[i]) << "part " << i;
  }
  // Table offsets from the tab control's corner at (14, 73).
  const LayoutRect tables[] = {
      rect_at(14 + 15, 73 + 33, 632, 264), rect_at(14 + 15, 73 + 33, 632, 272),
      rect_at(14 + 15, 73 + 33, 632, 272), rect_at(14 + 16, 73 + 27, 632, 272),
      rect_at(14 + 24, 73 + 32, 487, 127), rect_at(14 + 24, 73 + 175, 487, 129),
  };
  ASSERT_EQ(table_placements().size(), std::size(tables));
  for (std::size_t i = 0; i < std::size(tables); ++i) {
    EXPECT_EQ(scale_for_dpi(table_placements()[i].bounds, 96), tables[i]) << "table " << i;
  }
}

// The comparisons are strict, so rectangles that only share an edge do not count as overlapping.
bool overlap(const LayoutRect& a, const LayoutRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The inner rectangle may touch the outer one's edges.
bool inside(const LayoutRect& inner, const LayoutRect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

TEST(WindowLayout, AtEveryDpiNoControlsOverlapAndTablesLieOnTheTabControl) {
  // Every integer DPI is tried, because rounding each edge on its own can make neighbours meet at
  // scales between the usual steps.
  for (int dpi = kLowestDpi; dpi <= kHighestDpi; ++dpi) {
    SCOPED_TRACE(testing::Message() << dpi << " DPI");
    // The frame is the window size scaled to this DPI, and every part must lie within it.
    const LayoutRect frame =
        rect_at(0, 0, scale_for_dpi(kWindowWidth, dpi), scale_for_dpi(kWindowHeight, dpi));
    const auto& parts = part_placements();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const LayoutRect a = scale_for_dpi(parts[i].bounds, dpi);
      EXPECT_GT(a.width(), 0);
      EXPECT_GT(a.height(), 0);
      EXPECT_TRUE(inside(a, frame)) << "part " << i;
      for (std::size_t j = i + 1; j < parts.size(); ++j) {
        EXPECT_FALSE(overlap(a, scale_for_dpi(parts[j].bounds, dpi))) << i << " and " << j;
      }
    }
    const LayoutRect tab = scale_for_dpi(part_bounds(WindowPart::TabControl), dpi);
    for (const TablePlacement& a : table_placements()) {
      const LayoutRect rect = scale_for_dpi(a.bounds, dpi);
      EXPECT_TRUE(inside(rect, tab)) << "table " << static_cast<int>(a.table);
      for (const TablePlacement& b : table_placements()) {
        // Only tables on the same page are compared, and each pair is checked once with a.table <
        // b.table.
        if (a.page != b.page || a.table >= b.table) continue;
        EXPECT_FALSE(overlap(rect, scale_for_dpi(b.bounds, dpi)))
            << static_cast<int>(a.table) << " and " << static_cast<int>(b.table);
      }
    }
  }
}

// The columns fill no more than their table at 96 DPI; rounding each
// column on its own must not push them past the table's edge at any DPI.
TEST(WindowLayout, AtEveryDpiTheColumnsFitTheirTable) {
  for (int dpi = kLowestDpi; dpi <= kHighestDpi; ++dpi) {
    for (const TablePlacement& placement : table_placements()) {
      int total = 0;
      // Each column width is scaled and rounded on its own before it is added to the total.
      for (const TableColumn& column : table_columns(placement.table)) {
        total += scale_for_dpi(column.width, dpi);
      }
      EXPECT_LE(total, scale_for_dpi(placement.bounds, dpi).width())
          << "table " << static_cast<int>(placement.table) << " at " << dpi << " DPI";
    }
  }
}

TEST(WindowFrame, IsCentredAndKeepsItsTitleBarInTheWorkArea) {
  struct Case {
    const char* what;
    int dpi, screen_width, screen_height;
    LayoutRect work_area, expected;
  };
  // The frame is centred on the whole screen, with halves dropped, then moved right or down so its
  // corner is no further up or left than the work area's. At 96 DPI on 1024×768: (1024-697)/2 =
  // 163 and (768-477)/2 = 145. When the frame is wider than the screen, left becomes 0. The frame
  // is not moved up for the work area's bottom: on a 640×480 screen, top = 1 even though 1+477
  // passes 440.
  const Case cases[] = {
      {"96 DPI, the layout's own frame",
       96,
       1024,
       768,
       {0, 0, 1024, 728},
       rect_at(163, 145, 697, 477)},
      {"odd room halves towards zero",
       96,
       1000,
       700,
       {0, 0, 1000, 700},
       rect_at(151, 111, 697, 477)},
      {"144 DPI on a large screen",
       144,
       2560,
       1440,
       {0, 0, 2560, 1400},
       rect_at(757, 362, 1046, 716)},
      {"144 DPI, a little too wide", 144, 1024, 768, {0, 0, 1024, 768}, rect_at(0, 26, 1046, 716)},
      {"192 DPI, larger than the screen",
       192,
       1024,
       768,
       {0, 0, 1024, 768},
       rect_at(0, 0, 1394, 954)},
      {"task bars on the left and at the top",
       288,
       1920,
       1080,
       {60, 40, 1920, 1080},
       rect_at(60, 40, 2091, 1431)},
      {"96 DPI on a screen smaller than the window",
       96,
       640,
       480,
       {0, 0, 640, 440},
       rect_at(0, 1, 697, 477)},
  };
  // window_frame takes the DPI, the screen size and the work area, and returns the frame's
  // rectangle.
  for (const Case& c : cases) {
    EXPECT_EQ(window_frame(c.dpi, c.screen_width, c.screen_height, c.work_area), c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace twinlens
