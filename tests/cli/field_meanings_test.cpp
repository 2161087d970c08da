// Meanings against the values the PE/COFF standard gives its constants.
#include "comparison/field_meanings.h"

#include <gtest/gtest.h>

namespace twinlens::cli {
namespace {

// A function pointer works here because the three decoders share one signature, so one table
// covers machine, magic and subsystem codes. A value with no standard name must come back as
// lowercase "unknown". That is a different string from "UNKNOWN", which is the machine code 0's
// own name.
TEST(FieldMeanings, NamedValuesAreTheStandardsNamesAndOthersAreUnknown) {
  struct Case {
    std::string (*decode)(std::uint16_t);
    std::uint16_t value;
    const char* name;
  };
  const Case cases[] = {
      {machine_name, 0x014C, "I386"},          {machine_name, 0x8664, "AMD64"},
      {machine_name, 0xAA64, "ARM64"},         {machine_name, 0x01C4, "ARMNT"},
      {machine_name, 0x0200, "IA64"},          {machine_name, 0x0000, "UNKNOWN"},
      {machine_name, 0x014D, "unknown"},       {magic_name, 0x010B, "PE32"},
      {magic_name, 0x020B, "PE32+"},           {magic_name, 0x0107, "ROM"},
      {magic_name, 0x020C, "unknown"},         {subsystem_name, 1, "NATIVE"},
      {subsystem_name, 2, "WINDOWS_GUI"},      {subsystem_name, 3, "WINDOWS_CUI"},
      {subsystem_name, 10, "EFI_APPLICATION"}, {subsystem_name, 16, "WINDOWS_BOOT_APPLICATION"},
      {subsystem_name, 4, "unknown"},          {subsystem_name, 15, "unknown"},
  };
  // The cases have no names, so the value is streamed in hex into the failure message to show
  // which case failed.
  for (const Case& c : cases) EXPECT_EQ(c.decode(c.value), c.name) << std::hex << c.value;
}

// The stamp is read as an unsigned 32-bit count of seconds, so 0 is the epoch and the largest
// value lands in 2106 instead of wrapping before 1970.
TEST(FieldMeanings, TimeDateStampIsSecondsSince1970InUtc) {
  EXPECT_EQ(utc_time_text(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(utc_time_text(0x5F3759DF), "2020-08-15 03:43:27 UTC");
  EXPECT_EQ(utc_time_text(951782400), "2000-02-29 00:00:00 UTC");   // a leap day
  EXPECT_EQ(utc_time_text(0xFFFFFFFF), "2106-02-07 06:28:15 UTC");  // read unsigned
}

// Zero prints as "none". Each named bit prints by name, joined by "|", and unnamed bits print as a
// hex number at the field's width: four digits for the 16-bit fields, eight for section flags.
// Section alignment is named as one value, not bit by bit, so 0x00F00000, which has no alignment
// name, stays a number beside the unnamed bit 1.
TEST(FieldMeanings, FlagsAreNamedBitByBitWithTheRestAsOneNumber) {
  struct Case {
    FlagField field;
    std::uint32_t value;
    const char* names;
  };
  const Case cases[] = {
      {FlagField::FileCharacteristics, 0x0000, "none"},
      {FlagField::FileCharacteristics, 0x2102, "EXECUTABLE_IMAGE|32BIT_MACHINE|DLL"},
      {FlagField::FileCharacteristics, 0x0062, "EXECUTABLE_IMAGE|LARGE_ADDRESS_AWARE|0x0040"},
      {FlagField::DllCharacteristics, 0x8160,
       "HIGH_ENTROPY_VA|DYNAMIC_BASE|NX_COMPAT|TERMINAL_SERVER_AWARE"},
      {FlagField::DllCharacteristics, 0x000F, "0x000F"},
      {FlagField::SectionCharacteristics, 0x60000020, "CNT_CODE|MEM_EXECUTE|MEM_READ"},
      {FlagField::SectionCharacteristics, 0xC0300040,
       "CNT_INITIALIZED_DATA|MEM_READ|MEM_WRITE|ALIGN_4BYTES"},
      {FlagField::SectionCharacteristics, 0x00E00000, "ALIGN_8192BYTES"},
      {FlagField::SectionCharacteristics, 0x00F00001, "0x00F00000|0x00000001"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(flag_names(c.field, c.value), c.names) << std::hex << c.value;
}

// Added bits come before removed ones, each marked "+" or "-" and separated by a space, and equal
// values give an empty string. Alignment changes are read as whole values: 0x00500000 to
// 0x00D00000 is ALIGN_4096BYTES added and ALIGN_16BYTES removed.
TEST(FieldMeanings, FlagChangesListAddedThenRemoved) {
  EXPECT_EQ(flags_change(FlagField::DllCharacteristics, 0x0140, 0x0160), "+HIGH_ENTROPY_VA");
  EXPECT_EQ(flags_change(FlagField::DllCharacteristics, 0x0040, 0x0100),
            "+NX_COMPAT -DYNAMIC_BASE");
  EXPECT_EQ(flags_change(FlagField::SectionCharacteristics, 0x00500000, 0x00D00000),
            "+ALIGN_4096BYTES -ALIGN_16BYTES");
  EXPECT_EQ(flags_change(FlagField::FileCharacteristics, 0x0102, 0x0102), "");
}

}  // namespace
}  // namespace twinlens::cli
