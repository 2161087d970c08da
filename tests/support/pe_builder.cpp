/*
 * Builds little-endian PE32 and PE32+ images in memory for tests. make_pe32 and make_pe32_plus
 * write the DOS header, NT headers and section table into a zero-filled buffer that holds exactly
 * those. The put_* helpers then patch further structures at fixed offsets named by constants: data
 * directories, debug data, the Rich header, certificates, TLS, load config, CLR, imports and
 * exports. Helpers that place data beyond the headers need room, so the debug and resource
 * builders call lay_out_raw_data first to grow the buffer to the end of the sections' raw data.
 * Several helpers read e_lfanew and the optional header magic back through get16/get32, so they
 * work on either layout once the headers exist. lay_out_resources turns a flat list of leaves into
 * a resource directory block for a given RVA, and make_pe_with_resources places that block in a
 * .rsrc section at that RVA.
 */
#include "support/pe_builder.h"

#include <algorithm>

namespace twinlens::test {

// Little-endian: put16(b, 0, 0x1234) stores 0x34 then 0x12; bytes.at throws std::out_of_range when
// either byte lies past the end instead of writing outside the buffer.
void put16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes.at(offset) = static_cast<std::uint8_t>(value);
  bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

// Two little-endian halves, low half first, so put32(b, 0, 0x12345678) writes 78 56 34 12; range
// checking comes from put16.
void put32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  put16(bytes, offset, static_cast<std::uint16_t>(value));
  put16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

namespace {

// The DOS header as a linker writes it.
void put_dos_header(Bytes& bytes, std::int32_t e_lfanew) {
  // Only the listed words are written; every other DOS header byte keeps the zero fill of the
  // caller's buffer.
  put16(bytes, 0, 0x5A4D);
  put16(bytes, 2, 0x0090);
  put16(bytes, 4, 0x0003);
  put16(bytes, 8, 0x0004);
  put16(bytes, 12, 0xFFFF);
  put16(bytes, 16, 0x00B8);
  put16(bytes, 24, 0x0040);
  // put_directory, lay_out_raw_data, is_pe32_plus and image_base_of read e_lfanew back to find the
  // NT headers, so it must match where those headers are written.
  put32(bytes, kLfanewOffset, static_cast<std::uint32_t>(e_lfanew));
}

// The section headers, one after another from `offset`.
void put_sections(Bytes& bytes, std::size_t offset, const std::vector<SectionSpec>& sections) {
  // Each header is written at `offset`, which then advances by kSectionHeaderSize; bytes +24 to
  // +35 of each header are not written and keep their prior content.
  for (const SectionSpec& section : sections) {
    // At most 8 name bytes are copied: a shorter name relies on the zeroed buffer for its padding,
    // and a longer one is cut to its first 8 characters.
    std::copy_n(section.name.begin(), std::min<std::size_t>(section.name.size(), 8),
                bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    put32(bytes, offset + 8, section.virtual_size);
    put32(bytes, offset + 12, section.virtual_address);
    put32(bytes, offset + 16, section.size_of_raw_data);
    put32(bytes, offset + 20, section.pointer_to_raw_data);
    put32(bytes, offset + 36, section.characteristics);
    offset += kSectionHeaderSize;
  }
}

// The NT headers' fields both layouts hold at the same places: the
// signature, the file header and the optional header from Magic to
// DllCharacteristics, apart from BaseOfData/ImageBase at +24 and +28.
void put_common_nt_fields(Bytes& bytes, std::size_t nt, const PeSpec& spec, std::uint16_t machine,
                          std::uint16_t optional_size, std::uint16_t characteristics,
                          std::uint16_t magic, std::uint16_t dll_characteristics) {
  // Values that differ between the layouts arrive as arguments; make_pe32 and make_pe32_plus each
  // pass their own machine, optional header size, characteristics, magic and DLL characteristics.
  put32(bytes, nt + kSignatureOffset, 0x4550);
  put16(bytes, nt + kMachineOffset, machine);
  // The section count is truncated to 16 bits here, and lay_out_raw_data later reads this count
  // back to walk the section headers.
  put16(bytes, nt + kNumberOfSectionsOffset, static_cast<std::uint16_t>(spec.sections.size()));
  put32(bytes, nt + kTimeDateStampOffset, spec.time_date_stamp);
  put16(bytes, nt + kSizeOfOptionalHeaderOffset, optional_size);
  put16(bytes, nt + kCharacteristicsOffset, characteristics);

  const std::size_t opt = nt + kOptionalHeaderOffset;
  // The magic decides the layout for every helper that calls is_pe32_plus, which compares it with
  // 0x20B.
  put16(bytes, opt + 0, magic);
  bytes[opt + 2] = 14;
  bytes[opt + 3] = 0x1D;
  put32(bytes, opt + 4, 0x1400);   // SizeOfCode
  put32(bytes, opt + 16, 0x1010);  // AddressOfEntryPoint
  put32(bytes, opt + 20, 0x1000);  // BaseOfCode
  put32(bytes, opt + 32, 0x1000);  // SectionAlignment
  put32(bytes, opt + 36, 0x200);   // FileAlignment
  put16(bytes, opt + 40, 6);       // MajorOperatingSystemVersion
  put16(bytes, opt + 48, 6);       // MajorSubsystemVersion
  put32(bytes, opt + 56, 0x5000);  // SizeOfImage
  put32(bytes, opt + 60, 0x400);   // SizeOfHeaders
  put16(bytes, opt + 68, 3);       // Subsystem: console
  put16(bytes, opt + 70, dll_characteristics);
}

}  // namespace

Bytes make_pe32(const PeSpec& spec) {
  // e_lfanew is used directly as the file offset of the NT headers and is taken as non-negative.
  const auto nt = static_cast<std::size_t>(spec.e_lfanew);
  // The buffer holds only the headers and section table, zero-filled; section raw data is absent
  // until lay_out_raw_data grows it. For example, e_lfanew 0x80 with two sections gives 0x80 +
  // kSectionTableOffset + 2 * kSectionHeaderSize bytes.
  Bytes bytes(nt + kSectionTableOffset + kSectionHeaderSize * spec.sections.size(), 0);

  put_dos_header(bytes, spec.e_lfanew);
  put_common_nt_fields(bytes, nt, spec, 0x014C, 0x00E0, 0x0102, 0x010B, 0x8140);

  const std::size_t opt = nt + kOptionalHeaderOffset;
  // PE32 keeps BaseOfData at +24 and a 32-bit ImageBase at +28; image_base_of reads +28 alone for
  // this layout.
  put32(bytes, opt + 24, 0x3000);      // BaseOfData
  put32(bytes, opt + 28, 0x00400000);  // ImageBase
  put32(bytes, opt + 72, 0x100000);    // SizeOfStackReserve
  put32(bytes, opt + 76, 0x1000);      // SizeOfStackCommit
  put32(bytes, opt + 80, 0x100000);    // SizeOfHeapReserve
  put32(bytes, opt + 84, 0x1000);      // SizeOfHeapCommit
  put32(bytes, nt + kNumberOfRvaAndSizesOffset, 16);
  // Entry 1, one entry size past the directory start, gets the import RVA; its size comes from
  // spec.import_size through kImportSizeOffset.
  put32(bytes, nt + kDataDirectoryOffset + kDataDirectoryEntrySize, 0x2000);  // import table
  put32(bytes, nt + kImportSizeOffset, spec.import_size);

  // The table starts at kSectionTableOffset here, while lay_out_raw_data finds it through
  // SizeOfOptionalHeader (0xE0). The two must agree for its reads to land on these headers.
  put_sections(bytes, nt + kSectionTableOffset, spec.sections);
  return bytes;
}

Bytes make_pe32_with_sections(int count, std::uint32_t characteristics) {
  PeSpec spec;
  // Starts from an empty list so only the generated sections appear. For i = 2 this gives name
  // "s2", virtual size 0x202, address 0x3000, raw size 0x200 and raw pointer 0x800, so sections
  // overlap neither in memory nor in the file.
  spec.sections.clear();
  for (int i = 0; i < count; ++i) {
    const auto n = static_cast<std::uint32_t>(i);
    spec.sections.push_back({"s" + std::to_string(i), 0x200 + n, 0x1000 * (n + 1), 0x200,
                             0x400 + 0x200 * n, characteristics});
  }
  return make_pe32(spec);
}

Bytes make_pe32_plus(const PeSpec& spec) {
  const auto nt = static_cast<std::size_t>(spec.e_lfanew);
  // kNtHeaders64Size serves as the start of the section table, where PE32 uses
  // kSectionTableOffset.
  Bytes bytes(nt + kNtHeaders64Size + kSectionHeaderSize * spec.sections.size(), 0);
  put_dos_header(bytes, spec.e_lfanew);

  put_common_nt_fields(bytes, nt, spec, 0x8664, 0x00F0, 0x0022, 0x020B, 0x8160);

  const std::size_t opt = nt + kOptionalHeaderOffset;
  // ImageBase is 64-bit here, split over two put32 calls; image_base_of joins +24 and +28 back
  // into 0x140000000.
  put32(bytes, opt + 24, 0x40000000);  // ImageBase, low half
  put32(bytes, opt + 28, 0x1);         // ImageBase, high half: 0x140000000
  put32(bytes, opt + 72, 0x100000);    // SizeOfStackReserve, low half
  put32(bytes, opt + 76, 0x2);         // SizeOfStackReserve, high half
  // In PE32+ the stack and heap sizes are 8 bytes wide, so from +72 they sit 8 apart and
  // NumberOfRvaAndSizes moves to +108.
  put32(bytes, opt + 80, 0x1000);      // SizeOfStackCommit
  put32(bytes, opt + 88, 0x100000);    // SizeOfHeapReserve
  put32(bytes, opt + 96, 0x1000);      // SizeOfHeapCommit
  put32(bytes, opt + 108, 16);         // NumberOfRvaAndSizes
  put32(bytes, nt + kDataDirectory64Offset + kDataDirectoryEntrySize, 0x2000);  // import table
  // The import size is written right beside the RVA, computed from the 64-bit directory start.
  put32(bytes, nt + kDataDirectory64Offset + kDataDirectoryEntrySize + 4, spec.import_size);

  put_sections(bytes, nt + kNtHeaders64Size, spec.sections);
  return bytes;
}

namespace {

std::uint16_t get16(const Bytes& bytes, std::size_t offset) {
  // Inverse of put16, low byte first; at() throws on a short buffer.
  return static_cast<std::uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

std::uint32_t get32(const Bytes& bytes, std::size_t offset) {
  // Joins two little-endian halves; the one at `offset` is the low half.
  return get16(bytes, offset) | (std::uint32_t{get16(bytes, offset + 2)} << 16);
}

bool is_pe32_plus(const Bytes& bytes) {
  // Reads e_lfanew, then the magic at kMagicOffset from the NT headers; only 0x20B, which
  // make_pe32_plus writes, counts as PE32+, and any other value falls to PE32.
  return get16(bytes, get32(bytes, kLfanewOffset) + kMagicOffset) == 0x20B;
}

std::size_t round_up(std::size_t value, std::size_t alignment) {
  // Rounds up to a multiple of `alignment`, which must be nonzero: round_up(13, 4) = 16 and
  // round_up(16, 4) = 16.
  return (value + alignment - 1) / alignment * alignment;
}

std::uint32_t rotate_left(std::uint32_t value, std::uint32_t by) {
  by &= 31;
  // Shifting a 32-bit value by 32 is undefined, so a count of 0 returns the value as it is; the
  // mask makes counts wrap, so rotating by 33 rotates by 1.
  return by == 0 ? value : (value << by) | (value >> (32 - by));
}

void append(Bytes& bytes, const std::string& text) {
  // No terminating zero is appended; callers push one where the format needs it.
  bytes.insert(bytes.end(), text.begin(), text.end());
}

void append32(Bytes& bytes, std::uint32_t value) {
  // Grows by four zero bytes first so put32's checked writes land inside the buffer.
  bytes.resize(bytes.size() + 4);
  put32(bytes, bytes.size() - 4, value);
}

}  // namespace

void put_directory(Bytes& bytes, int index, std::uint32_t rva, std::uint32_t size) {
  // Works on either layout because e_lfanew and the magic are read from the bytes, so the headers
  // must be written first. Indices used in this file: 0 exports, 1 imports, 2 resources, 4
  // certificates, 6 debug, 9 TLS, 10 load config, 11 bound imports, 13 delay imports, 14 CLR.
  const std::size_t nt = get32(bytes, kLfanewOffset);
  const bool plus = is_pe32_plus(bytes);
  const std::size_t entry = nt + (plus ? kDataDirectory64Offset : kDataDirectoryOffset) +
                            static_cast<std::size_t>(index) * kDataDirectoryEntrySize;
  put32(bytes, entry, rva);
  put32(bytes, entry + 4, size);
}

void lay_out_raw_data(Bytes& bytes) {
  const std::size_t nt = get32(bytes, kLfanewOffset);
  // The section table follows the optional header, whose size comes from SizeOfOptionalHeader, so
  // this finds it in both layouts.
  const std::size_t table =
      nt + kOptionalHeaderOffset + get16(bytes, nt + kSizeOfOptionalHeaderOffset);
  // Starting from the current size means the buffer never shrinks.
  std::size_t end = bytes.size();
  for (std::size_t i = 0; i < get16(bytes, nt + kNumberOfSectionsOffset); ++i) {
    const std::size_t header = table + i * kSectionHeaderSize;
    // Each section ends at PointerToRawData (+20) plus SizeOfRawData (+16), and the furthest end
    // wins. For make_pe32_with_sections(3, ...) that is 0x800 + 0x200 = 0xA00.
    end = std::max<std::size_t>(end,
                                get32(bytes, header + 20) + std::size_t{get32(bytes, header + 16)});
  }
  // The new bytes are zero, so section contents start empty until later helpers copy data into
  // them.
  bytes.resize(end, 0);
}

void put_debug_entry(Bytes& bytes, std::size_t offset, const DebugEntryFields& entry) {
  // Writes one entry that spans offset to offset + 27, field by field, little-endian.
  put32(bytes, offset, entry.characteristics);
  put32(bytes, offset + 4, entry.time_date_stamp);
  put16(bytes, offset + 8, entry.major_version);
  put16(bytes, offset + 10, entry.minor_version);
  put32(bytes, offset + 12, entry.type);
  put32(bytes, offset + 16, entry.size_of_data);
  put32(bytes, offset + 20, entry.address_of_raw_data);
  put32(bytes, offset + 24, entry.pointer_to_raw_data);
}

Bytes codeview_rsds(const std::array<std::uint8_t, 16>& guid, std::uint32_t age,
                    const std::string& pdb_path) {
  Bytes payload;
  // Tag, 16 GUID bytes, 32-bit age, then the NUL-terminated path; a 5-character path gives 4 + 16
  // + 4 + 5 + 1 = 30 bytes.
  append(payload, "RSDS");
  payload.insert(payload.end(), guid.begin(), guid.end());
  append32(payload, age);
  append(payload, pdb_path);
  payload.push_back(0);
  return payload;
}

Bytes codeview_nb10(std::uint32_t signature, std::uint32_t age, const std::string& pdb_path) {
  Bytes payload;
  // Tag, a zero dword, signature, age and the NUL-terminated path: 16 + path length + 1 bytes.
  append(payload, "NB10");
  append32(payload, 0);
  append32(payload, signature);
  append32(payload, age);
  append(payload, pdb_path);
  payload.push_back(0);
  return payload;
}

void put_debug_directory(Bytes& bytes, const std::vector<DebugPayload>& payloads) {
  // The directory size covers only the entries, one per payload, and not the payload bytes after
  // them.
  put_directory(bytes, 6, kDebugDirectoryRva,
                static_cast<std::uint32_t>(payloads.size() * kDebugEntrySize));
  // Payloads go right after the entry array, so those bytes must already exist; the callers below
  // grow the buffer with lay_out_raw_data first.
  std::size_t at = kDebugDirectoryAt + payloads.size() * kDebugEntrySize;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    DebugEntryFields entry;
    entry.type = payloads[i].type;
    const Bytes& payload = payloads[i].payload;
    // An empty payload yields an entry with only its type set, with no size or pointers, and it
    // takes no room.
    if (!payload.empty()) {
      // Each payload starts on a 4-byte boundary: after a 30-byte payload, the next starts 32
      // bytes later.
      at = round_up(at, 4);
      std::copy(payload.begin(), payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
      entry.size_of_data = static_cast<std::uint32_t>(payload.size());
      entry.pointer_to_raw_data = static_cast<std::uint32_t>(at);
      // The file offset becomes an RVA by keeping its distance from kDebugDirectoryAt, which
      // places the data in the same section as the directory.
      entry.address_of_raw_data =
          kDebugDirectoryRva + static_cast<std::uint32_t>(at - kDebugDirectoryAt);
      at += payload.size();
    }
    // Entry i sits at its index in the array, whether or not it has a payload.
    put_debug_entry(bytes, kDebugDirectoryAt + i * kDebugEntrySize, entry);
  }
}

Bytes make_pe32_with_debug_directory(const std::vector<DebugPayload>& payloads) {
  Bytes bytes = make_pe32();
  // Order matters: make_pe32 returns only headers, lay_out_raw_data adds the sections' raw data,
  // and only then can entries and payloads be written there.
  lay_out_raw_data(bytes);
  put_debug_directory(bytes, payloads);
  return bytes;
}

Bytes make_pe32_plus_with_debug_directory(const std::vector<DebugPayload>& payloads) {
  Bytes bytes = make_pe32_plus();
  lay_out_raw_data(bytes);
  put_debug_directory(bytes, payloads);
  return bytes;
}

std::uint32_t rich_header_key(const Bytes& bytes, const std::vector<RichHeaderEntry>& entries) {
  // The key starts at the Rich header's offset and adds each earlier byte rotated left by its own
  // offset. It skips the four bytes of e_lfanew, whose value depends on the header's length.
  std::uint32_t key = kRichHeaderAt;
  for (std::uint32_t i = 0; i < kRichHeaderAt; ++i) {
    if (i >= kLfanewOffset && i < kLfanewOffset + 4) continue;
    key += rotate_left(bytes.at(i), i);
  }
  for (const RichHeaderEntry& entry : entries) {
    // Each entry adds its packed value, product id in the high 16 bits and build in the low,
    // rotated by its count (taken modulo 32 by rotate_left).
    key += rotate_left(std::uint32_t{entry.product_id} << 16 | entry.build, entry.count);
  }
  return key;
}

Bytes make_pe32_with_rich_header(const std::vector<RichHeaderEntry>& entries) {
  PeSpec layout;
  // The header is 16 bytes of marker and padding, 8 per entry, and 8 for "Rich" plus key, so 24 +
  // 8n bytes. e_lfanew follows it, rounded to 8; two entries give kRichHeaderAt + 40 rounded up.
  layout.e_lfanew = static_cast<std::int32_t>(round_up(kRichHeaderAt + 24 + 8 * entries.size(), 8));
  Bytes bytes = make_pe32(layout);
  // The stub program that says so and ends, as linkers write it.
  Bytes stub = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
  append(stub, "This program cannot be run in DOS mode.\r\r\n$");
  // The stub goes at 64, right after the DOS header, and must be in place before the key is
  // computed, because the key covers every byte below kRichHeaderAt.
  std::copy(stub.begin(), stub.end(), bytes.begin() + 64);

  const std::uint32_t key = rich_header_key(bytes, entries);
  Bytes header;
  // The marker and the three zero dwords are XORed with the key, as are the entries below; only
  // "Rich" and the key itself stay plain.
  for (std::uint32_t dword : {0x536E6144u, 0u, 0u, 0u}) append32(header, dword ^ key);  // "DanS"
  for (const RichHeaderEntry& entry : entries) {
    append32(header, (std::uint32_t{entry.product_id} << 16 | entry.build) ^ key);
    append32(header, entry.count ^ key);
  }
  append(header, "Rich");
  append32(header, key);
  // The header bytes start at kRichHeaderAt, where the key's loop stops, so copying them last does
  // not change the key.
  std::copy(header.begin(), header.end(), bytes.begin() + kRichHeaderAt);
  return bytes;
}

void append_certificates(Bytes& bytes, const std::vector<Bytes>& certificates) {
  // The certificate table starts on an 8-byte boundary after whatever the buffer already held.
  bytes.resize(round_up(bytes.size(), 8), 0);
  const std::size_t start = bytes.size();
  for (const Bytes& certificate : certificates) {
    // dwLength counts the 8-byte entry header and the certificate but not the padding: a 5-byte
    // certificate gets 13 and takes 16 bytes.
    append32(bytes, static_cast<std::uint32_t>(8 + certificate.size()));
    append32(bytes, 0x00020200);  // wRevision 2.0, wCertificateType PKCS_SIGNED_DATA
    bytes.insert(bytes.end(), certificate.begin(), certificate.end());
    bytes.resize(round_up(bytes.size(), 8), 0);
  }
  // The directory gets the table's file offset rather than an RVA, and a size that includes all
  // padding, such as 16 for that single 5-byte certificate.
  put_directory(bytes, 4, static_cast<std::uint32_t>(start),
                static_cast<std::uint32_t>(bytes.size() - start));
}

// ---- The load config, TLS and CLR directories (their readers' tests) ----

namespace {

void put_va(Bytes& bytes, std::size_t offset, std::uint64_t va, bool plus) {
  // Writes a 32-bit VA for PE32, or 64 bits, low half first, when `plus` is set.
  put32(bytes, offset, static_cast<std::uint32_t>(va));
  if (plus) put32(bytes, offset + 4, static_cast<std::uint32_t>(va >> 32));
}

}  // namespace

std::uint64_t image_base_of(const Bytes& bytes) {
  const std::size_t opt = get32(bytes, kLfanewOffset) + kOptionalHeaderOffset;
  if (is_pe32_plus(bytes))
    return get32(bytes, opt + 24) | std::uint64_t{get32(bytes, opt + 28)} << 32;
  return get32(bytes, opt + 28);
}

void put_load_config(Bytes& bytes, std::uint32_t size) {
  // The RVA becomes a file offset by subtracting kTextRvaToOffset, so the bytes there must already
  // exist, as after lay_out_raw_data.
  const std::size_t at = kLoadConfigRva - kTextRvaToOffset;
  // Bytes from 4 up to the size, capped at 0x140, get i + 1 truncated to a byte, so each field
  // reads as a distinct, predictable value; size 0x40 puts 5 to 64 in bytes 4 to 63.
  for (std::size_t i = 4; i < std::min<std::size_t>(size, 0x140); ++i) {
    bytes.at(at + i) = static_cast<std::uint8_t>(i + 1);
  }
  // The first dword holds the structure's own size, which the directory size repeats.
  put32(bytes, at, size);
  put_directory(bytes, 10, kLoadConfigRva, size);
}

void put_tls_directory(Bytes& bytes, const std::vector<std::uint64_t>& callbacks) {
  const bool plus = is_pe32_plus(bytes);
  const std::uint64_t base = image_base_of(bytes);
  // The four VAs are pointer-sized and scaled by this width, while SizeOfZeroFill and
  // Characteristics stay 4 bytes. That gives 24 or 40 bytes, the size passed to put_directory.
  const std::size_t width = plus ? 8 : 4;
  const std::size_t at = kTlsRva - kTextRvaToOffset;
  // These are VAs: the image base read from the headers plus an RVA.
  put_va(bytes, at, base + 0x3000, plus);                        // StartAddressOfRawData
  put_va(bytes, at + width, base + 0x3010, plus);                // EndAddressOfRawData
  put_va(bytes, at + 2 * width, base + 0x3020, plus);            // AddressOfIndex
  put_va(bytes, at + 3 * width, base + kTlsCallbacksRva, plus);  // AddressOfCallBacks
  put32(bytes, at + 4 * width, 0x20);                            // SizeOfZeroFill
  put32(bytes, at + 4 * width + 4, 0x00300000);  // Characteristics: 4-byte alignment
  std::size_t entry = kTlsCallbacksRva - kTextRvaToOffset;
  for (const std::uint64_t callback : callbacks) {
    put_va(bytes, entry, callback, plus);
    entry += width;
  }
  // A zero pointer-sized entry ends the callback array; an empty list yields only this terminator.
  put_va(bytes, entry, 0, plus);
  put_directory(bytes, 9, kTlsRva, static_cast<std::uint32_t>(plus ? 40 : 24));
}

void put_clr_header(Bytes& bytes, std::uint32_t flags, const std::string& version) {
  const std::size_t at = kClrHeaderRva - kTextRvaToOffset;
  // The length counts the string plus at least one NUL, rounded up to 4: "v4.0.30319" has 10
  // characters, so 11 rounds to 12.
  const auto length = static_cast<std::uint32_t>(round_up(version.size() + 1, 4));
  // The size covers 16 bytes of root before the version, the padded version and 16 bytes after it,
  // which are not written here; a length of 12 gives 44.
  const std::uint32_t metadata_size = 16 + length + 16;
  put32(bytes, at, 72);                   // cb
  put16(bytes, at + 4, 2);                // MajorRuntimeVersion
  put16(bytes, at + 6, 5);                // MinorRuntimeVersion
  put32(bytes, at + 8, kClrMetadataRva);  // MetaData
  put32(bytes, at + 12, metadata_size);
  put32(bytes, at + 16, flags);
  put32(bytes, at + 20, 0x06000001);  // EntryPointToken: the first method
  put32(bytes, at + 24, 0x1900);      // Resources
  put32(bytes, at + 28, 0x10);
  put32(bytes, at + 32, 0x1910);  // StrongNameSignature
  put32(bytes, at + 36, 0x80);
  const std::size_t root = kClrMetadataRva - kTextRvaToOffset;
  // The root's bytes +8 to +11 are not written and keep their prior content.
  put32(bytes, root, 0x424A5342);  // "BSJB"
  put16(bytes, root + 4, 1);
  put16(bytes, root + 6, 1);
  put32(bytes, root + 12, length);
  std::copy(version.begin(), version.end(), bytes.begin() + static_cast<std::ptrdiff_t>(root + 16));
  // The rest of the padded length after the version is zeroed, which also supplies the terminating
  // NUL.
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(root + 16 + version.size()),
              length - version.size(), std::uint8_t{0});
  // The directory size 72 matches the cb field written first.
  put_directory(bytes, 14, kClrHeaderRva, 72);
}

// ---- Imports and exports ----

namespace {

void put64(Bytes& bytes, std::size_t offset, std::uint64_t value) {
  // 64-bit little-endian, low dword first.
  put32(bytes, offset, static_cast<std::uint32_t>(value));
  put32(bytes, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

void put_string(Bytes& bytes, std::size_t offset, const std::string& text) {
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  // The terminator is written separately after the copied characters.
  bytes.at(offset + text.size()) = 0;
}

// Lays out descriptors of `descriptor_size` bytes at `rva`/`at`, each DLL's
// lookup and address tables and names behind them; `put_descriptor` writes
// a descriptor from the RVAs of its name, lookup table and address table.
template <class PutDescriptor>
void lay_out_imports(Bytes& bytes, std::uint32_t rva, std::size_t at, std::size_t descriptor_size,
                     const std::vector<ImportDllSpec>& dlls, std::uint64_t address_base,
                     PutDescriptor put_descriptor) {
  // Thunks are 8 bytes in PE32+ and 4 in PE32; the by-ordinal flag is a thunk's top bit in either.
  const bool plus = is_pe32_plus(bytes);
  const std::size_t thunk = plus ? 8 : 4;
  const std::uint64_t by_ordinal = plus ? 0x8000000000000000u : 0x80000000u;
  // Offsets map to RVAs by their distance from `at`, so everything laid out here shares the
  // descriptor array's section.
  const auto rva_of = [&](std::size_t offset) {
    return static_cast<std::uint32_t>(rva + (offset - at));
  };
  // Room for one descriptor per DLL plus a terminating one; zeroing them all makes the fields the
  // callback leaves unwritten read as 0.
  std::size_t next = at + (dlls.size() + 1) * descriptor_size;
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(next), 0);
  for (std::size_t i = 0; i < dlls.size(); ++i) {
    const ImportDllSpec& dll = dlls[i];
    // One thunk per function plus a terminator slot, which is not written here. Two PE32 functions
    // give 12 bytes: the address table starts 12 bytes after lookup and the name 24 bytes after
    // it.
    const std::size_t table_size = (dll.functions.size() + 1) * thunk;
    const std::size_t lookup = next;
    // Without a lookup table, both loops below write the same table, and the descriptor gets 0 for
    // the lookup RVA.
    const std::size_t address = dll.without_lookup_table ? lookup : lookup + table_size;
    next = address + table_size;
    const std::size_t name = next;
    put_string(bytes, name, dll.dll);
    // Each name is NUL-terminated, and the next item starts on a 2-byte boundary.
    next = round_up(name + dll.dll.size() + 1, 2);
    for (std::size_t f = 0; f < dll.functions.size(); ++f) {
      const ImportFunctionSpec& function = dll.functions[f];
      // By default the thunk imports by ordinal: the flag ORed with the ordinal.
      std::uint64_t value = by_ordinal | function.ordinal;
      if (!function.name.empty()) {
        put16(bytes, next, function.hint);
        put_string(bytes, next + 2, function.name);
        // A named import points at its hint/name entry instead: that entry's RVA plus
        // address_base, which is 0 for normal imports and the image base for delay imports using
        // VAs.
        value = address_base + rva_of(next);
        next = round_up(next + 2 + function.name.size() + 1, 2);
      }
      // The lookup and address tables get identical values.
      for (const std::size_t table : {lookup, address}) {
        if (plus) {
          put64(bytes, table + f * thunk, value);
        } else {
          put32(bytes, table + f * thunk, static_cast<std::uint32_t>(value));
        }
      }
    }
    // Descriptor i is written last, once its name and tables have RVAs.
    put_descriptor(at + i * descriptor_size, dll, rva_of(name),
                   dll.without_lookup_table ? 0 : rva_of(lookup), rva_of(address));
  }
}

}  // namespace

void put_imports(Bytes& bytes, const std::vector<ImportDllSpec>& dlls) {
  // 20-byte descriptors; the directory size counts the terminator, so 3 DLLs give 80 bytes.
  put_directory(bytes, 1, kImportsRva, static_cast<std::uint32_t>((dlls.size() + 1) * 20));
  lay_out_imports(bytes, kImportsRva, kImportsAt, 20, dlls, 0,
                  [&](std::size_t at, const ImportDllSpec& dll, std::uint32_t name,
                      std::uint32_t lookup, std::uint32_t address) {
                    // Offset +8 is not written and stays zero from the fill.
                    put32(bytes, at, lookup);
                    put32(bytes, at + 4, dll.time_date_stamp);
                    put32(bytes, at + 12, name);
                    put32(bytes, at + 16, address);
                  });
}

void put_delay_imports(Bytes& bytes, const std::vector<ImportDllSpec>& dlls,
                       bool virtual_addresses) {
  put_directory(bytes, 13, kDelayImportsRva, static_cast<std::uint32_t>((dlls.size() + 1) * 32));
  // With virtual_addresses, descriptor fields and named thunks hold the image base plus an RVA;
  // otherwise they hold plain RVAs.
  const std::uint64_t base = virtual_addresses ? image_base_of(bytes) : 0;
  const auto address = [&](std::uint32_t rva) {
    // A zero RVA stays zero instead of becoming the image base, so a missing lookup table still
    // reads as 0.
    return rva == 0 ? 0 : static_cast<std::uint32_t>(base + rva);
  };
  lay_out_imports(bytes, kDelayImportsRva, kDelayImportsAt, 32, dlls, base,
                  [&](std::size_t at, const ImportDllSpec& dll, std::uint32_t name,
                      std::uint32_t lookup, std::uint32_t iat) {
                    // The first dword is 1 for the RVA form and 0 for the VA form.
                    put32(bytes, at, virtual_addresses ? 0 : 1);
                    put32(bytes, at + 4, address(name));
                    put32(bytes, at + 8, address(0x3000));  // the module handle, in .data
                    put32(bytes, at + 12, address(iat));
                    put32(bytes, at + 16, address(lookup));
                    // Offsets +20 and +24 are not written and stay zero from the fill.
                    put32(bytes, at + 28, dll.time_date_stamp);
                  });
}

void put_bound_imports(Bytes& bytes, const std::vector<BoundImportSpec>& bound) {
  // One 8-byte record per DLL and per forwarder, plus a terminator, with names after the records.
  // One DLL with two forwarders needs 4 records, so names start 32 bytes in.
  std::size_t records = 1;
  for (const BoundImportSpec& entry : bound) records += 1 + entry.forwarders.size();
  std::size_t at = kBoundImportsAt;
  std::size_t names = at + records * 8;
  const auto put_record = [&](const std::string& name, std::uint32_t stamp, std::uint16_t refs) {
    put32(bytes, at, stamp);
    // Name offsets count from the start of the bound import table, not from the record.
    put16(bytes, at + 4, static_cast<std::uint16_t>(names - kBoundImportsAt));
    put16(bytes, at + 6, refs);
    put_string(bytes, names, name);
    names += name.size() + 1;
    at += 8;
  };
  for (const BoundImportSpec& entry : bound) {
    put_record(entry.dll, entry.time_date_stamp,
               static_cast<std::uint16_t>(entry.forwarders.size()));
    // A DLL's forwarder records follow it directly; its own record holds their count, and each
    // forwarder record holds 0 there.
    for (const auto& [name, stamp] : entry.forwarders) put_record(name, stamp, 0);
  }
  // The terminating record is zeroed.
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + 8), 0);
  // The size covers the records and all names.
  put_directory(bytes, 11, static_cast<std::uint32_t>(kBoundImportsAt),
                static_cast<std::uint32_t>(names - kBoundImportsAt));
}

void put_exports(Bytes& bytes, const ExportSpec& exports) {
  const auto rva_of = [](std::size_t offset) {
    return static_cast<std::uint32_t>(kExportsRva + (offset - kExportsAt));
  };
  // One (name, function index) pair per name, so a function with several names appears several
  // times and one with none does not appear.
  std::vector<std::pair<std::string, std::uint16_t>> names;
  for (std::size_t i = 0; i < exports.functions.size(); ++i) {
    for (const std::string& name : exports.functions[i].names) {
      names.emplace_back(name, static_cast<std::uint16_t>(i));
    }
  }
  // Pairs sort by name, with equal names ordered by index, so the name pointer table comes out
  // ascending.
  std::sort(names.begin(), names.end());
  // Strings start after room for 64 two-byte ordinals from kExportOrdinalsAt, with the DLL name
  // first.
  std::size_t next = kExportOrdinalsAt + 64 * 2;
  const std::size_t dll_name = next;
  put_string(bytes, dll_name, exports.dll);
  next += exports.dll.size() + 1;
  for (std::size_t j = 0; j < names.size(); ++j) {
    put32(bytes, kExportNamesAt + j * 4, rva_of(next));
    // The stored ordinal is the index into the function table, without exports.base added.
    put16(bytes, kExportOrdinalsAt + j * 2, names[j].second);
    put_string(bytes, next, names[j].first);
    next += names[j].first.size() + 1;
  }
  for (std::size_t i = 0; i < exports.functions.size(); ++i) {
    const ExportFunctionSpec& function = exports.functions[i];
    std::uint32_t rva = function.rva;
    if (!function.forwarder.empty()) {
      // A forwarder replaces the function's RVA with the RVA of its string, which falls inside the
      // export directory's range given below.
      rva = rva_of(next);
      put_string(bytes, next, function.forwarder);
      next += function.forwarder.size() + 1;
    }
    put32(bytes, kExportFunctionsAt + i * 4, rva);
  }
  put32(bytes, kExportsAt + 4, exports.time_date_stamp);
  put32(bytes, kExportsAt + 12, rva_of(dll_name));
  put32(bytes, kExportsAt + 16, exports.base);
  put32(bytes, kExportsAt + 20, static_cast<std::uint32_t>(exports.functions.size()));
  put32(bytes, kExportsAt + 24, static_cast<std::uint32_t>(names.size()));
  put32(bytes, kExportsAt + 28, rva_of(kExportFunctionsAt));
  put32(bytes, kExportsAt + 32, rva_of(kExportNamesAt));
  put32(bytes, kExportsAt + 36, rva_of(kExportOrdinalsAt));
  // The size runs from the directory to the end of the last string, covering all names and
  // forwarder strings.
  put_directory(bytes, 0, kExportsRva, static_cast<std::uint32_t>(next - kExportsAt));
}

}  // namespace twinlens::test

// ---- Resources: a resource directory and version blobs ----
// (Kept together at the end of the file, apart from the other helpers.)

namespace twinlens::test {
namespace {

// A node of the resource tree: types under the root, names under types, languages under names;
// only language nodes set leaf.
struct ResourceNode {
  ResourceStep step;
  std::vector<ResourceNode> children;
  const ResourceSpec* leaf = nullptr;
};

bool same_step(const ResourceStep& a, const ResourceStep& b) {
  // A named step matches only the same name, and an id step only an id step with the same id; a
  // named step and an id step never match.
  return a.name.empty() ? b.name.empty() && a.id == b.id : a.name == b.name;
}

ResourceNode& child_of(ResourceNode& node, const ResourceStep& step) {
  for (ResourceNode& child : node.children) {
    // Returns the existing child for the step or appends a new one, so leaves sharing a type and
    // name share a node; children keep first-seen order.
    if (same_step(child.step, step)) return child;
  }
  node.children.push_back({step, {}, nullptr});
  return node.children.back();
}

void named_first(ResourceNode& node) {
  // At every level, named entries move ahead of id entries, and each group keeps insertion order;
  // nothing is sorted by name or id.
  std::stable_partition(node.children.begin(), node.children.end(),
                        [](const ResourceNode& n) { return !n.step.name.empty(); });
  for (ResourceNode& child : node.children) named_first(child);
}

std::size_t align_to(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

void put_u16_text(Bytes& bytes, std::size_t at, const std::u16string& text) {
  // Writes UTF-16 units little-endian with no terminator or length.
  for (std::size_t i = 0; i < text.size(); ++i) put16(bytes, at + 2 * i, text[i]);
}

}  // namespace

ResourceLayout lay_out_resources(const std::vector<ResourceSpec>& leaves, std::uint32_t rva) {
  ResourceNode root;
  for (const ResourceSpec& spec : leaves) {
    // Leaves with the same type, name and language still get separate language nodes.
    ResourceNode& name = child_of(child_of(root, spec.type), spec.name);
    name.children.push_back({{spec.language, {}}, {}, &spec});
  }
  named_first(root);

  // The tables breadth-first, then the names, data entries and data.
  std::vector<const ResourceNode*> tables = {&root};
  // Walks breadth-first: the loop appends each table's subdirectories while iterating, giving
  // root, then type tables, then name tables; language nodes are leaves, not tables.
  for (std::size_t i = 0; i < tables.size(); ++i) {
    for (const ResourceNode& child : tables[i]->children) {
      if (!child.leaf) tables.push_back(&child);
    }
  }
  ResourceLayout layout;
  std::size_t at = 0;
  std::vector<std::size_t> table_at;
  for (const ResourceNode* table : tables) {
    table_at.push_back(at);
    // A table is 16 header bytes plus 8 per entry.
    at += 16 + 8 * table->children.size();
  }
  std::vector<std::pair<const ResourceNode*, std::size_t>> names;
  for (const ResourceNode* table : tables) {
    for (const ResourceNode& child : table->children) {
      if (child.step.name.empty()) continue;
      names.emplace_back(&child, at);
      // Each name is a 16-bit length and UTF-16 units with no terminator, placed after all tables;
      // equal names under different parents get separate copies.
      at += 2 + 2 * child.step.name.size();
    }
  }
  // Data entries start on an 8-byte boundary.
  at = align_to(at, 8);
  std::vector<const ResourceNode*> leaf_nodes;
  for (const ResourceNode* table : tables) {
    for (const ResourceNode& child : table->children) {
      if (child.leaf) leaf_nodes.push_back(&child);
    }
  }
  std::vector<std::size_t> entry_at;
  // Each data entry takes 16 bytes; leaf order follows the breadth-first table order, not the
  // input order.
  for (std::size_t i = 0; i < leaf_nodes.size(); ++i, at += 16) entry_at.push_back(at);
  std::vector<std::size_t> data_at;
  for (const ResourceNode* leaf : leaf_nodes) {
    // Each leaf's data starts on an 8-byte boundary. One leaf with id type, name and language
    // gives three 24-byte tables (0, 24, 48), no names, a data entry at 72 and data at 88.
    at = align_to(at, 8);
    data_at.push_back(at);
    at += leaf->leaf->data.size();
  }
  // The block is padded to 8 and zero-filled, so fields not written below stay zero.
  layout.bytes.assign(align_to(at, 8), 0);
  Bytes& bytes = layout.bytes;

  auto offset_of = [&](const ResourceNode* node, const auto& list, const auto& offsets) {
    // Finds a node by address and returns the offset at the same index; the node must be in the
    // list.
    const auto it = std::find(list.begin(), list.end(), node);
    return static_cast<std::uint32_t>(offsets[static_cast<std::size_t>(it - list.begin())]);
  };
  for (const auto& [node, name_at] : names) {
    put16(bytes, name_at, static_cast<std::uint16_t>(node->step.name.size()));
    put_u16_text(bytes, name_at + 2, node->step.name);
  }
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const ResourceNode& table = *tables[t];
    const std::size_t base = table_at[t];
    const auto named = std::count_if(table.children.begin(), table.children.end(),
                                     [](const ResourceNode& n) { return !n.step.name.empty(); });
    put32(bytes, base + 4, 0);  // TimeDateStamp: linkers write 0
    // Named entries are counted at +12 and id entries at +14; named_first placed the named ones
    // first to match this.
    put16(bytes, base + 12, static_cast<std::uint16_t>(named));
    put16(bytes, base + 14, static_cast<std::uint16_t>(table.children.size() - std::size_t(named)));
    for (std::size_t i = 0; i < table.children.size(); ++i) {
      const ResourceNode& child = table.children[i];
      const std::size_t entry = base + 16 + 8 * i;
      if (child.step.name.empty()) {
        put32(bytes, entry, child.step.id);
      } else {
        for (const auto& [node, name_at] : names) {
          if (node == &child)
            put32(bytes, entry, 0x80000000u | static_cast<std::uint32_t>(name_at));
        }
      }
      if (child.leaf) {
        // A leaf entry points straight at its data entry with the high bit clear; a subdirectory
        // entry sets the high bit on its table's offset.
        put32(bytes, entry + 4, offset_of(&child, leaf_nodes, entry_at));
      } else {
        put32(bytes, entry + 4, 0x80000000u | offset_of(&child, tables, table_at));
      }
    }
  }
  for (std::size_t i = 0; i < leaf_nodes.size(); ++i) {
    const ResourceSpec& spec = *leaf_nodes[i]->leaf;
    // OffsetToData is an RVA, the block offset plus `rva`, so the block must sit at that RVA for
    // the address to hold.
    put32(bytes, entry_at[i], rva + static_cast<std::uint32_t>(data_at[i]));
    put32(bytes, entry_at[i] + 4, static_cast<std::uint32_t>(spec.data.size()));
    put32(bytes, entry_at[i] + 8, spec.code_page);
    std::copy(spec.data.begin(), spec.data.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(data_at[i]));
    // The returned offsets let tests find and alter each structure inside layout.bytes.
    layout.data_entries.push_back(static_cast<std::uint32_t>(entry_at[i]));
    layout.data.push_back(static_cast<std::uint32_t>(data_at[i]));
  }
  for (const std::size_t t : table_at) layout.tables.push_back(static_cast<std::uint32_t>(t));
  return layout;
}

Bytes make_pe_with_resources(const ResourceLayout& layout, bool pe32_plus) {
  PeSpec spec;
  // The raw size is the block rounded up to 0x200, the FileAlignment the headers declare; the
  // virtual size keeps the exact length.
  const auto size = static_cast<std::uint32_t>(align_to(layout.bytes.size(), 0x200));
  spec.sections.push_back({".rsrc", static_cast<std::uint32_t>(layout.bytes.size()), kResourceRva,
                           size, static_cast<std::uint32_t>(kResourceAt), 0x40000040});
  // The layout must have been built with kResourceRva as its rva, since the section is placed at
  // that address.
  Bytes bytes = pe32_plus ? make_pe32_plus(spec) : make_pe32(spec);
  // Grows the buffer to the section's end before the block is copied to kResourceAt.
  lay_out_raw_data(bytes);
  std::copy(layout.bytes.begin(), layout.bytes.end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(kResourceAt));
  put_directory(bytes, 2, kResourceRva, static_cast<std::uint32_t>(layout.bytes.size()));
  return bytes;
}

Bytes version_block(const std::u16string& key, std::uint16_t type, const Bytes& value,
                    std::uint16_t value_length, const std::vector<Bytes>& children) {
  // Three 16-bit words (length, value length, type), then the key and its terminating NUL, then
  // padding to 4.
  Bytes block(6 + 2 * (key.size() + 1), 0);
  // The caller gives the value length: UTF-16 units for text values of type 1 and bytes for binary
  // values of type 0, as version_blob does.
  put16(block, 2, value_length);
  put16(block, 4, type);
  put_u16_text(block, 6, key);
  block.resize(align_to(block.size(), 4), 0);
  block.insert(block.end(), value.begin(), value.end());
  for (const Bytes& child : children) {
    // Each child starts on a 4-byte boundary.
    block.resize(align_to(block.size(), 4), 0);
    block.insert(block.end(), child.begin(), child.end());
  }
  // The length is written last, once known, and counts padding before the value and children but
  // none after the last child. Key u"A" gives 10 bytes, padded to 12; a 4-byte value makes 16.
  put16(block, 0, static_cast<std::uint16_t>(block.size()));
  return block;
}

Bytes version_blob(const VersionSpec& spec) {
  Bytes fixed;
  if (spec.fixed) {
    // Thirteen dwords, 52 bytes, in this order; without spec.fixed the root block has no value and
    // a value length of 0.
    for (const std::uint32_t field :
         {0xFEEF04BDu, 0x00010000u, spec.file_version_ms, spec.file_version_ls,
          spec.product_version_ms, spec.product_version_ls, 0x3Fu, spec.file_flags, spec.file_os,
          spec.file_type, 0u, 0u, 0u}) {
      append32(fixed, field);
    }
  }
  std::vector<Bytes> children;
  if (!spec.tables.empty()) {
    std::vector<Bytes> tables;
    for (const VersionTableSpec& table : spec.tables) {
      std::vector<Bytes> strings;
      for (const auto& [key, value] : table.strings) {
        // Each value is UTF-16 with a terminating zero, and its length counts that zero in
        // characters: u"1.0" gives 4 and takes 8 bytes.
        Bytes text(2 * (value.size() + 1), 0);
        put_u16_text(text, 0, value);
        strings.push_back(
            version_block(key, 1, text, static_cast<std::uint16_t>(value.size() + 1), {}));
      }
      // A string table has no value of its own, only its string blocks.
      tables.push_back(version_block(table.key, 1, {}, 0, strings));
    }
    // StringFileInfo appears only when tables exist and VarFileInfo only when translations exist,
    // so either may be absent.
    children.push_back(version_block(u"StringFileInfo", 1, {}, 0, tables));
  }
  if (!spec.translations.empty()) {
    Bytes pairs;
    for (const auto& [language, code_page] : spec.translations) {
      // Language goes in the low half and code page in the high: language 0x0409 with code page
      // 0x04B0 gives 0x04B00409, stored as 09 04 B0 04.
      append32(pairs, std::uint32_t{code_page} << 16 | language);
    }
    // Translation is binary (type 0), so its value length is in bytes.
    children.push_back(version_block(
        u"VarFileInfo", 1, {}, 0,
        {version_block(u"Translation", 0, pairs, static_cast<std::uint16_t>(pairs.size()), {})}));
  }
  return version_block(u"VS_VERSION_INFO", 0, fixed, static_cast<std::uint16_t>(fixed.size()),
                       children);
}

}  // namespace twinlens::test
