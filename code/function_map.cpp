/*
 * Gathers function starts from the symbol table, exception directory, Go table, exports, entry
 * point and TLS callbacks into one RVA-ordered map. It then hands the starts found so far, and the
 * exception directory's exact ranges, to the call-target search, whose relocated pointers and call
 * targets add more starts. Each start keeps the earliest-ordered source that gave it, the first
 * non-empty name and the first non-zero size, so the order of the give calls decides names and
 * sizes. Each start's extent then runs to the next start or its piece's end, narrowed to a
 * recorded size when that fits, and function_at binary-searches the sorted result.
 */
#include "code/function_map.h"

#include <algorithm>
#include <map>

#include "code/call_targets.h"
#include "code/coff_symbols.h"
#include "code/exception_functions.h"
#include "code/go_functions.h"
#include "pe/image/exports.h"
#include "pe/image/little_endian.h"
#include "pe/image/tls_directory.h"

namespace twinlens {

const char* source_name(FunctionSource source) {
  switch (source) {
    case FunctionSource::Symbol:
      return "symbol";
    case FunctionSource::ExceptionDirectory:
      return "exception directory";
    case FunctionSource::GoTable:
      return "Go function table";
    case FunctionSource::Export:
      return "export";
    case FunctionSource::EntryPoint:
      return "entry point";
    case FunctionSource::TlsCallback:
      return "TLS callback";
    case FunctionSource::PointedAt:
      return "relocated pointer";
    case FunctionSource::CallTarget:
      return "call target";
  }
  // Reached only by a value outside the enumerators, such as an integer cast to FunctionSource.
  return "?";
}

const MappedFunction* FunctionMap::function_at(std::uint32_t rva) const {
  // upper_bound finds the first function starting after rva. Since functions are sorted and never
  // overlap, only the one before it can hold rva. Example: functions at 0x1000 (size 0x20) and
  // 0x1040 with rva 0x1030 give the 0x1000 function, which ends at 0x1020, so the result is
  // nullptr.
  auto after =
      std::upper_bound(functions.begin(), functions.end(), rva,
                       [](std::uint32_t at, const MappedFunction& f) { return at < f.rva; });
  if (after == functions.begin()) return nullptr;
  const MappedFunction& function = *(after - 1);
  return rva < function.end() ? &function : nullptr;
}

namespace {

// What the sources say of one start.
struct Start {
  FunctionSource source = FunctionSource::CallTarget;
  std::string name;
  std::uint32_t size = 0;  // recorded, or 0
};

void append_notes(std::vector<std::string>& to, const char* source,
                  const std::vector<std::string>& notes) {
  for (const std::string& note : notes) to.push_back(std::string(source) + ": " + note);
}

}  // namespace

FunctionMap map_functions(const Image& image, const CodeBytes& code,
                          const BaseRelocationsReading& relocations) {
  FunctionMap map;
  map.architecture = code.architecture;
  std::map<std::uint32_t, Start> starts;
  // Drops RVAs outside code. A smaller FunctionSource replaces the kept one, but name and size are
  // set only while still empty or zero. Example: an export and then a call target at 0x2000 leave
  // Export as the source.
  auto give = [&](std::uint32_t rva, FunctionSource source, const std::string& name,
                  std::uint32_t size) {
    if (!code.is_code(rva)) return;
    auto [place, inserted] = starts.try_emplace(rva);
    Start& start = place->second;
    if (inserted || source < start.source) start.source = source;
    if (start.name.empty() && !name.empty()) start.name = name;
    if (start.size == 0) start.size = size;
  };

  const CoffSymbolsReading symbols = read_coff_function_symbols(image);
  append_notes(map.notes, "symbol table", symbols.notes);
  // An external name wins over a static one at the same place.
  for (const bool external : {true, false}) {
    for (const CoffFunctionSymbol& symbol : symbols.functions) {
      if (symbol.external == external) give(symbol.rva, FunctionSource::Symbol, symbol.name, 0);
    }
  }
  const ExceptionFunctionsReading exceptions = read_exception_functions(image);
  append_notes(map.notes, "exception directory", exceptions.notes);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> exact;
  for (const ExceptionFunction& function : exceptions.functions) {
    // The recorded end minus begin becomes the size, and the exact pair is passed on to the
    // call-target search.
    give(function.begin, FunctionSource::ExceptionDirectory, {}, function.end - function.begin);
    exact.emplace_back(function.begin, function.end);
  }
  const GoFunctionsReading go = read_go_functions(image);
  append_notes(map.notes, "Go function table", go.notes);
  for (const GoFunction& function : go.functions) {
    give(function.rva, FunctionSource::GoTable, function.name, function.size);
  }
  const ExportsReading exports = read_exports(image);
  append_notes(map.notes, "exports", exports.notes);
  for (const ExportedFunction& function : exports.functions) {
    // A forwarded export's RVA names another module's function rather than code in this image, so
    // it gives no start.
    if (function.forwarded) continue;
    give(function.rva, FunctionSource::Export,
         function.names.empty() ? std::string() : function.names.front().name, 0);
  }
  give(code.entry_point, FunctionSource::EntryPoint, {}, 0);
  const TlsReading tls = read_tls_directory(image);
  for (const std::uint64_t callback : tls.callbacks) {
    // TLS callbacks are virtual addresses; a callback with no RVA in the code is left out.
    if (const auto rva = code.rva_of_address(callback)) {
      give(*rva, FunctionSource::TlsCallback, {}, 0);
    }
  }

  // Filled before call targets are added, so it lists only the starts the tables gave, ascending
  // as the std::map orders them.
  std::vector<std::uint32_t> known;
  known.reserve(starts.size());
  for (const auto& entry : starts) known.push_back(entry.first);
  if (!disassembled(code.architecture)) {
    map.notes.push_back(
        "code of this machine is not disassembled: functions come from the file's tables alone, "
        "and are compared by their bytes");
  }
  const CallTargetsReading found = find_call_targets(image, code, relocations, known, exact);
  append_notes(map.notes, "code", found.notes);
  map.instructions_decoded = found.instructions_decoded;
  for (const std::uint32_t rva : found.pointed_at) give(rva, FunctionSource::PointedAt, {}, 0);
  for (const std::uint32_t rva : found.call_targets) give(rva, FunctionSource::CallTarget, {}, 0);

  // Sizes: a recorded one, cut at the next start; otherwise up to the next
  // start or the end of the section's code.
  map.functions.reserve(starts.size());
  for (auto it = starts.begin(); it != starts.end(); ++it) {
    // Dereferenced unchecked: this relies on every start having passed code.is_code in give, so
    // that piece_of finds a piece for it.
    const CodePiece* piece = code.piece_of(it->first);
    std::uint64_t end = piece->end();
    auto next = std::next(it);
    if (next != starts.end()) end = std::min<std::uint64_t>(end, next->first);
    MappedFunction function;
    function.rva = it->first;
    function.name = it->second.name;
    function.source = it->second.source;
    function.size = static_cast<std::uint32_t>(end - it->first);
    // A recorded size is taken only when it stays within the guessed extent. Example: start
    // 0x1000, next start 0x1080, recorded 0x40 gives size 0x40 and size_guessed false. A recorded
    // 0x100 keeps the guessed 0x80.
    if (it->second.size != 0 && it->second.size <= function.size) {
      function.size = it->second.size;
      function.size_guessed = false;
    }
    map.functions.push_back(std::move(function));
  }
  return map;
}

FunctionMap map_functions(const Image& image) {
  const CodeBytes code = read_code_bytes(image);
  FunctionMap map = map_functions(image, code, read_base_relocations(image));
  // The code reader's own notes go ahead of every source's notes.
  map.notes.insert(map.notes.begin(), code.notes.begin(), code.notes.end());
  return map;
}

}  // namespace twinlens
