// The functions of a file, from every source it offers: the COFF symbol
// table, the exports, the entry point, the TLS callbacks, the exception
// directory, Go's function table, and, for code these leave unexplained,
// the targets of calls and the code that relocated pointers point at.
// Each function with its start RVA, its size, its name where one is known,
// and the source of its start; where its end is guessed (the next
// function's start), the record says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "code/base_relocations.h"
#include "code/code_bytes.h"

namespace twinlens {

// In the order a start's source is taken when several give it.
enum class FunctionSource {
  Symbol,              // the COFF symbol table
  ExceptionDirectory,  // a RUNTIME_FUNCTION (x64, ARM64)
  GoTable,             // Go's pclntab
  Export,              // the export table
  EntryPoint,          // AddressOfEntryPoint
  TlsCallback,         // the TLS directory's callbacks
  PointedAt,           // a relocated pointer to code
  CallTarget,          // a call's target, found by disassembling
};

const char* source_name(FunctionSource source);

struct MappedFunction {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  std::string name;  // empty where no source names it
  FunctionSource source = FunctionSource::CallTarget;
  // Its end is the next function's start or its section's end, not a size
  // the file records (the exception directory's and Go's are recorded).
  bool size_guessed = true;

  std::uint64_t end() const { return std::uint64_t{rva} + size; }
};

struct FunctionMap {
  Architecture architecture = Architecture::Other;
  // By RVA, not overlapping, each inside the code the file holds.
  std::vector<MappedFunction> functions;
  std::size_t instructions_decoded = 0;  // while looking for call targets
  std::vector<std::string> notes;        // every source's notes, and what was not done

  // The function that holds an RVA, or nullptr.
  const MappedFunction* function_at(std::uint32_t rva) const;
};

FunctionMap map_functions(const Image& image, const CodeBytes& code,
                          const BaseRelocationsReading& relocations);
// Reads the code and relocations itself.
FunctionMap map_functions(const Image& image);

}  // namespace twinlens
