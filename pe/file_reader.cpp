#include "pe/file_reader.h"

namespace twinlens {

std::int64_t FileReader::size() {
  std::uint8_t byte = 0;
  const auto holds = [&](std::int64_t offset) { return read_at(offset, &byte, 1) == 1; };
  if (!holds(0)) return 0;
  // A byte at `low`, none at `high`: doubled until the end is passed, then
  // halved down to it.
  std::int64_t low = 0, high = 1;
  while (holds(high)) {
    low = high;
    if (high > (std::int64_t{1} << 61)) return high;
    high *= 2;
  }
  while (high - low > 1) {
    const std::int64_t middle = low + (high - low) / 2;
    (holds(middle) ? low : high) = middle;
  }
  return high;
}

}  // namespace twinlens
