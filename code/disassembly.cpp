/*
 * Wraps a Zydis decoder and an Intel-syntax formatter, set up once for 32- or 64-bit mode in a
 * State kept behind a pointer. decode reduces one instruction to what the function map and the
 * comparison use: its length, whether it is padding, where its displacement and first immediate
 * lie, a relative target RVA, and how control passes on. format decodes the same bytes again with
 * operands and prints them, so callers give both methods the same bytes and RVA.
 */
#include "code/disassembly.h"

#include <Zydis/Zydis.h>

#include <cstring>

namespace twinlens {

// long_mode is set by the constructor and read by decode to tell RIP-relative displacements from
// absolute ones.
struct Disassembler::State {
  ZydisDecoder decoder;
  ZydisFormatter formatter;
  bool long_mode = false;
};

// Any architecture other than X64 gets the 32-bit legacy decoder.
Disassembler::Disassembler(Architecture architecture) : state_(std::make_unique<State>()) {
  state_->long_mode = architecture == Architecture::X64;
  if (state_->long_mode) {
    ZydisDecoderInit(&state_->decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  } else {
    ZydisDecoderInit(&state_->decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
  }
  ZydisFormatterInit(&state_->formatter, ZYDIS_FORMATTER_STYLE_INTEL);
  // Addresses as plain hex RVAs, which the comparison replaces with the
  // names of functions it knows.
  ZydisFormatterSetProperty(&state_->formatter, ZYDIS_FORMATTER_PROP_ADDR_PADDING_ABSOLUTE,
                            static_cast<ZyanUPointer>(ZYDIS_PADDING_DISABLED));
}

Disassembler::~Disassembler() = default;

namespace {

bool is_padding(const ZydisDecodedInstruction& instruction) {
  switch (instruction.mnemonic) {
    case ZYDIS_MNEMONIC_NOP:
    case ZYDIS_MNEMONIC_INT3:
      return true;
    case ZYDIS_MNEMONIC_LEA:
      // lea esi, [esi+0]: a multi-byte nop of older compilers; the same
      // register on both sides, no index, a zero displacement.
      return instruction.raw.modrm.mod != 3 &&
             instruction.raw.modrm.reg == instruction.raw.modrm.rm &&
             instruction.raw.disp.value == 0 && instruction.raw.modrm.rm != 4 &&
             instruction.raw.modrm.rm != 5;
    default:
      return false;
  }
}

}  // namespace

bool Disassembler::decode(const std::uint8_t* bytes, std::size_t available, std::uint32_t rva,
                          Instruction& out) const {
  ZydisDecodedInstruction instruction;
  // Only the instruction is decoded, without operands; format does the full decode.
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&state_->decoder, nullptr, bytes, available,
                                                  &instruction))) {
    return false;
  }
  // Reset so that fields from an earlier call on the same object do not carry over.
  out = Instruction{};
  out.length = instruction.length;
  out.padding = is_padding(instruction);
  const ZydisDecodedInstructionRaw& raw = instruction.raw;
  if (raw.disp.size != 0) {
    out.disp_offset = raw.disp.offset;
    // Zydis gives sizes in bits and they are stored in bytes, so 32 becomes 4.
    out.disp_size = static_cast<std::uint8_t>(raw.disp.size / 8);
    out.disp = raw.disp.value;
    // RIP-relative addressing needs 64-bit mode, mod 0, rm 5 and no SIB. In 32-bit mode the same
    // encoding is an absolute disp32.
    out.rip_relative = state_->long_mode && raw.modrm.mod == 0 && raw.modrm.rm == 5 &&
                       (instruction.attributes & ZYDIS_ATTRIB_HAS_MODRM) != 0 &&
                       (instruction.attributes & ZYDIS_ATTRIB_HAS_SIB) == 0;
  }
  for (int i = 0; i < 2; ++i) {
    const auto& imm = raw.imm[i];
    if (imm.size == 0) continue;
    if (imm.is_relative) {
      out.relative = true;
      // The end of the instruction plus the signed displacement, wrapped to 32 bits. A 5-byte call
      // at 0x1000 with displacement 0x3B targets 0x1040; a 2-byte jump at 0x1000 with displacement
      // -0x10 targets 0xFF2.
      out.target = static_cast<std::uint32_t>(std::uint64_t{rva} + instruction.length +
                                              static_cast<std::uint64_t>(imm.value.s));
    }
    // The first immediate is the one that can be an address (push imm32,
    // mov reg, imm32); the second of enter and the like is a small count.
    if (out.imm_size == 0) {
      out.imm_offset = imm.offset;
      out.imm_size = static_cast<std::uint8_t>(imm.size / 8);
      out.imm = imm.value.u;
      // Keeps only the encoded bits, so an 8-bit immediate is at most 0xFF.
      if (imm.size < 64) out.imm &= (std::uint64_t{1} << imm.size) - 1;
    }
  }
  switch (instruction.meta.category) {
    case ZYDIS_CATEGORY_CALL:
      // An indirect call has no known target, but control comes back after it.
      out.flow = out.relative ? Flow::Call : Flow::Next;
      break;
    case ZYDIS_CATEGORY_UNCOND_BR:
      // An indirect jump has no known target and does not fall through.
      out.flow = out.relative ? Flow::Jump : Flow::Stop;
      break;
    case ZYDIS_CATEGORY_COND_BR:
      out.flow = Flow::ConditionalJump;
      break;
    case ZYDIS_CATEGORY_RET:
      out.flow = Flow::Stop;
      break;
    default:
      // int3 is both padding and a stop.
      if (instruction.mnemonic == ZYDIS_MNEMONIC_INT3 ||
          instruction.mnemonic == ZYDIS_MNEMONIC_UD2 ||
          instruction.mnemonic == ZYDIS_MNEMONIC_HLT) {
        out.flow = Flow::Stop;
      }
      break;
  }
  return true;
}

std::string Disassembler::format(const std::uint8_t* bytes, std::size_t available,
                                 std::uint32_t rva) const {
  ZydisDecodedInstruction instruction;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(
          ZydisDecoderDecodeFull(&state_->decoder, bytes, available, &instruction, operands))) {
    char text[16];
    // Bytes that do not decode print as a db line of their first byte, or 0 when no bytes are
    // available.
    std::snprintf(text, sizeof text, "db 0x%02X", available ? bytes[0] : 0);
    return text;
  }
  char text[256];
  if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&state_->formatter, &instruction, operands,
                                                    instruction.operand_count_visible, text,
                                                    sizeof text, rva, nullptr))) {
    return "?";
  }
  return text;
}

}  // namespace twinlens
