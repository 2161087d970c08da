// Functions found by following the code: the targets of calls reached by
// disassembling from the starts the file's tables give, and the code
// addresses that base relocations point at (tables of function pointers,
// callbacks handed on). This is what a stripped 32-bit program without an
// exception directory offers. Each byte is decoded as the start of an
// instruction at most once, so the walk ends within the code's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "code/base_relocations.h"
#include "code/code_bytes.h"

namespace twinlens {

// The most functions a map holds: a million tiny functions are read, a
// file that makes more starts than this is read this far, and said to be
// so (each costs a few dozen bytes of the map).
inline constexpr std::size_t kMaxFunctions = 4 * 1024 * 1024;

struct CallTargetsReading {
  // Starts not among the known ones, by RVA; and which of them came from
  // relocated pointers rather than calls.
  std::vector<std::uint32_t> call_targets;
  std::vector<std::uint32_t> pointed_at;
  std::size_t instructions_decoded = 0;
  std::vector<std::string> notes;
};

// `known` are the starts the tables gave, `inside` the spans of functions
// whose size the tables record exactly, which no pointer starts a new
// function within (a switch's jump table points into its function).
CallTargetsReading find_call_targets(
    const Image& image, const CodeBytes& code, const BaseRelocationsReading& relocations,
    const std::vector<std::uint32_t>& known,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& inside);

}  // namespace twinlens
