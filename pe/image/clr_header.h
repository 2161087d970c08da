// The CLR header of a .NET assembly (directory entry 14), with its
// metadata's version string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

inline constexpr int kClrDirectory = 14;

struct CorDataDirectory {
  std::uint32_t VirtualAddress = 0;
  std::uint32_t Size = 0;
};

// IMAGE_COR20_HEADER. EntryPointToken is EntryPointRVA when the flags have
// NATIVE_ENTRYPOINT.
struct ImageCor20Header {
  std::uint32_t cb = 0;
  std::uint16_t MajorRuntimeVersion = 0;
  std::uint16_t MinorRuntimeVersion = 0;
  CorDataDirectory MetaData;
  std::uint32_t Flags = 0;
  std::uint32_t EntryPointToken = 0;
  CorDataDirectory Resources;
  CorDataDirectory StrongNameSignature;
  CorDataDirectory CodeManagerTable;
  CorDataDirectory VTableFixups;
  CorDataDirectory ExportAddressTableJumps;
  CorDataDirectory ManagedNativeHeader;
};

template <class Record, class Visit>
constexpr void visit_fields_of_cor20_header(Record& r, Visit&& visit) {
  visit("cb", r.cb);
  visit("MajorRuntimeVersion", r.MajorRuntimeVersion);
  visit("MinorRuntimeVersion", r.MinorRuntimeVersion);
  visit("MetaData.VirtualAddress", r.MetaData.VirtualAddress);
  visit("MetaData.Size", r.MetaData.Size);
  visit("Flags", r.Flags);
  visit("EntryPointToken", r.EntryPointToken);
  visit("Resources.VirtualAddress", r.Resources.VirtualAddress);
  visit("Resources.Size", r.Resources.Size);
  visit("StrongNameSignature.VirtualAddress", r.StrongNameSignature.VirtualAddress);
  visit("StrongNameSignature.Size", r.StrongNameSignature.Size);
  visit("CodeManagerTable.VirtualAddress", r.CodeManagerTable.VirtualAddress);
  visit("CodeManagerTable.Size", r.CodeManagerTable.Size);
  visit("VTableFixups.VirtualAddress", r.VTableFixups.VirtualAddress);
  visit("VTableFixups.Size", r.VTableFixups.Size);
  visit("ExportAddressTableJumps.VirtualAddress", r.ExportAddressTableJumps.VirtualAddress);
  visit("ExportAddressTableJumps.Size", r.ExportAddressTableJumps.Size);
  visit("ManagedNativeHeader.VirtualAddress", r.ManagedNativeHeader.VirtualAddress);
  visit("ManagedNativeHeader.Size", r.ManagedNativeHeader.Size);
}

inline constexpr std::size_t kCor20HeaderSize = 72;
inline constexpr std::uint32_t kComImageFlagNativeEntryPoint = 0x10;
// The metadata root starts with "BSJB".
inline constexpr std::uint32_t kMetadataSignature = 0x424A5342;
// The metadata root's fixed fields: Signature, MajorVersion, MinorVersion,
// Reserved, Length.
inline constexpr std::size_t kMetadataRootFixedSize = 16;
// The version string's Length counts its bytes with the terminator rounded
// up to a multiple of 4; the format allows at most 255 bytes with the
// terminator, so Length is at most 256 (runtimes write 12: "v4.0.30319").
inline constexpr std::uint32_t kMaxMetadataVersionLength = 256;

// The names of the flags set in Flags as corhdr.h has them without
// COMIMAGE_FLAGS_ ("ILONLY", "32BITREQUIRED", "IL_LIBRARY",
// "STRONGNAMESIGNED", "NATIVE_ENTRYPOINT", "TRACKDEBUGDATA",
// "32BITPREFERRED"), lowest bit first, and hex for a bit it does not name.
std::vector<std::string> com_image_flag_names(std::uint32_t flags);

struct MetadataRoot {
  std::uint32_t signature = 0;
  std::uint16_t major_version = 0;
  std::uint16_t minor_version = 0;
  std::uint32_t reserved = 0;
  std::uint32_t length = 0;
  // The version's bytes up to the first zero within Length (not checked as
  // UTF-8), when Length lies within the metadata, the limit and the file.
  std::optional<std::string> version;
  FileSpan span;                         // the 16 fixed bytes
  std::optional<FileSpan> version_span;  // the Length bytes of the version
};

struct ClrReading {
  bool present = false;                    // the file has a CLR directory entry
  std::optional<ImageCor20Header> header;  // when the file holds its 72 bytes
  FileSpan span;
  std::vector<std::string> flag_names;
  std::optional<MetadataRoot> metadata;  // when the file holds its fixed fields
  std::vector<std::string> notes;
};

ClrReading read_clr_header(const Image& image);

}  // namespace twinlens
