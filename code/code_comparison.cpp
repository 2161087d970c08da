#include "code/code_comparison.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <unordered_map>

#include "code/base_relocations.h"
#include "code/disassembly.h"
#include "code/strings.h"
#include "pe/image/little_endian.h"

namespace twinlens {

const char* status_name(FunctionStatus status) {
  switch (status) {
    case FunctionStatus::Identical:
      return "identical";
    case FunctionStatus::Moved:
      return "moved";
    case FunctionStatus::Changed:
      return "changed";
    case FunctionStatus::Added:
      return "added";
    case FunctionStatus::Removed:
      return "removed";
  }
  return "?";
}

namespace {

constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;

std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    hash ^= (value >> (i * 8)) & 0xFF;
    hash *= kFnvPrime;
  }
  return hash;
}

constexpr std::size_t kNone = SIZE_MAX;

// One file's code, function by function: each instruction's masked hash,
// and the targets of its relative branches.
struct FileCode {
  const Image* image = nullptr;
  CodeBytes code;
  BaseRelocationsReading relocations;
  FunctionMap map;
  std::unique_ptr<Disassembler> disassembler;
  bool mask_absolute = false;  // 32-bit code without relocations

  std::vector<std::uint64_t> hashes;   // every compared instruction's, function after function
  std::vector<std::size_t> first;      // per function, its first in `hashes`; one more at the end
  std::vector<std::uint64_t> content;  // per function, the hash of its masked instructions
  struct Target {
    std::size_t instruction;  // index in `hashes`
    std::uint32_t rva;
  };
  std::vector<Target> targets;  // by instruction
  std::vector<std::size_t>
      first_target;                // per function, its first in `targets`; one more at the end
  std::vector<std::size_t> match;  // per function, the other file's function, or kNone

  std::size_t count(std::size_t f) const { return first[f + 1] - first[f]; }
};

// The masked hash of the bytes [begin, end) of an instruction at `rva`,
// masking `mask` (a bit per byte).
std::uint64_t masked_hash(const std::uint8_t* bytes, std::size_t length, std::uint32_t mask) {
  std::uint64_t hash = kFnvOffset;
  for (std::size_t i = 0; i < length; ++i) {
    hash ^= (mask >> i) & 1 ? 0x100U : bytes[i];
    hash *= kFnvPrime;
  }
  return mix(hash, length);
}

std::uint32_t bits(std::uint8_t offset, std::uint8_t size) {
  if (size == 0 || offset >= 32) return 0;
  const std::uint32_t run = size >= 32 ? 0xFFFFFFFFU : (1U << size) - 1;
  return run << offset;
}

// One piece of a function as it is compared: an instruction, or bytes
// that are none (a byte that starts no valid instruction, a relocated
// address in data among the code, a block of code not disassembled).
struct Unit {
  std::uint32_t rva = 0;
  std::size_t length = 0;
  bool decoded = false;
  Instruction instruction;
  std::uint32_t mask = 0;  // a bit per byte that moves with other code
};

// Walks a function's code unit by unit, calling visit(unit, bytes). An
// address the relocation table lists that does not lie exactly in an
// instruction's displacement or immediate is data among the code (a
// constructor list, a jump table): it is a unit of its own, and the bytes
// before it are taken one by one, so that the address's value cannot
// change how the rest decodes.
template <class Visit>
void walk(const FileCode& file, const MappedFunction& function, Visit visit) {
  const std::vector<BaseRelocation>& relocations = file.relocations.relocations;
  std::size_t available = 0;
  const std::uint8_t* bytes = file.code.at(function.rva, available);
  const std::size_t size = std::min<std::size_t>(function.size, available);
  auto reloc = std::lower_bound(
      relocations.begin(), relocations.end(), function.rva,
      [](const BaseRelocation& r, std::uint32_t at) { return r.rva + r.width <= at; });
  // Relocated bytes within [rva, rva + length), as a mask of bits.
  auto relocated = [&](std::uint32_t rva, std::size_t length) {
    std::uint32_t mask = 0;
    while (reloc != relocations.end() && reloc->rva + reloc->width <= rva) ++reloc;
    for (auto r = reloc; r != relocations.end() && r->rva < rva + length; ++r) {
      for (std::uint32_t b = 0; b < r->width; ++b) {
        const std::uint64_t at = std::uint64_t{r->rva} + b;
        if (at >= rva && at < rva + length) mask |= 1U << (at - rva);
      }
    }
    return mask;
  };
  std::size_t at = 0;
  while (at < size) {
    Unit unit;
    unit.rva = static_cast<std::uint32_t>(function.rva + at);
    if (!file.disassembler) {
      unit.length = std::min<std::size_t>(16, size - at);
      unit.mask = relocated(unit.rva, unit.length);
      visit(unit, bytes + at);
      at += unit.length;
      continue;
    }
    while (reloc != relocations.end() && reloc->rva + reloc->width <= unit.rva) ++reloc;
    if (reloc != relocations.end() && reloc->rva == unit.rva && reloc->width <= size - at) {
      unit.length = reloc->width;
      unit.mask = relocated(unit.rva, unit.length);
      visit(unit, bytes + at);
      at += unit.length;
      continue;
    }
    Instruction& instruction = unit.instruction;
    unit.decoded = file.disassembler->decode(bytes + at, size - at, unit.rva, instruction);
    if (unit.decoded) {
      unit.length = instruction.length;
      unit.mask = relocated(unit.rva, unit.length);
      const std::uint32_t fields = bits(instruction.disp_offset, instruction.disp_size) |
                                   bits(instruction.imm_offset, instruction.imm_size);
      if ((unit.mask & ~fields) != 0) {
        // A relocated address across the instruction's other bytes: data.
        unit.decoded = false;
      }
    }
    if (!unit.decoded) {
      unit.length = 1;
      unit.mask = relocated(unit.rva, 1);
      visit(unit, bytes + at);
      at += 1;
      continue;
    }
    if (instruction.relative) unit.mask |= bits(instruction.imm_offset, instruction.imm_size);
    if (instruction.rip_relative) {
      unit.mask |= bits(instruction.disp_offset, instruction.disp_size);
    }
    if (file.mask_absolute) {
      if (instruction.disp_size == 4 &&
          file.code.rva_of_address(static_cast<std::uint32_t>(instruction.disp))) {
        unit.mask |= bits(instruction.disp_offset, 4);
      }
      if (instruction.imm_size == 4 && !instruction.relative &&
          file.code.rva_of_address(instruction.imm)) {
        unit.mask |= bits(instruction.imm_offset, 4);
      }
    }
    visit(unit, bytes + at);
    at += unit.length;
  }
}

void read_file_code(const Image& image, FileCode& file) {
  file.image = &image;
  file.code = read_code_bytes(image);
  file.relocations = read_base_relocations(image);
  file.map = map_functions(image, file.code, file.relocations);
  file.map.notes.insert(file.map.notes.begin(), file.code.notes.begin(), file.code.notes.end());
  file.map.notes.insert(file.map.notes.end(), file.relocations.notes.begin(),
                        file.relocations.notes.end());
  if (disassembled(file.code.architecture)) {
    file.disassembler = std::make_unique<Disassembler>(file.code.architecture);
  }
  file.mask_absolute =
      file.code.architecture == Architecture::X86 && file.relocations.relocations.empty();

  const std::size_t functions = file.map.functions.size();
  file.first.reserve(functions + 1);
  file.first_target.reserve(functions + 1);
  file.content.reserve(functions);
  for (const MappedFunction& function : file.map.functions) {
    file.first.push_back(file.hashes.size());
    file.first_target.push_back(file.targets.size());
    std::size_t last_real = file.hashes.size();  // one past the last unit not padding
    walk(file, function, [&](const Unit& unit, const std::uint8_t* bytes) {
      if (unit.decoded && unit.instruction.relative) {
        file.targets.push_back({file.hashes.size(), unit.instruction.target});
      }
      file.hashes.push_back(masked_hash(bytes, unit.length, unit.mask));
      if (!unit.decoded || !unit.instruction.padding) last_real = file.hashes.size();
    });
    // Padding after the last instruction changes with the alignment of
    // what follows; it is not the function's code.
    file.hashes.resize(last_real);
    while (file.targets.size() > file.first_target.back() &&
           file.targets.back().instruction >= last_real) {
      file.targets.pop_back();
    }
    std::uint64_t content = kFnvOffset;
    for (std::size_t i = file.first.back(); i < file.hashes.size(); ++i) {
      content = mix(content, file.hashes[i]);
    }
    file.content.push_back(content);
  }
  file.first.push_back(file.hashes.size());
  file.first_target.push_back(file.targets.size());
  file.match.assign(functions, kNone);
}

void pair(FileCode& one, FileCode& two, std::size_t a, std::size_t b, std::vector<MatchedBy>& how,
          MatchedBy by) {
  one.match[a] = b;
  two.match[b] = a;
  how[a] = by;
}

// Functions with the same name in both files, where it is the only one of
// that name in each.
void match_by_name(FileCode& one, FileCode& two, std::vector<MatchedBy>& how) {
  std::unordered_map<std::string, std::size_t> names_one, names_two;
  auto collect = [](const FileCode& file, std::unordered_map<std::string, std::size_t>& names) {
    for (std::size_t f = 0; f < file.map.functions.size(); ++f) {
      const std::string& name = file.map.functions[f].name;
      if (name.empty()) continue;
      auto [place, inserted] = names.try_emplace(name, f);
      if (!inserted) place->second = kNone;
    }
  };
  collect(one, names_one);
  collect(two, names_two);
  for (const auto& [name, a] : names_one) {
    if (a == kNone) continue;
    auto found = names_two.find(name);
    if (found == names_two.end() || found->second == kNone) continue;
    pair(one, two, a, found->second, how, MatchedBy::Name);
  }
}

// Unmatched functions whose masked code is found once in each file.
void match_by_content(FileCode& one, FileCode& two, std::vector<MatchedBy>& how) {
  std::unordered_map<std::uint64_t, std::pair<std::size_t, std::size_t>> seen;  // content -> (a, b)
  constexpr std::size_t kMany = SIZE_MAX - 1;
  auto note = [&](std::size_t& slot, std::size_t f) { slot = slot == kNone ? f : kMany; };
  for (std::size_t a = 0; a < one.content.size(); ++a) {
    if (one.match[a] != kNone || one.count(a) == 0) continue;
    note(seen.try_emplace(one.content[a], kNone, kNone).first->second.first, a);
  }
  for (std::size_t b = 0; b < two.content.size(); ++b) {
    if (two.match[b] != kNone || two.count(b) == 0) continue;
    auto found = seen.find(two.content[b]);
    if (found != seen.end()) note(found->second.second, b);
  }
  for (const auto& [content, ab] : seen) {
    if (ab.first < kMany && ab.second < kMany)
      pair(one, two, ab.first, ab.second, how, MatchedBy::Content);
  }
}

// A function's masked instructions, sorted: what similarity compares.
std::vector<std::uint64_t> sorted_hashes(const FileCode& file, std::size_t f) {
  std::vector<std::uint64_t> hashes(
      file.hashes.begin() + static_cast<std::ptrdiff_t>(file.first[f]),
      file.hashes.begin() + static_cast<std::ptrdiff_t>(file.first[f + 1]));
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

// The share of instructions two functions have in common (as multisets).
double similarity(const std::vector<std::uint64_t>& x, const std::vector<std::uint64_t>& y) {
  if (x.empty() || y.empty()) return 0;
  std::size_t common = 0;
  for (std::size_t i = 0, j = 0; i < x.size() && j < y.size();) {
    if (x[i] == y[j]) {
      ++common, ++i, ++j;
    } else if (x[i] < y[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return 2.0 * static_cast<double>(common) / static_cast<double>(x.size() + y.size());
}

// Between two matched neighbours (in both files' order), the unmatched
// functions: paired in order where both gaps hold as many, otherwise by
// similarity.
void match_gaps(FileCode& one, FileCode& two, std::vector<MatchedBy>& how) {
  std::vector<std::pair<std::size_t, std::size_t>> anchors;  // (a, b), both rising
  anchors.emplace_back(kNone, kNone);                        // before the first function
  for (std::size_t a = 0; a < one.match.size(); ++a) {
    const std::size_t b = one.match[a];
    if (b == kNone) continue;
    if (anchors.back().second != kNone && b <= anchors.back().second) continue;
    anchors.emplace_back(a, b);
  }
  anchors.emplace_back(one.match.size(), two.match.size());
  for (std::size_t k = 0; k + 1 < anchors.size(); ++k) {
    const std::size_t a0 = anchors[k].first == kNone ? 0 : anchors[k].first + 1;
    const std::size_t b0 = anchors[k].second == kNone ? 0 : anchors[k].second + 1;
    std::vector<std::size_t> left, right;
    for (std::size_t a = a0; a < anchors[k + 1].first; ++a) {
      if (one.match[a] == kNone) left.push_back(a);
    }
    for (std::size_t b = b0; b < anchors[k + 1].second; ++b) {
      if (two.match[b] == kNone) right.push_back(b);
    }
    if (left.empty() || right.empty()) continue;
    if (left.size() == right.size()) {
      for (std::size_t i = 0; i < left.size(); ++i) {
        pair(one, two, left[i], right[i], how, MatchedBy::Order);
      }
      continue;
    }
    if (left.size() * right.size() > kMaxSimilarityPairs) continue;
    struct Candidate {
      double score;
      std::size_t a, b;
    };
    std::vector<std::vector<std::uint64_t>> right_hashes;
    for (const std::size_t b : right) right_hashes.push_back(sorted_hashes(two, b));
    std::vector<Candidate> candidates;
    for (const std::size_t a : left) {
      const std::vector<std::uint64_t> left_hashes = sorted_hashes(one, a);
      for (std::size_t r = 0; r < right.size(); ++r) {
        const double score = similarity(left_hashes, right_hashes[r]);
        if (score >= kMinSimilarity) candidates.push_back({score, a, right[r]});
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& x, const Candidate& y) { return x.score > y.score; });
    for (const Candidate& c : candidates) {
      if (one.match[c.a] == kNone && two.match[c.b] == kNone) {
        pair(one, two, c.a, c.b, how, MatchedBy::Similarity);
      }
    }
  }
}

// Each instruction of function f as compared: its masked hash, joined for a
// relative branch by where its target lies in matched code. With
// `loose_inside`, a branch within f itself is joined only by that: code
// inserted before its target moves the target, and the count of differing
// instructions should not count every branch across the insertion.
std::vector<std::uint64_t> tokens(const FileCode& file, std::size_t f, bool second,
                                  bool loose_inside = false) {
  std::vector<std::uint64_t> out(
      file.hashes.begin() + static_cast<std::ptrdiff_t>(file.first[f]),
      file.hashes.begin() + static_cast<std::ptrdiff_t>(file.first[f + 1]));
  for (std::size_t t = file.first_target[f]; t < file.first_target[f + 1]; ++t) {
    const FileCode::Target& target = file.targets[t];
    const std::size_t i = target.instruction - file.first[f];
    if (i >= out.size()) continue;
    const MappedFunction* callee = file.map.function_at(target.rva);
    std::uint64_t where = 0;  // outside every function: equal to any such place
    if (callee) {
      const auto index = static_cast<std::size_t>(callee - file.map.functions.data());
      const std::size_t partner = file.match[index];
      if (loose_inside && index == f) {
        where = 4;
      } else if (partner == kNone) {
        where = mix(second ? 2 : 1, target.rva);  // unmatched: equal to nothing
      } else {
        const std::size_t pair_id = second ? partner : index;
        where = mix(mix(3, pair_id), target.rva - callee->rva);
      }
    }
    out[i] = mix(out[i], where);
  }
  return out;
}

// The units of function f as text, a relative target at the start of a
// function written as its name.
std::vector<std::string> listing(const FileCode& file, std::size_t f) {
  std::vector<std::string> lines;
  const std::size_t wanted = file.count(f);
  walk(file, file.map.functions[f], [&](const Unit& unit, const std::uint8_t* bytes) {
    if (lines.size() >= wanted) return;
    if (!unit.decoded) {
      std::string text = "db";
      for (std::size_t i = 0; i < unit.length; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02X", bytes[i]);
        text += hex;
      }
      lines.push_back(text);
      return;
    }
    std::string text = file.disassembler->format(bytes, unit.length, unit.rva);
    if (unit.instruction.relative) {
      const MappedFunction* callee = file.map.function_at(unit.instruction.target);
      if (callee && callee->rva == unit.instruction.target && !callee->name.empty()) {
        const std::string address = hex_text(unit.instruction.target);
        const std::size_t found = text.rfind(address);
        if (found != std::string::npos) text.replace(found, address.size(), callee->name);
      }
    }
    lines.push_back(text);
  });
  return lines;
}

// How many instructions differ, and the first differing ones side by side.
void describe_change(const FileCode& one, std::size_t a, const FileCode& two, std::size_t b,
                     const std::vector<std::uint64_t>& x, const std::vector<std::uint64_t>& y,
                     FunctionRow& row) {
  std::size_t head = 0;
  while (head < x.size() && head < y.size() && x[head] == y[head]) ++head;
  std::size_t tail = 0;
  while (tail < x.size() - head && tail < y.size() - head &&
         x[x.size() - 1 - tail] == y[y.size() - 1 - tail]) {
    ++tail;
  }
  const std::size_t n = x.size() - head - tail, m = y.size() - head - tail;
  // The edit script of the middle: pairs (i, j) of instructions, either
  // side kNone where it has none there.
  std::vector<std::pair<std::size_t, std::size_t>> script;
  if ((n + 1) * (m + 1) <= kMaxInstructionDiffCells) {
    std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
    auto cell = [&](std::size_t i, std::size_t j) -> std::uint32_t& {
      return lcs[i * (m + 1) + j];
    };
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = m; j-- > 0;) {
        cell(i, j) = x[head + i] == y[head + j] ? cell(i + 1, j + 1) + 1
                                                : std::max(cell(i + 1, j), cell(i, j + 1));
      }
    }
    std::size_t i = 0, j = 0;
    std::vector<std::size_t> deleted, inserted;
    auto flush = [&]() {
      for (std::size_t k = 0; k < std::max(deleted.size(), inserted.size()); ++k) {
        script.emplace_back(k < deleted.size() ? deleted[k] : kNone,
                            k < inserted.size() ? inserted[k] : kNone);
      }
      deleted.clear();
      inserted.clear();
    };
    while (i < n || j < m) {
      if (i < n && j < m && x[head + i] == y[head + j]) {
        flush();
        ++i, ++j;
      } else if (j < m && (i == n || cell(i, j + 1) >= cell(i + 1, j))) {
        inserted.push_back(head + j++);
      } else {
        deleted.push_back(head + i++);
      }
    }
    flush();
    row.instructions_differing = std::max(n, m) - cell(0, 0);
  } else {
    for (std::size_t k = 0; k < std::max(n, m); ++k) {
      script.emplace_back(k < n ? head + k : kNone, k < m ? head + k : kNone);
    }
    row.instructions_differing = std::max(n, m);
  }
  if (script.empty()) return;
  const std::vector<std::string> left = listing(one, a), right = listing(two, b);
  for (std::size_t k = 0; k < script.size() && k < kShownDifferingInstructions; ++k) {
    InstructionPair line;
    if (script[k].first != kNone && script[k].first < left.size()) line.one = left[script[k].first];
    if (script[k].second != kNone && script[k].second < right.size()) {
      line.two = right[script[k].second];
    }
    row.first_differences.push_back(std::move(line));
  }
}

FunctionRow row_of(const MappedFunction& function, int side) {
  FunctionRow row;
  if (!function.name.empty()) row.name = function.name;
  row.rva[static_cast<std::size_t>(side)] = function.rva;
  row.size[static_cast<std::size_t>(side)] = function.size;
  return row;
}

}  // namespace

CodeComparison compare_code(const Image& image_one, const Image& image_two) {
  CodeComparison result;
  FileCode one, two;
  read_file_code(image_one, one);
  read_file_code(image_two, two);
  for (const std::string& note : one.map.notes) result.notes.push_back("file 1: " + note);
  for (const std::string& note : two.map.notes) result.notes.push_back("file 2: " + note);
  result.disassembled = one.disassembler && two.disassembler;
  if (one.code.architecture != two.code.architecture) {
    result.notes.push_back("the files are for different machines: no code is the same");
  }
  result.functions_mapped = {one.map.functions.size(), two.map.functions.size()};
  result.instructions = {one.hashes.size(), two.hashes.size()};

  std::vector<MatchedBy> how(one.map.functions.size(), MatchedBy::Nothing);
  match_by_name(one, two, how);
  match_by_content(one, two, how);
  match_gaps(one, two, how);

  for (std::size_t a = 0; a < one.map.functions.size(); ++a) {
    const MappedFunction& left = one.map.functions[a];
    FunctionRow row = row_of(left, 0);
    row.instructions[0] = one.count(a);
    const std::size_t b = one.match[a];
    if (b == kNone) {
      row.status = FunctionStatus::Removed;
      ++result.summary.removed;
      result.functions.push_back(std::move(row));
      continue;
    }
    const MappedFunction& right = two.map.functions[b];
    if (!row.name && !right.name.empty()) row.name = right.name;
    row.matched_by = how[a];
    row.rva[1] = right.rva;
    row.size[1] = right.size;
    row.instructions[1] = two.count(b);
    const std::vector<std::uint64_t> x = tokens(one, a, false), y = tokens(two, b, true);
    if (x == y && one.code.architecture == two.code.architecture) {
      row.status = left.rva == right.rva ? FunctionStatus::Identical : FunctionStatus::Moved;
      ++(row.status == FunctionStatus::Identical ? result.summary.identical : result.summary.moved);
    } else {
      row.status = FunctionStatus::Changed;
      ++result.summary.changed;
      const std::vector<std::uint64_t> loose_x = tokens(one, a, false, true),
                                       loose_y = tokens(two, b, true, true);
      if (loose_x == loose_y) {
        describe_change(one, a, two, b, x, y, row);  // only branches inside it differ
      } else {
        describe_change(one, a, two, b, loose_x, loose_y, row);
      }
    }
    result.functions.push_back(std::move(row));
  }
  for (std::size_t b = 0; b < two.map.functions.size(); ++b) {
    if (two.match[b] != kNone) continue;
    FunctionRow row = row_of(two.map.functions[b], 1);
    row.instructions[1] = two.count(b);
    row.status = FunctionStatus::Added;
    ++result.summary.added;
    result.functions.push_back(std::move(row));
  }

  result.strings = compare_strings(read_strings(image_one), read_strings(image_two));
  return result;
}

}  // namespace twinlens
