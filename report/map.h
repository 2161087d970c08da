// The map of a comparison: both files drawn to one scale as two bars, one
// above the other, their regions as bands and every differing range over
// them in its kind's colour, each pair of matching regions joined. Drawn
// from plain data as inline SVG, so that it shows without scripting: each
// band and range names itself on hover (its title) and links to its rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace twinlens::report {

enum class BandKind { Headers, Section, Gap, Overlay, Certificates };

// What a differing range is, by its colour. Moved stands for code found at
// another place in the other file; nothing yields it until code is matched
// across moves.
enum class RangeKind { Changed, Noise, Ignored, Moved, OnlyOne };
inline constexpr std::size_t kRangeKinds = 5;
const char* range_kind_key(RangeKind kind);    // "changed", "noise", ...: its CSS class
const char* range_kind_title(RangeKind kind);  // "Changed", "Rebuild noise", ...

struct MapSpan {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// A region of both files: where it lies in each (nothing where a file has
// none), and the anchor of its rows ("" for none).
struct MapBand {
  std::string name;
  BandKind kind = BandKind::Section;
  std::array<std::optional<MapSpan>, 2> spans;
  bool differs = false;
  std::string target;
};

struct MapRange {
  std::size_t band = 0;  // in Map::bands
  // Where it starts in each file; nothing in a file that lacks its bytes.
  std::array<std::optional<std::uint64_t>, 2> offsets;
  std::uint64_t length = 0;
  RangeKind kind = RangeKind::Changed;
  std::string in;  // the structure it lies in
  std::string target;
};

struct Map {
  std::array<std::uint64_t, 2> sizes{};
  std::vector<MapBand> bands;
  std::vector<MapRange> ranges;
};

// Where something is drawn along a bar, in pixels.
struct Extent {
  double x = 0;
  double width = 0;
};

// The map's geometry for bars `width` pixels long at most: the larger file
// fills the width, the smaller is drawn to the same scale. Each extent is at
// least one pixel wide, and ends within its bar, so that the smallest range
// still shows.
class MapLayout {
 public:
  MapLayout(const Map& map, double width);

  double bar_width(std::size_t file) const;
  Extent extent(std::uint64_t offset, std::uint64_t size, std::size_t file) const;
  std::optional<Extent> band(const MapBand& band, std::size_t file) const;
  std::optional<Extent> range(const MapRange& range, std::size_t file) const;

 private:
  std::array<std::uint64_t, 2> sizes_;
  double scale_;  // pixels per byte
};

enum class MapSize {
  Full,   // a pair's page: labelled, every band and range a link with its title
  Small,  // a row of the folder page: only the shapes, a few hundred bytes
};

// The map as an <svg> element (and its legend, for the full map).
void put_map(std::string& out, const Map& map, MapSize size);

}  // namespace twinlens::report
