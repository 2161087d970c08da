/*
 * Turns raw PE header values into the standard's names. Lookup tables map a machine, subsystem or
 * magic number to a single name. flag_list splits a flag word into one name per set bit, an
 * alignment name for sections and a hex number for the bits left over. flag_names joins that list
 * with "|", while flags_change compares two such lists by name, so alignment and leftover bits
 * show as one item removed and one added. utc_time_text splits a seconds count into whole days,
 * converted by civil_from_days, and a time of day.
 */
#include "comparison/field_meanings.h"

#include <cstdio>
#include <vector>

namespace twinlens::cli {
namespace {

// A value paired with its name in one of the lookup tables below; name points at a string literal,
// so it lives for the whole program.
struct Named {
  std::uint32_t value;
  const char* name;
};

// Linear scan that returns the first entry whose value matches; a value no entry holds gives
// "unknown".
std::string name_of(const std::vector<Named>& names, std::uint32_t value) {
  for (const Named& named : names) {
    if (named.value == value) return named.name;
  }
  return "unknown";
}

// Zero-padded upper-case hex with a 0x prefix and at least `digits` digits: hex_number(0x40, 4)
// gives "0x0040". Sixteen bytes hold "0x", the eight digits a 32-bit value can need and the
// terminator.
std::string hex_number(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

const std::vector<Named> kMachines = {
    {0x0000, "UNKNOWN"},     {0x0184, "ALPHA"},   {0x0284, "ALPHA64"},   {0x01D3, "AM33"},
    {0x8664, "AMD64"},       {0x01C0, "ARM"},     {0xAA64, "ARM64"},     {0x01C4, "ARMNT"},
    {0x0EBC, "EBC"},         {0x014C, "I386"},    {0x0200, "IA64"},      {0x6232, "LOONGARCH32"},
    {0x6264, "LOONGARCH64"}, {0x9041, "M32R"},    {0x0266, "MIPS16"},    {0x0366, "MIPSFPU"},
    {0x0466, "MIPSFPU16"},   {0x01F0, "POWERPC"}, {0x01F1, "POWERPCFP"}, {0x0166, "R4000"},
    {0x5032, "RISCV32"},     {0x5064, "RISCV64"}, {0x5128, "RISCV128"},  {0x01A2, "SH3"},
    {0x01A3, "SH3DSP"},      {0x01A6, "SH4"},     {0x01A8, "SH5"},       {0x01C2, "THUMB"},
    {0x0169, "WCEMIPSV2"},
};

const std::vector<Named> kSubsystems = {
    {0, "UNKNOWN"},
    {1, "NATIVE"},
    {2, "WINDOWS_GUI"},
    {3, "WINDOWS_CUI"},
    {5, "OS2_CUI"},
    {7, "POSIX_CUI"},
    {8, "NATIVE_WINDOWS"},
    {9, "WINDOWS_CE_GUI"},
    {10, "EFI_APPLICATION"},
    {11, "EFI_BOOT_SERVICE_DRIVER"},
    {12, "EFI_RUNTIME_DRIVER"},
    {13, "EFI_ROM"},
    {14, "XBOX"},
    {16, "WINDOWS_BOOT_APPLICATION"},
};

const std::vector<Named> kFileCharacteristics = {
    {0x0001, "RELOCS_STRIPPED"},
    {0x0002, "EXECUTABLE_IMAGE"},
    {0x0004, "LINE_NUMS_STRIPPED"},
    {0x0008, "LOCAL_SYMS_STRIPPED"},
    {0x0010, "AGGRESSIVE_WS_TRIM"},
    {0x0020, "LARGE_ADDRESS_AWARE"},
    {0x0080, "BYTES_REVERSED_LO"},
    {0x0100, "32BIT_MACHINE"},
    {0x0200, "DEBUG_STRIPPED"},
    {0x0400, "REMOVABLE_RUN_FROM_SWAP"},
    {0x0800, "NET_RUN_FROM_SWAP"},
    {0x1000, "SYSTEM"},
    {0x2000, "DLL"},
    {0x4000, "UP_SYSTEM_ONLY"},
    {0x8000, "BYTES_REVERSED_HI"},
};

const std::vector<Named> kDllCharacteristics = {
    {0x0020, "HIGH_ENTROPY_VA"}, {0x0040, "DYNAMIC_BASE"},          {0x0080, "FORCE_INTEGRITY"},
    {0x0100, "NX_COMPAT"},       {0x0200, "NO_ISOLATION"},          {0x0400, "NO_SEH"},
    {0x0800, "NO_BIND"},         {0x1000, "APPCONTAINER"},          {0x2000, "WDM_DRIVER"},
    {0x4000, "GUARD_CF"},        {0x8000, "TERMINAL_SERVER_AWARE"},
};

const std::vector<Named> kSectionCharacteristics = {
    {0x00000008, "TYPE_NO_PAD"},
    {0x00000020, "CNT_CODE"},
    {0x00000040, "CNT_INITIALIZED_DATA"},
    {0x00000080, "CNT_UNINITIALIZED_DATA"},
    {0x00000100, "LNK_OTHER"},
    {0x00000200, "LNK_INFO"},
    {0x00000800, "LNK_REMOVE"},
    {0x00001000, "LNK_COMDAT"},
    {0x00008000, "GPREL"},
    {0x00020000, "MEM_PURGEABLE"},
    {0x00040000, "MEM_LOCKED"},
    {0x00080000, "MEM_PRELOAD"},
    {0x01000000, "LNK_NRELOC_OVFL"},
    {0x02000000, "MEM_DISCARDABLE"},
    {0x04000000, "MEM_NOT_CACHED"},
    {0x08000000, "MEM_NOT_PAGED"},
    {0x10000000, "MEM_SHARED"},
    {0x20000000, "MEM_EXECUTE"},
    {0x40000000, "MEM_READ"},
    {0x80000000, "MEM_WRITE"},
};

// Section alignment: a 4-bit number in bits 20 to 23, 1 to 14 meaning 2^(n-1)
// bytes; 15 is not named by the standard.
constexpr std::uint32_t kSectionAlignMask = 0x00F00000;

// Decodes the four alignment bits: 0x00500000 gives code 5 and "ALIGN_16BYTES" (1 << 4). Code 0
// gives an empty string, so no item is listed, and code 15 falls back to the masked bits in hex,
// "0x00F00000".
std::string alignment_name(std::uint32_t value) {
  const std::uint32_t code = (value & kSectionAlignMask) >> 20;
  if (code == 0) return "";
  if (code == 15) return hex_number(value & kSectionAlignMask, 8);
  return "ALIGN_" + std::to_string(1u << (code - 1)) + "BYTES";
}

// One name per set flag, and one hex number for the bits left over.
std::vector<std::string> flag_list(FlagField field, std::uint32_t value) {
  // File characteristics with four hex digits is the default; the other two fields swap the table,
  // and sections widen the leftover number to eight digits.
  const std::vector<Named>* names = &kFileCharacteristics;
  int digits = 4;
  if (field == FlagField::DllCharacteristics) names = &kDllCharacteristics;
  if (field == FlagField::SectionCharacteristics) {
    names = &kSectionCharacteristics;
    digits = 8;
  }
  std::vector<std::string> list;
  // rest keeps only the bits no named entry claimed. Example, file characteristics 0x2042:
  // EXECUTABLE_IMAGE and DLL are named, in table order, and 0x0040 is left, so the list ends with
  // "0x0040".
  std::uint32_t rest = value;
  for (const Named& named : *names) {
    if ((value & named.value) != 0) {
      list.push_back(named.name);
      rest &= ~named.value;
    }
  }
  // The alignment bits are in no entry of the section table, so without clearing them here they
  // would also land in the leftover hex number.
  if (field == FlagField::SectionCharacteristics) {
    const std::string alignment = alignment_name(value);
    if (!alignment.empty()) list.push_back(alignment);
    rest &= ~kSectionAlignMask;
  }
  if (rest != 0) list.push_back(hex_number(rest, digits));
  return list;
}

// Exact string equality, so leftover bits with different hex values count as different items.
bool contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& member : list) {
    if (member == item) return true;
  }
  return false;
}

// Howard Hinnant's days_from_civil, the other way round: the proleptic
// Gregorian date of a day count since 1970-01-01.
void civil_from_days(std::int64_t days, int& year, unsigned& month, unsigned& day) {
  // Traced for day 0: days becomes 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year
  // 306 and shifted_month 10, so day 1, month 1 and year 369 + 1600 + 1, giving 1970-01-01.
  days += 719468;
  // The other branch makes the division round down for negative counts; from utc_time_text the
  // count is never negative.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months are counted from March: shifted_month 0 is March, and 10 and 11 are January and
  // February, which is why those two add one to the year below.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  year = static_cast<int>(static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2));
}

}  // namespace

std::string machine_name(std::uint16_t machine) {
  return name_of(kMachines, machine);
}

// Builds its three-entry table on each call; any other magic gives "unknown".
std::string magic_name(std::uint16_t magic) {
  return name_of({{0x10B, "PE32"}, {0x20B, "PE32+"}, {0x107, "ROM"}}, magic);
}

std::string subsystem_name(std::uint16_t subsystem) {
  return name_of(kSubsystems, subsystem);
}

// Whole days go to civil_from_days and the remainder becomes hours, minutes and seconds: 90061 is
// day 1 with 3661 seconds left, giving "1970-01-02 01:01:01 UTC". A 32-bit stamp ends in the year
// 2106, well within the 40-byte buffer.
std::string utc_time_text(std::uint32_t time_date_stamp) {
  int year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(time_date_stamp / 86400, year, month, day);
  const std::uint32_t seconds = time_date_stamp % 86400;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u UTC", year, month, day,
                seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

std::string flag_names(FlagField field, std::uint32_t value) {
  const std::vector<std::string> list = flag_list(field, value);
  // Only a zero value gives an empty list, because every set bit is either named, read as
  // alignment or kept in rest.
  if (list.empty()) return "none";
  std::string text;
  for (const std::string& name : list) text += (text.empty() ? "" : "|") + name;
  return text;
}

std::string flags_change(FlagField field, std::uint32_t from, std::uint32_t to) {
  // Both values become name lists that are compared by name, additions first and then removals;
  // equal lists give an empty string. Leftover bits compare as hex texts, so 0x0040 becoming
  // 0x0050 reads "+0x0050 -0x0040".
  const std::vector<std::string> before = flag_list(field, from), after = flag_list(field, to);
  std::string change;
  const auto add = [&change](char sign, const std::string& name) {
    if (!change.empty()) change += ' ';
    change += sign;
    change += name;
  };
  for (const std::string& name : after) {
    if (!contains(before, name)) add('+', name);
  }
  for (const std::string& name : before) {
    if (!contains(after, name)) add('-', name);
  }
  return change;
}

}  // namespace twinlens::cli
