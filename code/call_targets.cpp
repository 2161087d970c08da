/*
 * Grows the known function starts in two passes: first every relocated address whose value lands
 * in mapped code, then a disassembly walk from a stack of RVAs, where call targets become new
 * starts and other relative branch targets are only walked. Both passes record starts through
 * add_start and one hash set, seeded with `known`, so no RVA is added twice and known starts never
 * appear in the output lists. Per-piece byte flags keep any instruction start from being decoded
 * twice.
 */
#include "code/call_targets.h"

#include <algorithm>
#include <unordered_set>

#include "code/disassembly.h"
#include "pe/image/little_endian.h"

namespace twinlens {
namespace {

// `spans` must be sorted. Only the last span starting at or before `rva` is checked, and only its
// strict interior counts: for (0x1000, 0x1040), 0x1000 and 0x1040 give false and 0x1010 gives
// true.
bool inside_exact(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans,
                  std::uint32_t rva) {
  // Pairing rva with UINT32_MAX makes a span starting exactly at rva sort before the bound, so it
  // is the one found.
  auto after = std::upper_bound(spans.begin(), spans.end(), std::make_pair(rva, UINT32_MAX));
  if (after == spans.begin()) return false;
  --after;
  return rva > after->first && rva < after->second;
}

}  // namespace

CallTargetsReading find_call_targets(
    const Image& image, const CodeBytes& code, const BaseRelocationsReading& relocations,
    const std::vector<std::uint32_t>& known,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& inside) {
  CallTargetsReading reading;
  std::unordered_set<std::uint32_t> starts(known.begin(), known.end());
  std::vector<std::uint32_t> work;
  for (const std::uint32_t start : known) {
    if (code.is_code(start)) work.push_back(start);
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> exact = inside;
  std::sort(exact.begin(), exact.end());

  bool full_noted = false;
  // A new start goes into the set, the caller's output list and the work stack, so it is also
  // disassembled; duplicates and RVAs inside exact spans are dropped silently.
  auto add_start = [&](std::uint32_t rva, std::vector<std::uint32_t>& list) {
    if (starts.count(rva) || inside_exact(exact, rva)) return;
    // The set holds the known starts as well, so they count toward the cap; past it, one note is
    // made and every later start is dropped.
    if (starts.size() >= kMaxFunctions) {
      if (!full_noted) {
        reading.notes.push_back("more than " + std::to_string(kMaxFunctions) +
                                " function starts; the rest are not mapped");
        full_noted = true;
      }
      return;
    }
    starts.insert(rva);
    list.push_back(rva);
    work.push_back(rva);
  };

  // Pointers the loader relocates that point into code.
  std::vector<std::uint8_t> value;
  for (const BaseRelocation& relocation : relocations.relocations) {
    std::uint64_t address = 0;
    std::size_t available = 0;
    // A relocation with too few bytes left in its piece is skipped; one outside every piece is
    // read from the image instead.
    if (const std::uint8_t* bytes = code.at(relocation.rva, available)) {
      if (available < relocation.width) continue;
      address = relocation.width == 8 ? little_endian<std::uint64_t>(bytes, 0)
                                      : little_endian<std::uint32_t>(bytes, 0);
    } else {
      if (!image.read_rva(relocation.rva, relocation.width, value)) continue;
      address = relocation.width == 8 ? little_endian<std::uint64_t>(value.data(), 0)
                                      : little_endian<std::uint32_t>(value.data(), 0);
    }
    // The value is an absolute address, so the image base is taken off before checking it lands in
    // a code piece.
    const std::optional<std::uint32_t> target = code.rva_of_address(address);
    if (target && code.is_code(*target)) add_start(*target, reading.pointed_at);
  }

  // For other machines only the relocation pass runs and instructions_decoded stays 0.
  if (!disassembled(code.architecture)) return reading;
  const Disassembler disassembler(code.architecture);
  // One flag per byte of code: decoded as an instruction's start.
  std::vector<std::vector<bool>> decoded;
  // The flag vectors run parallel to code.pieces, found again by pointer difference below.
  for (const CodePiece& piece : code.pieces) decoded.emplace_back(piece.bytes.size(), false);
  bool invalid_noted = false, run_off_noted = false;
  while (!work.empty()) {
    std::uint32_t rva = work.back();
    work.pop_back();
    // Decodes straight on until an unconditional jump or stop, a failed decode, the end of mapped
    // code, or a byte already decoded, which bounds the walk.
    for (;;) {
      const CodePiece* piece = code.piece_of(rva);
      if (!piece) break;
      std::vector<bool>& flags = decoded[static_cast<std::size_t>(piece - code.pieces.data())];
      const std::size_t at = rva - piece->rva;
      if (flags[at]) break;
      flags[at] = true;
      Instruction instruction;
      if (!disassembler.decode(piece->bytes.data() + at, piece->bytes.size() - at, rva,
                               instruction)) {
        // 15 bytes is the longest x86 instruction, so a failure with fewer left is reported as
        // running off the section; each kind of note is made once.
        if (piece->bytes.size() - at < 15 && !run_off_noted) {
          reading.notes.push_back("code at " + hex_text(rva) + " runs off its section's end");
          run_off_noted = true;
        } else if (!invalid_noted) {
          reading.notes.push_back("code reached at " + hex_text(rva) +
                                  " is no valid instruction (a jump into data or into the "
                                  "middle of an instruction)");
          invalid_noted = true;
        }
        break;
      }
      ++reading.instructions_decoded;
      // A call's target is a new function; any other relative target is walked as part of the
      // current one without becoming a start.
      if (instruction.relative && code.is_code(instruction.target)) {
        if (instruction.flow == Flow::Call) {
          add_start(instruction.target, reading.call_targets);
        } else {
          work.push_back(instruction.target);
        }
      }
      if (instruction.flow == Flow::Jump || instruction.flow == Flow::Stop) break;
      rva += instruction.length;
    }
  }
  // Discovery order follows the stack, so both lists are sorted by RVA before returning.
  std::sort(reading.call_targets.begin(), reading.call_targets.end());
  std::sort(reading.pointed_at.begin(), reading.pointed_at.end());
  return reading;
}

}  // namespace twinlens
