// Rows whose texts are made when they are read, from records their source
// keeps: a table of 65,535 sections formats the few rows on the screen, not
// all of them.
#pragma once

#include <string>
#include <string_view>

namespace twinlens {

class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual int row_count() const = 0;
  // The text of an existing cell, made into `buffer` (or pointing into the
  // source itself).
  virtual std::string_view text(int row, int column, std::string& buffer) const = 0;
};

}  // namespace twinlens
