// libFuzzer target over code/: each input is a file, read as twinlens-diff
// reads it, mapped into functions and compared as code with itself and
// with a copy of itself one byte changed (the byte and how it changes
// chosen by the input). Whatever the bytes: the map's functions lie in the
// file's code, in order and apart; a file compared with itself is
// identical throughout; every function of either file is counted once;
// every note is one line of printable text.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "code/code_comparison.h"
#include "code/function_map.h"
#include "invariant.h"
#include "pe/header_reading.h"
#include "pe/image/image.h"
#include "support/memory_file.h"

namespace twinlens {
namespace {

using fuzz::check;

void check_notes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) {
    check(!note.empty(), "a note says something");
    check(std::all_of(note.begin(), note.end(), [](char c) { return c >= 0x20 && c < 0x7F; }),
          "a note is one line of printable ASCII");
  }
}

void check_map(const FunctionMap& map, const CodeBytes& code) {
  check_notes(map.notes);
  std::uint64_t end = 0;
  for (const MappedFunction& f : map.functions) {
    check(f.rva >= end, "functions in order and apart");
    const CodePiece* piece = code.piece_of(f.rva);
    check(piece != nullptr, "a function starts in the file's code");
    check(f.size > 0 && f.end() <= piece->end(), "a function ends in its section's code");
    end = f.end();
  }
}

void check_comparison(const CodeComparison& c, std::size_t one, std::size_t two) {
  check_notes(c.notes);
  const CodeSummary& s = c.summary;
  check(s.identical + s.moved + s.changed + s.removed == one, "each function of file 1 once");
  check(s.identical + s.moved + s.changed + s.added == two, "each function of file 2 once");
  check(c.functions.size() == one + s.added, "a row per function");
  for (const FunctionRow& row : c.functions) {
    check(row.first_differences.size() <= kShownDifferingInstructions, "a few differences shown");
    check(row.status == FunctionStatus::Changed || row.first_differences.empty(),
          "differences only of changed functions");
  }
}

struct Opened {
  explicit Opened(test::Bytes bytes)
      : file(std::move(bytes)), headers(read_headers(file, ReadingRules{false, true, true})) {}
  test::MemoryFile file;
  HeaderReading headers;
};

}  // namespace
}  // namespace twinlens

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace twinlens;
  // The last two bytes choose the byte the copy changes and by how much;
  // at least one byte of file is left.
  if (size < 3) return 0;
  const std::size_t at = (std::size_t{data[size - 2]} << 8 | data[size - 1]) % (size - 2);
  test::Bytes bytes(data, data + size - 2);
  Opened one(bytes);
  if (one.headers.stop != ReadStop::Complete) return 0;
  const Image image(one.file, one.headers);

  const CodeBytes code = read_code_bytes(image);
  const FunctionMap map = map_functions(image);
  check_map(map, code);
  const CodeComparison self = compare_code(image, image);
  check_comparison(self, map.functions.size(), map.functions.size());
  check(self.summary.identical == map.functions.size(), "a file is identical to itself");
  check(self.strings.added == 0 && self.strings.removed == 0, "a file's strings are its own");

  bytes[at] = static_cast<std::uint8_t>(bytes[at] + 1 + (data[size - 1] & 0x7F));
  Opened two(bytes);
  if (two.headers.stop != ReadStop::Complete) return 0;
  const Image other(two.file, two.headers);
  const FunctionMap other_map = map_functions(other);
  const CodeComparison changed = compare_code(image, other);
  check_comparison(changed, map.functions.size(), other_map.functions.size());
  return 0;
}
