// A file built in memory, read as twinlens-diff reads it, for the structure
// readers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pe/header_reading.h"
#include "pe/image/image.h"
#include "support/memory_file.h"
#include "support/pe_builder.h"

namespace twinlens {

inline void PrintTo(const FileSpan& span, std::ostream* out) {
  *out << "{" << span.offset << ", " << span.size << "}";
}

namespace test {

inline constexpr ReadingRules kCommandRules{false, true, true};

// The builder's PE32 or PE32+ file with its sections' raw data laid out.
inline Bytes laid_out(bool plus) {
  Bytes bytes = plus ? make_pe32_plus() : make_pe32();
  lay_out_raw_data(bytes);
  return bytes;
}

class OpenedFile {
 public:
  explicit OpenedFile(Bytes bytes)
      : file_(std::move(bytes)),
        headers_(read_headers(file_, kCommandRules)),
        image_(file_, headers_) {
    EXPECT_EQ(headers_.stop, ReadStop::Complete);
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  const Image& image() const { return image_; }
  const MemoryFile& file() const { return file_; }

 private:
  MemoryFile file_;
  HeaderReading headers_;
  Image image_;
};

// A hostile file for a reader's table of cases: the change that makes it
// from a valid one, how many entries the reader still reads from it and its
// notes, word for word; anything further is for `check` to look at.
template <class Reading>
struct HostileCase {
  const char* name;
  std::function<void(Bytes&)> change;
  std::size_t entries;
  std::vector<std::string> notes;
  std::function<void(const Reading&)> check = [](const Reading&) {};
};

template <class Reading>
void PrintTo(const HostileCase<Reading>& c, std::ostream* out) {
  *out << c.name;
}

}  // namespace test
}  // namespace twinlens
