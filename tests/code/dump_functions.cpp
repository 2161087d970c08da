// Prints what code/ makes of files, as JSON: `map FILE` a file's function
// map, `compare FILE1 FILE2` the two files compared as code, `readers
// FILE...` the records of the readers an independent reader can check (the
// COFF function symbols, the exception directory's functions and pieces,
// the base relocations), a line a file. The accuracy test
// (check_accuracy.py) and the readers' check (check_readers.py) read it; by
// hand it shows what a pair does.
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "code/base_relocations.h"
#include "code/code_comparison.h"
#include "code/coff_symbols.h"
#include "code/exception_functions.h"
#include "code/function_map.h"
#include "pe/file_reader.h"
#include "pe/header_reading.h"
#include "pe/image/image.h"

namespace twinlens {
namespace {

using nlohmann::json;

// Keeps the reader, its headers and the image built from them together for one file. Members are
// destroyed in reverse order, so the image goes first and the reader last; `image` stays empty
// until `open` has read complete headers.
struct Opened {
  std::unique_ptr<FileReader> file;
  HeaderReading headers;
  std::optional<Image> image;
};

// Fills `opened` step by step and returns false at the first failure, after one line on stderr
// naming the path; on false, `image` is left empty, so callers must not dereference it.
bool open(const std::string& path, Opened& opened) {
  opened.file = open_file_for_reading(path);
  if (!opened.file) {
    std::cerr << "dump_functions: " << path << ": cannot open\n";
    return false;
  }
  opened.headers = read_headers(*opened.file, ReadingRules{false, true, true});
  // Any stop other than `Complete` is refused, so an image is only ever built over fully read
  // headers.
  if (opened.headers.stop != ReadStop::Complete) {
    std::cerr << "dump_functions: " << path << ": not a complete PE file\n";
    return false;
  }
  opened.image.emplace(*opened.file, opened.headers);
  return true;
}

// Turns an absent value into JSON null and a present one into its own JSON value, so both files'
// columns keep their place in a row.
template <class T>
json optional_json(const std::optional<T>& value) {
  return value ? json(*value) : json();
}

// One object per mapped function, in the map's order; an empty name is written as null rather than
// as an empty string.
json map_json(const FunctionMap& map) {
  json functions = json::array();
  for (const MappedFunction& f : map.functions) {
    functions.push_back({{"rva", f.rva},
                         {"size", f.size},
                         {"name", f.name.empty() ? json() : json(f.name)},
                         {"source", source_name(f.source)},
                         {"size_guessed", f.size_guessed}});
  }
  return {{"functions", functions}, {"notes", map.notes}};
}

// Each `rva` and `size` is a two-element array, first file then second, with null where a file has
// no such function; each first difference becomes a `[one, two]` pair.
json comparison_json(const CodeComparison& c) {
  json rows = json::array();
  for (const FunctionRow& row : c.functions) {
    json differences = json::array();
    for (const InstructionPair& pair : row.first_differences) {
      differences.push_back({pair.one, pair.two});
    }
    rows.push_back({{"name", optional_json(row.name)},
                    {"status", status_name(row.status)},
                    {"rva", {optional_json(row.rva[0]), optional_json(row.rva[1])}},
                    {"size", {optional_json(row.size[0]), optional_json(row.size[1])}},
                    {"instructions_differing", row.instructions_differing},
                    {"first_differences", differences}});
  }
  return {{"summary",
           {{"identical", c.summary.identical},
            {"moved", c.summary.moved},
            {"changed", c.summary.changed},
            {"added", c.summary.added},
            {"removed", c.summary.removed}}},
          {"disassembled", c.disassembled},
          {"functions", rows},
          {"strings",
           {{"added", c.strings.added},
            {"removed", c.strings.removed},
            {"first_added", c.strings.first_added},
            {"first_removed", c.strings.first_removed}}},
          {"notes", c.notes}};
}

// The exception records are one flat array: each function's `[begin, end]` is followed directly by
// its pieces' pairs, so the shape alone does not separate functions from pieces.
json readers_json(const Image& image) {
  json symbols = json::array();
  for (const CoffFunctionSymbol& s : read_coff_function_symbols(image).functions) {
    symbols.push_back({s.name, s.rva});
  }
  json exceptions = json::array();
  for (const ExceptionFunction& f : read_exception_functions(image).functions) {
    exceptions.push_back({f.begin, f.end});
    for (const auto& piece : f.pieces) exceptions.push_back({piece.first, piece.second});
  }
  json relocations = json::array();
  for (const BaseRelocation& r : read_base_relocations(image).relocations) {
    relocations.push_back({r.rva, r.width});
  }
  return {{"symbols", symbols}, {"exceptions", exceptions}, {"relocations", relocations}};
}

}  // namespace
}  // namespace twinlens

// Exits with 0 when output was written and 2 on a wrong argument count or a file that `map` or
// `compare` cannot open.
int main(int argc, char** argv) {
  using namespace twinlens;
  const std::string mode = argc > 1 ? argv[1] : "";
  // Argument counts are exact: `map` takes one file, `compare` two; anything else falls through to
  // the usage line.
  if (mode == "map" && argc == 3) {
    Opened file;
    if (!open(argv[2], file)) return 2;
    std::cout << map_json(map_functions(*file.image)).dump() << "\n";
    return 0;
  }
  if (mode == "compare" && argc == 4) {
    Opened one, two;
    // The `||` stops at the first failure, so if the first file cannot be opened, the second is
    // never opened.
    if (!open(argv[2], one) || !open(argv[3], two)) return 2;
    std::cout << comparison_json(compare_code(*one.image, *two.image)).dump() << "\n";
    return 0;
  }
  // A file that cannot be opened still gets its line, holding only its `file` key, and the exit
  // code stays 0; the reason goes to stderr.
  if (mode == "readers" && argc >= 3) {
    for (int i = 2; i < argc; ++i) {
      Opened file;
      json out = {{"file", argv[i]}};
      // `update` adds the three reader arrays beside the `file` key in the same object.
      if (open(argv[i], file)) out.update(readers_json(*file.image));
      std::cout << out.dump() << "\n";
    }
    return 0;
  }
  std::cerr << "usage: dump_functions map FILE | compare FILE1 FILE2 | readers FILE...\n";
  return 2;
}
