// Where the main window and its controls go, in pixels at 96 DPI, and the one
// way those figures become pixels at a display's DPI. Portable: the native
// tests check the layout at every scale without a window.
#pragma once

#include <array>

#include "tables/grid/table_operations.h"

namespace twinlens {

// The DPI at which one layout pixel is one screen pixel.
inline constexpr int kLayoutDpi = 96;

struct LayoutRect {
  int left = 0, top = 0, right = 0, bottom = 0;

  constexpr int width() const { return right - left; }
  constexpr int height() const { return bottom - top; }
  constexpr bool operator==(const LayoutRect& other) const {
    return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
  }
};

constexpr LayoutRect rect_at(int left, int top, int width, int height) {
  return {left, top, left + width, top + height};
}

// value × to_dpi / from_dpi, rounded to the nearest pixel with halves away
// from zero (as MulDiv rounds). Every scaled figure of the window goes
// through here.
int scale_between_dpis(int value, int from_dpi, int to_dpi);

// A layout figure (96 DPI) at `dpi`.
int scale_for_dpi(int value, int dpi);

// Scales the edges, not the sizes: what does not overlap at 96 DPI never
// overlaps at another DPI, and what lies inside stays inside.
LayoutRect scale_for_dpi(const LayoutRect& rect, int dpi);

// The outer size of the window, frame included.
inline constexpr int kWindowWidth = 697;
inline constexpr int kWindowHeight = 477;

// The controls on the window other than the tables.
enum class WindowPart { EditFile1, OpenFile1, EditFile2, OpenFile2, TabControl, Compare, About };
inline constexpr int kWindowPartCount = 7;

struct PartPlacement {
  WindowPart part;
  LayoutRect bounds;  // client coordinates
};

// In creation order: the two file rows, then the tab control and the buttons
// below it.
const std::array<PartPlacement, kWindowPartCount>& part_placements();

struct TablePlacement {
  TableId table;
  int page;           // the tab page that shows the table
  LayoutRect bounds;  // client coordinates (the tab control's corner plus the table's offset)
};

const std::array<TablePlacement, kTableCount>& table_placements();

LayoutRect part_bounds(WindowPart part);
LayoutRect table_bounds(TableId table);

// The window's frame at `dpi`: the scaled outer size, centred on a screen of
// `screen_width` × `screen_height` (halves rounded towards zero), then moved
// right and down as far as needed to put its top-left corner inside the work
// area, so that a window larger than the screen still shows its title bar.
LayoutRect window_frame(int dpi, int screen_width, int screen_height, const LayoutRect& work_area);

}  // namespace twinlens
