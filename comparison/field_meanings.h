// What a header value means, by the PE/COFF standard's names (the
// IMAGE_FILE_MACHINE_, IMAGE_SUBSYSTEM_, IMAGE_FILE_, IMAGE_DLLCHARACTERISTICS_
// and IMAGE_SCN_ constants without their prefixes). A value the standard does
// not name is said to be unknown, never guessed at.
#pragma once

#include <cstdint>
#include <string>

namespace twinlens::cli {

std::string machine_name(std::uint16_t machine);           // "I386", "AMD64", "unknown"
std::string magic_name(std::uint16_t magic);               // "PE32", "PE32+", "ROM", "unknown"
std::string subsystem_name(std::uint16_t subsystem);       // "WINDOWS_GUI", ..., "unknown"
std::string utc_time_text(std::uint32_t time_date_stamp);  // "2020-08-15 06:12:31 UTC"

enum class FlagField { FileCharacteristics, DllCharacteristics, SectionCharacteristics };

// The set flags' names joined with "|", bits the standard does not name as
// one hex number at the end ("DLL|0x0040"); "none" for 0.
std::string flag_names(FlagField field, std::uint32_t value);

// The flags set in `to` but not in `from` with "+", those cleared with "-",
// separated by spaces: "+NX_COMPAT -DYNAMIC_BASE". Section alignment is one
// field of four bits: a change of it is "-ALIGN_16BYTES +ALIGN_4096BYTES".
std::string flags_change(FlagField field, std::uint32_t from, std::uint32_t to);

}  // namespace twinlens::cli
