/*
 * Holds the window's layout as constexpr tables in 96-DPI pixels, indexed by enum value, and
 * converts any figure to another DPI through one rounding routine. The window frame is scaled the
 * same way, centred on the screen, then clamped to the work area.
 */
#include "app/window_layout.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace twinlens {

int scale_between_dpis(int value, int from_dpi, int to_dpi) {
  // A non-positive DPI on either side returns the value unscaled, as does an unchanged DPI.
  if (from_dpi <= 0 || to_dpi <= 0 || from_dpi == to_dpi) return value;
  const std::int64_t product = std::int64_t{value} * to_dpi;
  // Halves round away from zero by adding half the divisor to the magnitude before dividing. For
  // 15 scaled from 96 to 144 DPI: 2160 + 48 = 2208, and 2208 / 96 = 23, so 22.5 becomes 23; for
  // -15 the result is -23.
  const std::int64_t magnitude = (product < 0 ? -product : product) + from_dpi / 2;
  const std::int64_t rounded = magnitude / from_dpi;
  return static_cast<int>(product < 0 ? -rounded : rounded);
}

int scale_for_dpi(int value, int dpi) {
  return scale_between_dpis(value, kLayoutDpi, dpi);
}

LayoutRect scale_for_dpi(const LayoutRect& rect, int dpi) {
  return {scale_for_dpi(rect.left, dpi), scale_for_dpi(rect.top, dpi),
          scale_for_dpi(rect.right, dpi), scale_for_dpi(rect.bottom, dpi)};
}

namespace {

// The tables are placed from the tab control's top-left corner.
constexpr int kTabLeft = 14;
constexpr int kTabTop = 73;

constexpr LayoutRect on_tab(int left, int top, int width, int height) {
  return rect_at(kTabLeft + left, kTabTop + top, width, height);
}

constexpr std::array<PartPlacement, kWindowPartCount> kPartPlacements = {{
    {WindowPart::EditFile1, rect_at(8, 16, 576, 20)},
    {WindowPart::OpenFile1, rect_at(592, 14, 88, 24)},
    {WindowPart::EditFile2, rect_at(8, 46, 576, 20)},
    {WindowPart::OpenFile2, rect_at(592, 44, 88, 24)},
    {WindowPart::TabControl, rect_at(kTabLeft, kTabTop, 664, 327)},
    {WindowPart::Compare, rect_at(408, 409, 112, 32)},
    {WindowPart::About, rect_at(568, 408, 96, 32)},
}};

// Both section tables share page 4, one above the other. Sections1 ends at client y 232 (73 + 32 +
// 127), and Sections2 starts below it at 248 (73 + 175).
constexpr std::array<TablePlacement, kTableCount> kTablePlacements = {{
    {TableId::Dos, 0, on_tab(15, 33, 632, 264)},
    {TableId::FileHeader, 1, on_tab(15, 33, 632, 272)},
    {TableId::OptionalHeader, 2, on_tab(15, 33, 632, 272)},
    {TableId::Directory, 3, on_tab(16, 27, 632, 272)},
    {TableId::Sections1, 4, on_tab(24, 32, 487, 127)},
    {TableId::Sections2, 4, on_tab(24, 175, 487, 129)},
}};

// part_bounds and table_bounds look a placement up by its position.
constexpr bool in_enum_order() {
  for (std::size_t i = 0; i < kPartPlacements.size(); ++i) {
    if (static_cast<std::size_t>(kPartPlacements[i].part) != i) return false;
  }
  for (std::size_t i = 0; i < kTablePlacements.size(); ++i) {
    if (static_cast<std::size_t>(kTablePlacements[i].table) != i) return false;
  }
  return true;
}
static_assert(in_enum_order());

}  // namespace

const std::array<PartPlacement, kWindowPartCount>& part_placements() {
  return kPartPlacements;
}

const std::array<TablePlacement, kTableCount>& table_placements() {
  return kTablePlacements;
}

LayoutRect part_bounds(WindowPart part) {
  return part_placements()[static_cast<std::size_t>(part)].bounds;
}

LayoutRect table_bounds(TableId table) {
  return table_placements()[static_cast<std::size_t>(table)].bounds;
}

LayoutRect window_frame(int dpi, int screen_width, int screen_height, const LayoutRect& work_area) {
  const int width = scale_for_dpi(kWindowWidth, dpi);
  const int height = scale_for_dpi(kWindowHeight, dpi);
  // A frame wider than the screen clamps to the work area's edge. At 192 DPI the width is 1394; on
  // a 1280-wide screen (1280 - 1394) / 2 = -57, which is raised to work_area.left.
  const int left = std::max((screen_width - width) / 2, work_area.left);
  const int top = std::max((screen_height - height) / 2, work_area.top);
  return rect_at(left, top, width, height);
}

}  // namespace twinlens
