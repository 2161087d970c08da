// x86 and x64 instructions as the function map and the comparison need
// them, decoded by Zydis: each instruction's length, how it passes control
// on, and which of its bytes hold addresses that move with other code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "code/code_bytes.h"

namespace twinlens {

enum class Flow {
  Next,             // control goes on to the next instruction
  Call,             // a call: on to its target and back to the next instruction
  Jump,             // an unconditional jump: on to its target only
  ConditionalJump,  // on to its target or the next instruction
  Stop,             // ret, an indirect jump, int3, ud2, hlt: not to the next instruction
};

struct Instruction {
  std::uint8_t length = 0;
  Flow flow = Flow::Next;
  // A relative branch or call: its target RVA and where its displacement
  // lies in the instruction.
  bool relative = false;
  std::uint32_t target = 0;
  // The bytes of the instruction that hold a displacement or immediate
  // (offset, size; size 0 for none): what may be an address.
  std::uint8_t disp_offset = 0, disp_size = 0;
  std::uint8_t imm_offset = 0, imm_size = 0;
  bool rip_relative = false;  // the displacement is relative to the next instruction
  std::int64_t disp = 0;
  std::uint64_t imm = 0;  // the immediate, zero-extended
  // nop, int3 and the do-nothing forms compilers pad between functions with.
  bool padding = false;
};

class Disassembler {
 public:
  // For X86 or X64 only.
  explicit Disassembler(Architecture architecture);
  ~Disassembler();
  Disassembler(const Disassembler&) = delete;
  Disassembler& operator=(const Disassembler&) = delete;

  // The instruction at `rva` within `available` bytes; false for bytes that
  // are no valid instruction or run past what is available.
  bool decode(const std::uint8_t* bytes, std::size_t available, std::uint32_t rva,
              Instruction& out) const;
  // The instruction in Intel syntax, addresses as RVAs ("call 0x1040").
  std::string format(const std::uint8_t* bytes, std::size_t available, std::uint32_t rva) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace twinlens
