/*
 * Serves reads from bytes held in memory and logs each request's count before checking bounds.
 */
#include "support/memory_file.h"

#include <algorithm>
#include <cstring>

namespace twinlens::test {

std::size_t MemoryFile::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  asked.push_back(count);
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= bytes_.size()) return 0;
  const auto at = static_cast<std::size_t>(offset);
  // With 10 bytes, offset 8 and count 4 copy 2.
  const std::size_t got = std::min<std::size_t>(count, bytes_.size() - at);
  std::memcpy(buffer, bytes_.data() + at, got);
  return got;
}

}  // namespace twinlens::test
