/*
 * Draws the comparison map as inline SVG text. MapLayout turns byte offsets into pixel extents on
 * one scale shared by both files. put_map uses it in one of two ways. The small map merges all
 * shapes of one colour into a single path per CSS class. The full map emits a polygon per join,
 * and wraps each band and range in an <a> that carries an HTML title and an optional anchor, then
 * appends a legend of the range kinds present. Text taken from band and range data goes through
 * html_text or put_html_text, and coordinates go through put_number.
 */
#include "report/map.h"

#include <algorithm>
#include <cstdio>

#include "report/html.h"

namespace twinlens::report {
namespace {

// The total height is two bars plus one gap, and the second bar's top lies at bar + gap.
struct Dimensions {
  double width;  // of the longer bar
  double left;   // room for the bars' labels
  double bar;    // a bar's height
  double gap;    // between the bars, where the joins run
};
// Gives 1008 by 108 pixels: 48 for labels plus 960 for the bars, and 30 + 48 + 30 in height.
constexpr Dimensions kFull{960, 48, 30, 48};
// Gives 160 by 20 pixels, with no room for labels.
constexpr Dimensions kSmall{160, 0, 7, 6};

// A number for SVG: at most one decimal, no trailing zeros.
void put_number(std::string& out, double value) {
  char text[32];
  // Rounds half away from zero to tenths. For example, 3.14 gives 31 and prints "3.1", 12.0 gives
  // 120 and prints "12", and -0.26 gives -3.
  const long tenths = static_cast<long>(value * 10 + (value < 0 ? -0.5 : 0.5));
  if (tenths % 10 == 0) {
    std::snprintf(text, sizeof text, "%ld", tenths / 10);
  } else {
    // The sign is written separately because, for -3 tenths, the whole part -3/10 is 0 and would
    // lose the minus sign.
    std::snprintf(text, sizeof text, "%s%ld.%ld", tenths < 0 ? "-" : "", std::labs(tenths) / 10,
                  std::labs(tenths) % 10);
  }
  out += text;
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

const char* band_class(const MapBand& band, std::size_t index) {
  switch (band.kind) {
    case BandKind::Headers:
      return "b-hdr";
    case BandKind::Section:
      // Neighbouring sections in two tones, so that each shows where it ends.
      return index % 2 == 0 ? "b-sec" : "b-sec2";
    case BandKind::Gap:
      return "b-gap";
    case BandKind::Overlay:
      return "b-ovl";
    case BandKind::Certificates:
      return "b-cert";
  }
  // This is reached only when kind holds a value outside BandKind's named ones.
  return "b-gap";
}

// A rectangle as a path's part: "M x y h w v h h -w z".
void put_rect_path(std::string& out, double x, double y, double width, double height) {
  // Uses relative h and v commands that end back at x, so several rectangles can be joined into
  // one d attribute.
  out += 'M';
  put_number(out, x);
  out += ' ';
  put_number(out, y);
  out += 'h';
  put_number(out, width);
  out += 'v';
  put_number(out, height);
  out += 'h';
  put_number(out, -width);
  out += 'z';
}

void put_rect(std::string& out, const char* css_class, double x, double y, double width,
              double height) {
  out += "<rect class=\"";
  out += css_class;
  out += "\" x=\"";
  put_number(out, x);
  out += "\" y=\"";
  put_number(out, y);
  out += "\" width=\"";
  put_number(out, width);
  out += "\" height=\"";
  put_number(out, height);
  out += "\"/>";
}

// Titles are HTML already: their parts escaped, their lines apart.
std::string band_title(const MapBand& band) {
  // Only the name is escaped; the hex text and line breaks hold no markup characters.
  // put_link_start inserts the result as it is, for example "NAME\nFile 1: 0x200 bytes at
  // 0x400\nFile 2: none".
  std::string title = html_text(band.name);
  for (std::size_t f = 0; f < 2; ++f) {
    title += f == 0 ? "\nFile 1: " : "\nFile 2: ";
    title += band.spans[f] ? hex(band.spans[f]->size) + " bytes at " + hex(band.spans[f]->offset)
                           : std::string("none");
  }
  return title;
}

std::string range_title(const MapRange& range, const MapBand& band) {
  std::string title = std::string(range_kind_title(range.kind)) + ": " +
                      std::to_string(range.length) + (range.length == 1 ? " byte" : " bytes") +
                      " in " + html_text(band.name);
  // The enclosing structure is added only when it is named and differs from the band's name, so
  // "in .text, .text" does not appear.
  if (!range.in.empty() && range.in != band.name) title += ", " + html_text(range.in);
  for (std::size_t f = 0; f < 2; ++f) {
    title += f == 0 ? "\nFile 1: " : "\nFile 2: ";
    title += range.offsets[f] ? "at " + hex(*range.offsets[f]) : std::string("none");
  }
  return title;
}

// tabindex makes the link focusable even without an href. The target is escaped here, but
// title_html must already be HTML.
void put_link_start(std::string& out, const std::string& target, const std::string& title_html,
                    const char* css_class) {
  out += "<a class=\"";
  out += css_class;
  out += '"';
  if (!target.empty()) {
    out += " href=\"#";
    put_html_text(out, target);
    out += '"';
  }
  out += " tabindex=\"0\"><title>";
  out += title_html;
  out += "</title>";
}

}  // namespace

const char* range_kind_key(RangeKind kind) {
  // Indexed by the enum's value, so this order and the titles' order must follow RangeKind's
  // declaration, with kRangeKinds entries.
  static const char* const keys[] = {"changed", "noise", "ignored", "moved", "only-one"};
  return keys[static_cast<std::size_t>(kind)];
}

const char* range_kind_title(RangeKind kind) {
  static const char* const titles[] = {"Changed", "Rebuild noise", "Ignored", "Moved",
                                       "In one file only"};
  return titles[static_cast<std::size_t>(kind)];
}

// The larger file fills `width`; the max with 1 keeps two empty files from dividing by zero. For
// example, 960 pixels over 0x1000 bytes gives 0.234375 pixels per byte.
MapLayout::MapLayout(const Map& map, double width)
    : sizes_(map.sizes),
      scale_(width / static_cast<double>(
                         std::max<std::uint64_t>(1, std::max(map.sizes[0], map.sizes[1])))) {}

double MapLayout::bar_width(std::size_t file) const {
  // An empty file still gets a one-pixel bar.
  return std::max(1.0, static_cast<double>(sizes_[file]) * scale_);
}

Extent MapLayout::extent(std::uint64_t offset, std::uint64_t size, std::size_t file) const {
  const double bar = bar_width(file);
  Extent extent{static_cast<double>(offset) * scale_,
                std::max(1.0, static_cast<double>(size) * scale_)};
  // Past the bar's end (a span a file claims beyond itself) or in its last
  // pixel: moved back so that the pixel it takes lies within the bar.
  extent.width = std::min(extent.width, bar);
  // For example, with a bar of 100, a one-pixel range at x 99.6 moves to 99. A span starting at x
  // 150 moves to 100 minus its width, and one wider than the bar becomes the whole bar at 0.
  extent.x = std::min(extent.x, bar - extent.width);
  return extent;
}

std::optional<Extent> MapLayout::band(const MapBand& band, std::size_t file) const {
  if (!band.spans[file]) return std::nullopt;
  return extent(band.spans[file]->offset, band.spans[file]->size, file);
}

std::optional<Extent> MapLayout::range(const MapRange& range, std::size_t file) const {
  if (!range.offsets[file]) return std::nullopt;
  return extent(*range.offsets[file], range.length, file);
}

void put_map(std::string& out, const Map& map, MapSize size) {
  const bool full = size == MapSize::Full;
  const Dimensions d = full ? kFull : kSmall;
  // Two equal files drawn small are two whole plain bars: drawn by the style
  // sheet, not as an <svg> each (thousands of them slowed a folder's page).
  const bool any_difference =
      !map.ranges.empty() || std::any_of(map.bands.begin(), map.bands.end(),
                                         [](const MapBand& band) { return band.differs; });
  // Unequal sizes still need an <svg>, because the two bars then have different lengths.
  if (!full && !any_difference && map.sizes[0] == map.sizes[1]) {
    out += "<span class=\"minimap-same\" role=\"img\" aria-label=\"Map of both files\"></span>";
    return;
  }
  const MapLayout layout(map, d.width);
  // The second bar's top; both bars are drawn at the same x origin.
  const double top[2] = {0, d.bar + d.gap};
  const double height = 2 * d.bar + d.gap;

  out += "<svg class=\"";
  out += full ? "map" : "minimap";
  out += "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  put_number(out, d.left + d.width);
  out += "\" height=\"";
  put_number(out, height);
  out += "\" viewBox=\"0 0 ";
  put_number(out, d.left + d.width);
  out += ' ';
  put_number(out, height);
  out += "\" role=\"img\" aria-label=\"Map of both files\">";

  if (!full) {
    // One path per colour: the bars, the joins, then the ranges on top.
    std::string bars, joins, differing;
    std::array<std::string, kRangeKinds> ranges;
    for (std::size_t f = 0; f < 2; ++f) put_rect_path(bars, 0, top[f], layout.bar_width(f), d.bar);
    for (const MapBand& band : map.bands) {
      const auto one = layout.band(band, 0), two = layout.band(band, 1);
      if (band.differs) {
        for (std::size_t f = 0; f < 2; ++f) {
          if (const auto extent = layout.band(band, f)) {
            put_rect_path(differing, extent->x, top[f], extent->width, d.bar);
          }
        }
      }
      // Joins are drawn only for differing bands present in both files. Each join is a
      // quadrilateral from the bottom edge of file 1's extent (y = d.bar) to the top of file 2's.
      if (!one || !two || !band.differs) continue;
      joins += 'M';
      put_number(joins, one->x);
      joins += ' ';
      put_number(joins, d.bar);
      joins += 'L';
      put_number(joins, two->x);
      joins += ' ';
      put_number(joins, top[1]);
      joins += 'h';
      put_number(joins, two->width);
      joins += 'L';
      put_number(joins, one->x + one->width);
      joins += ' ';
      put_number(joins, d.bar);
      joins += 'z';
    }
    for (const MapRange& range : map.ranges) {
      for (std::size_t f = 0; f < 2; ++f) {
        if (const auto extent = layout.range(range, f)) {
          // Ranges are grouped by kind, so each kind becomes one path in its own colour.
          put_rect_path(ranges[static_cast<std::size_t>(range.kind)], extent->x, top[f],
                        extent->width, d.bar);
        }
      }
    }
    // Empty paths are skipped, so kinds with no ranges leave no element.
    const auto put_path = [&out](const char* css_class, const std::string& path) {
      if (path.empty()) return;
      out += "<path class=\"";
      out += css_class;
      out += "\" d=\"";
      out += path;
      out += "\"/>";
    };
    // Paint order is bars, differing bands, joins, then each range kind; later paths cover earlier
    // ones.
    put_path("b-bar", bars);
    put_path("b-diff", differing);
    put_path("join", joins);
    for (std::size_t k = 0; k < kRangeKinds; ++k) {
      put_path(range_kind_key(static_cast<RangeKind>(k)), ranges[k]);
    }
    out += "</svg>";
    return;
  }

  for (std::size_t f = 0; f < 2; ++f) {
    out += "<text class=\"bar-label\" x=\"0\" y=\"";
    // The baseline sits 4 pixels below the bar's middle, roughly centring the text.
    put_number(out, top[f] + d.bar / 2 + 4);
    out += f == 0 ? "\">File 1</text>" : "\">File 2</text>";
  }
  // Everything below is shifted right by d.left, so bar coordinates start after the labels.
  out += "<g transform=\"translate(";
  put_number(out, d.left);
  out += " 0)\">";
  // Joins first, under the bands.
  for (const MapBand& band : map.bands) {
    const auto one = layout.band(band, 0), two = layout.band(band, 1);
    // Unlike the small map, every band present in both files gets a join; the differing ones also
    // get join-diff.
    if (!one || !two) continue;
    out += "<polygon class=\"join";
    if (band.differs) out += " join-diff";
    out += "\" points=\"";
    const double points[8] = {
        one->x, d.bar, one->x + one->width, d.bar, two->x + two->width, top[1], two->x, top[1]};
    for (std::size_t i = 0; i < 8; ++i) {
      // A comma joins x to y, and a space separates the points: odd i takes ",", even i takes " ".
      if (i > 0) out += i % 2 == 0 ? " " : ",";
      put_number(out, points[i]);
    }
    out += "\"/>";
  }
  for (std::size_t b = 0; b < map.bands.size(); ++b) {
    const MapBand& band = map.bands[b];
    put_link_start(out, band.target, band_title(band), "band");
    for (std::size_t f = 0; f < 2; ++f) {
      const auto extent = layout.band(band, f);
      if (!extent) continue;
      put_rect(out, band_class(band, b), extent->x, top[f], extent->width, d.bar);
      // The name where it fits (about 6.5 pixels a character).
      if (extent->width >= 6.5 * static_cast<double>(band.name.size()) + 6) {
        out += "<text class=\"band-label\" x=\"";
        put_number(out, extent->x + 3);
        out += "\" y=\"";
        put_number(out, top[f] + d.bar / 2 + 4);
        out += "\">";
        put_html_text(out, band.name);
        out += "</text>";
      }
    }
    out += "</a>";
  }
  for (const MapRange& range : map.ranges) {
    // range.band is used as an index without a check, so it must lie within map.bands.
    const MapBand& band = map.bands[range.band];
    put_link_start(out, range.target, range_title(range, band), "range");
    for (std::size_t f = 0; f < 2; ++f) {
      if (const auto extent = layout.range(range, f)) {
        // The range is inset 2 pixels top and bottom, so the band's colour shows around it.
        put_rect(out, range_kind_key(range.kind), extent->x, top[f] + 2, extent->width, d.bar - 4);
      }
    }
    out += "</a>";
  }
  out += "</g></svg>";

  // The legend: the colours of the kinds drawn.
  std::array<bool, kRangeKinds> drawn{};
  // The legend names only the kinds that have at least one range.
  for (const MapRange& range : map.ranges) drawn[static_cast<std::size_t>(range.kind)] = true;
  out += "<p class=\"legend\">";
  for (std::size_t k = 0; k < kRangeKinds; ++k) {
    if (!drawn[k]) continue;
    out += "<span class=\"swatch ";
    out += range_kind_key(static_cast<RangeKind>(k));
    out += "\"></span>";
    out += range_kind_title(static_cast<RangeKind>(k));
    out += ' ';
  }
  out += "<span class=\"map-info\" aria-live=\"polite\"></span></p>";
}

}  // namespace twinlens::report
