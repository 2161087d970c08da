// The structures inside a file (file_structures.h) as twinlens-diff
// compares them: each becomes a table of named fields, compared field by
// field between two files; and each says where its parts lie, so that
// differing bytes can be put down to them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "comparison/file_structures.h"
#include "comparison/noise.h"

namespace twinlens::cli {

// Bytes from the file as text: valid UTF-8 as it is, every other byte and
// every control character as \xNN, so that what is printed is valid UTF-8
// and one line (a PDB path is bytes, in no stated encoding).
std::string printable_text(std::string_view bytes);

// One decoded field of a structure, beside the other file's.
struct FieldRow {
  std::string name;
  // Per file: the field's text, or nothing where that file has no such field.
  std::vector<std::optional<std::string>> values;
  bool differs = false;
  bool ignored = false;  // rebuild noise with --reproducible, or --ignore of its directory
  // Why it differs, where that is known: rebuild noise, or its usual cause.
  std::string note;

  bool counts() const { return differs && !ignored; }
};

struct StructureTable {
  // "debug_directory", "codeview", "repro", "rich_header", "certificates",
  // "authenticode", "signature" (the first), "signature_2", ...
  std::string key;
  std::string title;  // "Debug directory", ..., "Signature 2"
  std::vector<FieldRow> rows;
};

// The tables of one file (shown) or two (compared); a table only where a
// file has the structure.
std::vector<StructureTable> structure_tables(const std::vector<const FileStructures*>& files,
                                             const ContentOptions& options);

// A named byte span of a file: where a part of a decoded structure lies,
// with the row --ignore names it by and the rebuild noise it is, for the
// comparison of bytes to put differing bytes down to.
struct NamedSpan {
  FileSpan span;
  std::string name;
  std::string row_name;  // the directory entry's, for --ignore
  Noise noise = Noise::None;
  // The noise (and --ignore) hold only for bytes the other file lacks.
  bool only_alone = false;
};
std::vector<NamedSpan> named_spans(const FileStructures& structures);

}  // namespace twinlens::cli
