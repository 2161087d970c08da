// A file in memory for the readers under test, remembering how much each
// read asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pe/file_reader.h"
#include "support/pe_builder.h"

namespace twinlens::test {

class MemoryFile : public FileReader {
 public:
  explicit MemoryFile(Bytes bytes) : bytes_(std::move(bytes)) {}

  std::size_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override;
  std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }

  std::vector<std::size_t> asked;  // bytes asked for, read by read

 private:
  Bytes bytes_;
};

}  // namespace twinlens::test
