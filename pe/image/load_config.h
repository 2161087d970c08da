// The load configuration (directory entry 10): the security cookie, the
// control flow guard tables and what else the loader reads at the start of
// the program. The reader takes the PE32 or PE32+ layout by the file's Magic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

inline constexpr int kLoadConfigDirectory = 10;

// IMAGE_LOAD_CONFIG_DIRECTORY32 as it stands today (192 bytes). It has grown
// with Windows releases; a file's Size says how much of it the file holds.
// DependentLoadFlags was Reserved1 before Windows 10.
struct ImageLoadConfigDirectory32 {
  std::uint32_t Size = 0;
  std::uint32_t TimeDateStamp = 0;
  std::uint16_t MajorVersion = 0;
  std::uint16_t MinorVersion = 0;
  std::uint32_t GlobalFlagsClear = 0;
  std::uint32_t GlobalFlagsSet = 0;
  std::uint32_t CriticalSectionDefaultTimeout = 0;
  std::uint32_t DeCommitFreeBlockThreshold = 0;
  std::uint32_t DeCommitTotalFreeThreshold = 0;
  std::uint32_t LockPrefixTable = 0;
  std::uint32_t MaximumAllocationSize = 0;
  std::uint32_t VirtualMemoryThreshold = 0;
  std::uint32_t ProcessHeapFlags = 0;
  std::uint32_t ProcessAffinityMask = 0;
  std::uint16_t CSDVersion = 0;
  std::uint16_t DependentLoadFlags = 0;
  std::uint32_t EditList = 0;
  std::uint32_t SecurityCookie = 0;
  std::uint32_t SEHandlerTable = 0;
  std::uint32_t SEHandlerCount = 0;
  std::uint32_t GuardCFCheckFunctionPointer = 0;
  std::uint32_t GuardCFDispatchFunctionPointer = 0;
  std::uint32_t GuardCFFunctionTable = 0;
  std::uint32_t GuardCFFunctionCount = 0;
  std::uint32_t GuardFlags = 0;
  std::uint16_t CodeIntegrityFlags = 0;
  std::uint16_t CodeIntegrityCatalog = 0;
  std::uint32_t CodeIntegrityCatalogOffset = 0;
  std::uint32_t CodeIntegrityReserved = 0;
  std::uint32_t GuardAddressTakenIatEntryTable = 0;
  std::uint32_t GuardAddressTakenIatEntryCount = 0;
  std::uint32_t GuardLongJumpTargetTable = 0;
  std::uint32_t GuardLongJumpTargetCount = 0;
  std::uint32_t DynamicValueRelocTable = 0;
  std::uint32_t CHPEMetadataPointer = 0;
  std::uint32_t GuardRFFailureRoutine = 0;
  std::uint32_t GuardRFFailureRoutineFunctionPointer = 0;
  std::uint32_t DynamicValueRelocTableOffset = 0;
  std::uint16_t DynamicValueRelocTableSection = 0;
  std::uint16_t Reserved2 = 0;
  std::uint32_t GuardRFVerifyStackPointerFunctionPointer = 0;
  std::uint32_t HotPatchTableOffset = 0;
  std::uint32_t Reserved3 = 0;
  std::uint32_t EnclaveConfigurationPointer = 0;
  std::uint32_t VolatileMetadataPointer = 0;
  std::uint32_t GuardEHContinuationTable = 0;
  std::uint32_t GuardEHContinuationCount = 0;
  std::uint32_t GuardXFGCheckFunctionPointer = 0;
  std::uint32_t GuardXFGDispatchFunctionPointer = 0;
  std::uint32_t GuardXFGTableDispatchFunctionPointer = 0;
  std::uint32_t CastGuardOsDeterminedFailureMode = 0;
  std::uint32_t GuardMemcpyFunctionPointer = 0;
};

// IMAGE_LOAD_CONFIG_DIRECTORY64 (320 bytes): the addresses and sizes are
// 64-bit, and ProcessAffinityMask comes before ProcessHeapFlags.
struct ImageLoadConfigDirectory64 {
  std::uint32_t Size = 0;
  std::uint32_t TimeDateStamp = 0;
  std::uint16_t MajorVersion = 0;
  std::uint16_t MinorVersion = 0;
  std::uint32_t GlobalFlagsClear = 0;
  std::uint32_t GlobalFlagsSet = 0;
  std::uint32_t CriticalSectionDefaultTimeout = 0;
  std::uint64_t DeCommitFreeBlockThreshold = 0;
  std::uint64_t DeCommitTotalFreeThreshold = 0;
  std::uint64_t LockPrefixTable = 0;
  std::uint64_t MaximumAllocationSize = 0;
  std::uint64_t VirtualMemoryThreshold = 0;
  std::uint64_t ProcessAffinityMask = 0;
  std::uint32_t ProcessHeapFlags = 0;
  std::uint16_t CSDVersion = 0;
  std::uint16_t DependentLoadFlags = 0;
  std::uint64_t EditList = 0;
  std::uint64_t SecurityCookie = 0;
  std::uint64_t SEHandlerTable = 0;
  std::uint64_t SEHandlerCount = 0;
  std::uint64_t GuardCFCheckFunctionPointer = 0;
  std::uint64_t GuardCFDispatchFunctionPointer = 0;
  std::uint64_t GuardCFFunctionTable = 0;
  std::uint64_t GuardCFFunctionCount = 0;
  std::uint32_t GuardFlags = 0;
  std::uint16_t CodeIntegrityFlags = 0;
  std::uint16_t CodeIntegrityCatalog = 0;
  std::uint32_t CodeIntegrityCatalogOffset = 0;
  std::uint32_t CodeIntegrityReserved = 0;
  std::uint64_t GuardAddressTakenIatEntryTable = 0;
  std::uint64_t GuardAddressTakenIatEntryCount = 0;
  std::uint64_t GuardLongJumpTargetTable = 0;
  std::uint64_t GuardLongJumpTargetCount = 0;
  std::uint64_t DynamicValueRelocTable = 0;
  std::uint64_t CHPEMetadataPointer = 0;
  std::uint64_t GuardRFFailureRoutine = 0;
  std::uint64_t GuardRFFailureRoutineFunctionPointer = 0;
  std::uint32_t DynamicValueRelocTableOffset = 0;
  std::uint16_t DynamicValueRelocTableSection = 0;
  std::uint16_t Reserved2 = 0;
  std::uint64_t GuardRFVerifyStackPointerFunctionPointer = 0;
  std::uint32_t HotPatchTableOffset = 0;
  std::uint32_t Reserved3 = 0;
  std::uint64_t EnclaveConfigurationPointer = 0;
  std::uint64_t VolatileMetadataPointer = 0;
  std::uint64_t GuardEHContinuationTable = 0;
  std::uint64_t GuardEHContinuationCount = 0;
  std::uint64_t GuardXFGCheckFunctionPointer = 0;
  std::uint64_t GuardXFGDispatchFunctionPointer = 0;
  std::uint64_t GuardXFGTableDispatchFunctionPointer = 0;
  std::uint64_t CastGuardOsDeterminedFailureMode = 0;
  std::uint64_t GuardMemcpyFunctionPointer = 0;
};

// The two layouts list the same names; only the PE32 layout has
// ProcessHeapFlags before ProcessAffinityMask.
template <class Record, class Visit>
constexpr void visit_load_config_tail(Record& r, Visit&& visit) {
  visit("CSDVersion", r.CSDVersion);
  visit("DependentLoadFlags", r.DependentLoadFlags);
  visit("EditList", r.EditList);
  visit("SecurityCookie", r.SecurityCookie);
  visit("SEHandlerTable", r.SEHandlerTable);
  visit("SEHandlerCount", r.SEHandlerCount);
  visit("GuardCFCheckFunctionPointer", r.GuardCFCheckFunctionPointer);
  visit("GuardCFDispatchFunctionPointer", r.GuardCFDispatchFunctionPointer);
  visit("GuardCFFunctionTable", r.GuardCFFunctionTable);
  visit("GuardCFFunctionCount", r.GuardCFFunctionCount);
  visit("GuardFlags", r.GuardFlags);
  visit("CodeIntegrityFlags", r.CodeIntegrityFlags);
  visit("CodeIntegrityCatalog", r.CodeIntegrityCatalog);
  visit("CodeIntegrityCatalogOffset", r.CodeIntegrityCatalogOffset);
  visit("CodeIntegrityReserved", r.CodeIntegrityReserved);
  visit("GuardAddressTakenIatEntryTable", r.GuardAddressTakenIatEntryTable);
  visit("GuardAddressTakenIatEntryCount", r.GuardAddressTakenIatEntryCount);
  visit("GuardLongJumpTargetTable", r.GuardLongJumpTargetTable);
  visit("GuardLongJumpTargetCount", r.GuardLongJumpTargetCount);
  visit("DynamicValueRelocTable", r.DynamicValueRelocTable);
  visit("CHPEMetadataPointer", r.CHPEMetadataPointer);
  visit("GuardRFFailureRoutine", r.GuardRFFailureRoutine);
  visit("GuardRFFailureRoutineFunctionPointer", r.GuardRFFailureRoutineFunctionPointer);
  visit("DynamicValueRelocTableOffset", r.DynamicValueRelocTableOffset);
  visit("DynamicValueRelocTableSection", r.DynamicValueRelocTableSection);
  visit("Reserved2", r.Reserved2);
  visit("GuardRFVerifyStackPointerFunctionPointer", r.GuardRFVerifyStackPointerFunctionPointer);
  visit("HotPatchTableOffset", r.HotPatchTableOffset);
  visit("Reserved3", r.Reserved3);
  visit("EnclaveConfigurationPointer", r.EnclaveConfigurationPointer);
  visit("VolatileMetadataPointer", r.VolatileMetadataPointer);
  visit("GuardEHContinuationTable", r.GuardEHContinuationTable);
  visit("GuardEHContinuationCount", r.GuardEHContinuationCount);
  visit("GuardXFGCheckFunctionPointer", r.GuardXFGCheckFunctionPointer);
  visit("GuardXFGDispatchFunctionPointer", r.GuardXFGDispatchFunctionPointer);
  visit("GuardXFGTableDispatchFunctionPointer", r.GuardXFGTableDispatchFunctionPointer);
  visit("CastGuardOsDeterminedFailureMode", r.CastGuardOsDeterminedFailureMode);
  visit("GuardMemcpyFunctionPointer", r.GuardMemcpyFunctionPointer);
}

template <class Record, class Visit>
constexpr void visit_fields_of_load_config32(Record& r, Visit&& visit) {
  visit("Size", r.Size);
  visit("TimeDateStamp", r.TimeDateStamp);
  visit("MajorVersion", r.MajorVersion);
  visit("MinorVersion", r.MinorVersion);
  visit("GlobalFlagsClear", r.GlobalFlagsClear);
  visit("GlobalFlagsSet", r.GlobalFlagsSet);
  visit("CriticalSectionDefaultTimeout", r.CriticalSectionDefaultTimeout);
  visit("DeCommitFreeBlockThreshold", r.DeCommitFreeBlockThreshold);
  visit("DeCommitTotalFreeThreshold", r.DeCommitTotalFreeThreshold);
  visit("LockPrefixTable", r.LockPrefixTable);
  visit("MaximumAllocationSize", r.MaximumAllocationSize);
  visit("VirtualMemoryThreshold", r.VirtualMemoryThreshold);
  visit("ProcessHeapFlags", r.ProcessHeapFlags);
  visit("ProcessAffinityMask", r.ProcessAffinityMask);
  visit_load_config_tail(r, visit);
}

template <class Record, class Visit>
constexpr void visit_fields_of_load_config64(Record& r, Visit&& visit) {
  visit("Size", r.Size);
  visit("TimeDateStamp", r.TimeDateStamp);
  visit("MajorVersion", r.MajorVersion);
  visit("MinorVersion", r.MinorVersion);
  visit("GlobalFlagsClear", r.GlobalFlagsClear);
  visit("GlobalFlagsSet", r.GlobalFlagsSet);
  visit("CriticalSectionDefaultTimeout", r.CriticalSectionDefaultTimeout);
  visit("DeCommitFreeBlockThreshold", r.DeCommitFreeBlockThreshold);
  visit("DeCommitTotalFreeThreshold", r.DeCommitTotalFreeThreshold);
  visit("LockPrefixTable", r.LockPrefixTable);
  visit("MaximumAllocationSize", r.MaximumAllocationSize);
  visit("VirtualMemoryThreshold", r.VirtualMemoryThreshold);
  visit("ProcessAffinityMask", r.ProcessAffinityMask);
  visit("ProcessHeapFlags", r.ProcessHeapFlags);
  visit_load_config_tail(r, visit);
}

inline constexpr std::size_t kLoadConfig32Size = 192;
inline constexpr std::size_t kLoadConfig64Size = 320;

// GuardFlags: the top four bits are the size of the extra bytes behind each
// 4-byte RVA of the guard function tables; the rest are IMAGE_GUARD_* flags.
inline constexpr std::uint32_t kGuardFunctionTableStrideMask = 0xF0000000;
inline constexpr int kGuardFunctionTableStrideShift = 28;
inline constexpr std::uint32_t guard_function_table_stride(std::uint32_t guard_flags) {
  return guard_flags >> kGuardFunctionTableStrideShift;
}
// The names of the flags set in GuardFlags as winnt.h has them without
// IMAGE_GUARD_ ("CF_INSTRUMENTED", "XFG_ENABLED"), lowest bit first, and
// "0x200000" for a set bit it does not name; the stride bits are left out.
std::vector<std::string> guard_flag_names(std::uint32_t guard_flags);

struct LoadConfigReading {
  bool present = false;    // the file has a load config directory entry
  bool pe32_plus = false;  // which of the two records holds the fields
  // The fields read: those that Size covers, no further than the directory
  // entry's size, the layout's end and the file. The rest stay 0, and
  // `fields_read` says how many of the visit list's fields were read.
  ImageLoadConfigDirectory32 fields32;
  ImageLoadConfigDirectory64 fields64;
  std::size_t fields_read = 0;
  FileSpan span;                              // the bytes read, Size first
  std::optional<FileSpan> time_date_stamp;    // its TimeDateStamp, when read
  std::vector<std::string> guard_flag_names;  // when GuardFlags was read
  std::vector<std::string> notes;
};

LoadConfigReading read_load_config(const Image& image);

}  // namespace twinlens
