// Two files compared as code, not as bytes: functions matched across
// moves, and each pair's code compared once what moves with other code is
// masked (relative branch and call displacements, RIP-relative
// displacements, the places the base relocation table lists and, in 32-bit
// code without relocations, absolute addresses into the image). Also the
// strings of the sections that are not code, compared as sets.
//
// The result is plain records that know nothing of formats.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "code/function_map.h"
#include "pe/image/image.h"

namespace twinlens {

enum class FunctionStatus {
  Identical,  // the same masked code at the same RVA
  Moved,      // the same masked code at another RVA
  Changed,    // matched, with other code
  Added,      // only in the second file
  Removed,    // only in the first file
};

const char* status_name(FunctionStatus status);  // "identical", "moved", ...

// How many of a changed function's differing instructions are shown side
// by side: the first ones, which usually tell what the change is.
inline constexpr std::size_t kShownDifferingInstructions = 8;
// The largest table of instruction pairs the difference count is worked
// out on (after the common start and end are set aside); a larger change
// counts every instruction of the longer middle as differing.
inline constexpr std::size_t kMaxInstructionDiffCells = 4 * 1024 * 1024;
// The most candidate pairs compared for similarity between two matched
// neighbours: a larger gap leaves its functions added and removed.
inline constexpr std::size_t kMaxSimilarityPairs = 1024 * 1024;
// Two functions with at least this share of instructions in common (masked)
// are taken for one function changed.
inline constexpr double kMinSimilarity = 0.5;

// One instruction pair of a changed function; a side without an
// instruction there is empty.
struct InstructionPair {
  std::string one, two;
};

// How two functions were paired.
enum class MatchedBy { Name, Content, Order, Similarity, Nothing };

struct FunctionRow {
  std::optional<std::string> name;  // the first file's name, else the second's
  FunctionStatus status = FunctionStatus::Identical;
  MatchedBy matched_by = MatchedBy::Nothing;
  std::array<std::optional<std::uint32_t>, 2> rva;
  std::array<std::optional<std::uint32_t>, 2> size;
  std::array<std::size_t, 2> instructions{};       // compared in each (padding left out)
  std::size_t instructions_differing = 0;          // changed functions
  std::vector<InstructionPair> first_differences;  // changed functions
};

struct CodeSummary {
  std::size_t identical = 0, moved = 0, changed = 0, added = 0, removed = 0;
};

// How many strings to show of those added and removed.
inline constexpr std::size_t kShownStrings = 10;

struct StringChanges {
  std::size_t strings[2] = {0, 0};  // distinct strings in each file
  std::size_t added = 0, removed = 0;
  std::vector<std::string> first_added, first_removed;  // in file order, UTF-8
};

struct CodeComparison {
  // Both files' code was disassembled (x86 or x64); otherwise functions
  // are compared by their bytes with relocations masked, and a note says so.
  bool disassembled = false;
  CodeSummary summary;
  // Every function: the first file's in its order (matched or removed),
  // then those added, in the second file's order.
  std::vector<FunctionRow> functions;
  StringChanges strings;
  std::array<std::size_t, 2> functions_mapped{};
  std::array<std::size_t, 2> instructions{};  // decoded to compare
  std::vector<std::string> notes;             // "file 1: ...", "file 2: ..."
};

CodeComparison compare_code(const Image& one, const Image& two);

}  // namespace twinlens
