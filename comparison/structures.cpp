/*
 * Turns the parsed structures of one or two PE files into side-by-side tables and lists the byte
 * spans those structures cover. structure_tables runs each table kind's field builder on every
 * file and hands the lists to paired. paired lines rows up by position or by name, and make_row
 * decides for each row whether it differs, whether options ignore it, and which note explains it.
 * The Noise value and cause string on a Field carry that decision from the builders to make_row.
 * named_spans independently names regions of the file with the directory they belong to and their
 * noise, and printable_text escapes the raw bytes every table shows.
 */
#include "comparison/structures.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "comparison/pairing.h"
#include "pe/crypto/digest.h"
#include "pe/crypto/signature_texts.h"
#include "pe/image/unicode_text.h"
#include "pe/pe_records.h"
#include "tables/texts/cell_text.h"

namespace twinlens::cli {
namespace {

// Notes shown beside a differing row that carries no noise, saying why the difference is not
// rebuild noise.
constexpr const char* kPdbPathCause =
    "not rebuild noise: the PDB's path, which follows the build folder or output path (map it "
    "with /PDBALTPATH, or -ffile-prefix-map)";
constexpr const char* kRichCause =
    "not rebuild noise: the Rich header lists the tools that built the objects, so another "
    "toolchain, or another version of it, built some of them";

std::string hex32(std::uint32_t value) {
  return std::string(HexDigits(value, 8).view());
}

std::string hex16(std::uint16_t value) {
  return std::string(HexDigits(value, 4).view());
}

// Two hex digits per byte with no separators; an empty vector gives an empty string.
std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  for (std::uint8_t byte : bytes) text += HexDigits(byte, 2).view();
  return text;
}

// A field's value as fixed-width upper-case hex, two digits a byte of it.
template <class T>
std::string hex_field(T value) {
  static_assert(std::is_unsigned_v<T>);
  // Width follows the type: a std::uint16_t gives 4 digits and a std::uint32_t gives 8.
  return std::string(HexDigits(value, 2 * sizeof(T)).view());
}

// Names joined with "|"; no names gives "none".
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : "|") + name;
  return text.empty() ? "none" : text;
}

// One file's field of a structure table, before it is put beside the
// other file's.
struct Field {
  // Fields are built by positional aggregate initialization in this member order: name, value,
  // noise, cause, always_counts, follows_bytes. Reordering members changes what every brace list
  // means.
  std::string name;
  std::string value;
  // The kind of rebuild noise a difference in this field is; make_row turns it into the row's note
  // and checks it against the ignore options.
  Noise noise = Noise::None;
  // A note shown when the row differs and has no noise; nullptr for none.
  const char* cause = nullptr;
  // A finding that counts whatever is ignored: a signature that does not
  // hold is no rebuild noise.
  bool always_counts =
      false;  // A digest of the whole file's bytes, which follows every difference in
  // them: with --reproducible the comparison of the bytes says whether they
  // count, not this row.
  bool follows_bytes = false;
};

using Fields = std::vector<Field>;

// "CODEVIEW", "CODEVIEW #2": entries are paired by type and which of that
// type they are, so that an added entry does not shift the others.
std::vector<std::string> debug_entry_names(const DebugDirectoryReading& debug) {
  // Counts entries per type name: entries CODEVIEW, POGO, CODEVIEW are named "CODEVIEW", "POGO",
  // "CODEVIEW #2".
  std::map<std::string, int> seen;
  std::vector<std::string> names;
  for (const DebugEntry& entry : debug.entries) {
    const int n = ++seen[entry.type_name];
    names.push_back(n == 1 ? std::string(entry.type_name)
                           : std::string(entry.type_name) + " #" + std::to_string(n));
  }
  return names;
}

// Seven rows per entry, keyed by the entry's name; only TimeDateStamp is marked as noise.
Fields debug_fields(const DebugDirectoryReading& debug) {
  Fields fields;
  const std::vector<std::string> names = debug_entry_names(debug);
  for (std::size_t i = 0; i < debug.entries.size(); ++i) {
    const ImageDebugDirectory& d = debug.entries[i].fields;
    const std::string& n = names[i];
    fields.push_back({n + " Type", hex32(d.Type) + "  " + debug.entries[i].type_name});
    fields.push_back({n + " TimeDateStamp", hex32(d.TimeDateStamp), Noise::DebugTimeDateStamp});
    fields.push_back({n + " Version", hex16(d.MajorVersion) + "." + hex16(d.MinorVersion)});
    fields.push_back({n + " SizeOfData", hex32(d.SizeOfData)});
    fields.push_back({n + " AddressOfRawData", hex32(d.AddressOfRawData)});
    fields.push_back({n + " PointerToRawData", hex32(d.PointerToRawData)});
    fields.push_back({n + " Characteristics", hex32(d.Characteristics)});
  }
  return fields;
}

Fields codeview_fields(const DebugDirectoryReading& debug) {
  Fields fields;
  const std::vector<std::string> names = debug_entry_names(debug);
  for (std::size_t i = 0; i < debug.entries.size(); ++i) {
    const std::optional<CodeViewRecord>& record = debug.entries[i].codeview;
    if (!record) continue;
    // The first CodeView record is "CodeView", a second one by its entry.
    const std::string n = fields.empty() ? std::string() : names[i] + " ";
    const bool rsds = record->format == CodeViewFormat::Rsds;
    fields.push_back({n + "Format", rsds ? "RSDS" : "NB10"});
    // The RSDS GUID and the NB10 signature and age share CodeViewIdentity noise; the NB10 offset
    // is a plain field.
    if (rsds) {
      fields.push_back({n + "GUID", record->guid_text, Noise::CodeViewIdentity});
    } else {
      fields.push_back({n + "Signature", hex32(record->signature), Noise::CodeViewIdentity});
      fields.push_back({n + "Offset", hex32(record->offset)});
    }
    fields.push_back({n + "Age", std::to_string(record->age), Noise::CodeViewIdentity});
    fields.push_back(
        {n + "PDB path",
         printable_text(record->pdb_path) + (record->pdb_path_terminated ? "" : " (no terminator)"),
         Noise::None, kPdbPathCause});
  }
  return fields;
}

Fields repro_fields(const DebugDirectoryReading& debug) {
  Fields fields;
  for (const DebugEntry& entry : debug.entries) {
    if (entry.fields.Type != kDebugTypeRepro) continue;
    // Each REPRO entry is one row: the first "Hash", the second "Hash #2" because fields.size() +
    // 1 is 2 by then. An entry whose hash was not read shows "(none)".
    fields.push_back({fields.empty() ? "Hash" : "Hash #" + std::to_string(fields.size() + 1),
                      entry.repro ? hex_bytes(entry.repro->hash) : "(none)", Noise::ReproHash});
  }
  return fields;
}

Fields rich_fields(const FileStructures& file) {
  Fields fields;
  // No table rows without a Rich header. Every row carries kRichCause, so any Rich difference is
  // explained as a toolchain change.
  if (!file.rich.header) return fields;
  const RichHeader& rich = *file.rich.header;
  fields.push_back({"Key", hex32(rich.key), Noise::None, kRichCause});
  fields.push_back({"Hash (MD5)", file.rich_hash, Noise::None, kRichCause});
  // An entry is a tool (product id) at a build number; its value is how
  // many objects it made. Paired by tool and build: added, removed, changed.
  std::map<std::pair<std::uint16_t, std::uint16_t>, int> seen;
  for (const RichEntry& entry : rich.entries) {
    // Repeated (product, build) pairs get " #2", " #3" so each entry has its own row.
    const int n = ++seen[{entry.product_id, entry.build}];
    fields.push_back({"Product " + hex16(entry.product_id) + " build " +
                          std::to_string(entry.build) + (n > 1 ? " #" + std::to_string(n) : ""),
                      std::to_string(entry.count), Noise::None, kRichCause});
  }
  return fields;
}

Fields certificate_fields(const FileStructures& file) {
  Fields fields;
  for (std::size_t i = 0; i < file.certificates.entries.size(); ++i) {
    const CertificateEntry& entry = file.certificates.entries[i];
    // Three rows per certificate table entry, numbered from 1, all Signature noise.
    const std::string n = "Entry " + std::to_string(i + 1) + " ";
    fields.push_back({n + "dwLength", hex32(entry.fields.dwLength), Noise::Signature});
    fields.push_back({n + "wRevision", hex16(entry.fields.wRevision) + "  " + entry.revision_name,
                      Noise::Signature});
    fields.push_back({n + "wCertificateType",
                      hex16(entry.fields.wCertificateType) + "  " + entry.type_name,
                      Noise::Signature});
  }
  return fields;
}

constexpr const char* kFollowsBytes =
    "the files differ outside their signatures: the bytes below say where";
constexpr const char* kSignatureFails =
    "not rebuild noise: a signature that does not hold, whoever signed the file";

Fields authenticode_fields(const FileStructures& file) {
  Fields fields;
  const SignaturesReading& reading = file.signatures;
  // Positional fields: no noise, cause kFollowsBytes, always_counts false, follows_bytes true.
  // With --reproducible the row is ignored; otherwise a difference shows with the cause.
  fields.push_back(
      {"Digest (SHA-256)",
       reading.authenticode_sha256.empty() ? "(not read)" : reading.authenticode_sha256,
       Noise::None, kFollowsBytes, false, true});
  fields.push_back({"Signatures", std::to_string(reading.signatures.size()), Noise::Signature});
  return fields;
}

Fields signature_fields(const FileStructures& file, std::size_t index) {
  Fields fields;
  const std::vector<FileSignature>& signatures = file.signatures.signatures;
  // A file with fewer signatures than index gives no fields, so the table shows that signature on
  // one side only.
  if (index >= signatures.size()) return fields;
  const FileSignature& signature = signatures[index];
  // Every row added this way is Signature noise and its value passes through printable_text.
  const auto add = [&fields](std::string name, const std::string& value) {
    fields.push_back({std::move(name), printable_text(value), Noise::Signature});
  };
  add("Certificate entry", std::to_string(signature.entry + 1));
  if (signature.nested_in)
    add("Nested in", "signature " + std::to_string(*signature.nested_in + 1));
  const SignatureSummary& summary = signature.summary;
  // An undecoded signature gives just its entry, nesting and the reason it failed to decode.
  if (!summary.decoded) {
    add("Signed", "not decoded: " + summary.failure);
    return fields;
  }
  add("Signed", "yes");
  add("Signer subject", summary.signer.subject);
  add("Signer issuer", summary.signer.issuer);
  add("Signer serial number", summary.signer.serial_number);
  add("Digest algorithm", digest_algorithm_name(summary.signer.digest_algorithm));
  add("Signing time", summary.signer.signing_time.value_or("(none)"));
  add("Signing time from", time_source_text(summary.signer.time_source));
  if (!summary.signer.time_stamp_authority.empty()) {
    add("Time-stamping authority", summary.signer.time_stamp_authority);
  }
  if (!summary.file_digest.empty()) {
    add("Signed digest (" + digest_algorithm_name(summary.file_digest_algorithm) + ")",
        to_hex(summary.file_digest));
  }
  // Whether the signature holds: where it does not, that counts.
  const bool digest_holds = signature.digest == DigestVerdict::Matches;
  // Where the digest does not match, the row always counts and carries kSignatureFails, so
  // ignoring signature noise does not hide it; the signer row below follows the same rule.
  fields.push_back({"File digest", digest_verdict_text(signature), Noise::Signature,
                    digest_holds ? nullptr : kSignatureFails, !digest_holds});
  const bool signer_holds = summary.signer.check == SignerCheck::Verified;
  fields.push_back({"Signer's signature", signer_check_text(summary.signer.check), Noise::Signature,
                    signer_holds ? nullptr : kSignatureFails, !signer_holds});
  // Certificates are numbered by their order in the signature, so a reordered chain shows as
  // changed rows.
  for (std::size_t i = 0; i < summary.certificates.size(); ++i) {
    const CertificateSummary& certificate = summary.certificates[i];
    const std::string n = "Certificate " + std::to_string(i + 1) + " ";
    add(n + "subject", certificate.subject);
    add(n + "issuer", certificate.issuer);
    add(n + "serial number", certificate.serial_number);
    add(n + "SHA-256", certificate.sha256);
    add(n + "valid", certificate.not_before + " to " + certificate.not_after);
  }
  return fields;
}

// Lower case, for pairing DLLs whatever the case their names are written in.
std::string lower(std::string text) {
  // ASCII letters only; other bytes pass through unchanged.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Keys made one of a kind: the second and later of one key get " #2",
// " #3", ... behind it.
void number_repeats(std::vector<std::string>& keys) {
  // Suffixes are collected first and appended after seen is gone, because seen's keys are views
  // into the strings in keys and changing those strings would leave the views dangling. For "a",
  // "b", "a", "a" the result is "a", "b", "a #2", "a #3".
  std::vector<std::pair<std::size_t, int>> repeats;
  {
    std::unordered_map<std::string_view, int> seen;
    seen.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const int n = ++seen[keys[i]];
      if (n > 1) repeats.emplace_back(i, n);
    }
  }
  for (const auto& [i, n] : repeats) keys[i] += " #" + std::to_string(n);
}

std::string function_key(const ImportedFunction& function) {
  // An ordinal import is keyed by its number, a named one by its printable name.
  if (function.by_ordinal) return "ordinal " + std::to_string(function.ordinal);
  return function.name_read ? printable_text(function.name) : "(unreadable name)";
}

// "1 function", "2 functions".
std::string counted(std::size_t count, const char* what) {
  // The plural "s" is dropped only for a count of exactly 1.
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// The descriptors of each DLL, in the order the DLLs first appear. A file
// may import one DLL through several descriptors (GNU ld writes one per
// import library that names it, Microsoft's linker one per object of
// raw-dylib imports), in any case of its name: to the loader, and to the
// user comparing two builds, they are one DLL's imports.
template <class Module>
std::vector<std::pair<std::string, std::vector<const ImportedModule*>>> modules_by_dll(
    const std::vector<Module>& modules) {
  // `at` maps a lower-cased DLL name to its index in dlls, and emplace finds an existing name
  // instead of adding one. Every descriptor with an unreadable name falls under a single
  // "(unreadable)" DLL. Each module is kept as a pointer to its ImportedModule part.
  std::vector<std::pair<std::string, std::vector<const ImportedModule*>>> dlls;
  std::unordered_map<std::string, std::size_t> at;
  for (const Module& module : modules) {
    std::string dll = module.name_read ? lower(printable_text(module.name)) : "(unreadable)";
    const auto [found, added] = at.emplace(dll, dlls.size());
    if (added) dlls.push_back({std::move(dll), {}});
    dlls[found->second].second.push_back(&module);
  }
  return dlls;
}

// A DLL's functions from all its descriptors, each a row of its own named by
// the DLL (in lower case) and the function, so that DLLs and functions added
// and removed stand out; its value is the hint a function imported by name
// has. The DLL's row counts its functions, and its descriptors where there
// are more than one.
void add_dll(Fields& fields, const std::string& dll,
             const std::vector<const ImportedModule*>& descriptors) {
  std::size_t count = 0;
  for (const ImportedModule* module : descriptors) count += module->functions.size();
  // The DLL row's value, e.g. "3 functions, 2 descriptors"; the descriptor count appears only when
  // there are several.
  fields.push_back(
      {dll, counted(count, "function") + (descriptors.size() > 1
                                              ? ", " + counted(descriptors.size(), "descriptor")
                                              : std::string())});
  std::vector<std::string> keys;
  keys.reserve(count);
  for (const ImportedModule* module : descriptors) {
    for (const ImportedFunction& function : module->functions) {
      keys.push_back(dll + " " + function_key(function));
    }
  }
  // Numbered across all the DLL's descriptors, so one function imported through two descriptors
  // gets "#2" on its second row.
  number_repeats(keys);
  // This walk visits functions in the same order the keys were built, so keys[i] belongs to the
  // function it is moved into.
  std::size_t i = 0;
  for (const ImportedModule* module : descriptors) {
    for (const ImportedFunction& function : module->functions) {
      fields.push_back({std::move(keys[i++]), function.by_ordinal
                                                  ? std::string("by ordinal")
                                                  : "hint " + hex16(function.hint)});
    }
  }
}

// The "DLLs" row and each DLL's rows.
template <class Module>
void add_dlls(Fields& fields, const std::vector<Module>& modules) {
  const auto dlls = modules_by_dll(modules);
  // The count of distinct DLLs, with the descriptor count when they differ: 3 descriptors for 2
  // DLLs give "2 (3 descriptors)".
  fields.push_back({"DLLs", std::to_string(dlls.size()) +
                                (dlls.size() != modules.size()
                                     ? " (" + counted(modules.size(), "descriptor") + ")"
                                     : std::string())});
  for (const auto& [dll, descriptors] : dlls) add_dll(fields, dll, descriptors);
}

Fields import_fields(const FileStructures& file) {
  Fields fields;
  if (!file.imports.present) return fields;
  // Only the regular import table has a hash row; delay-load imports list DLLs alone.
  fields.push_back({"Import hash", file.import_hash.empty() ? "(none)" : file.import_hash});
  add_dlls(fields, file.imports.dlls);
  return fields;
}

Fields delay_import_fields(const FileStructures& file) {
  Fields fields;
  if (!file.imports.delay_present) return fields;
  add_dlls(fields, file.imports.delay_dlls);
  return fields;
}

Fields bound_import_fields(const FileStructures& file) {
  Fields fields;
  // Each bound DLL gives a TimeDateStamp row and one row per forwarder reference, with names
  // lower-cased as in the import rows.
  for (const BoundImport& bound : file.imports.bound) {
    const std::string dll = bound.name_read ? lower(printable_text(bound.name)) : "(unreadable)";
    fields.push_back({dll + " TimeDateStamp", hex32(bound.fields.TimeDateStamp)});
    for (const BoundForwarderRef& ref : bound.forwarder_refs) {
      fields.push_back({dll + " forwards to " +
                            (ref.name_read ? lower(printable_text(ref.name)) : "(unreadable)"),
                        hex32(ref.fields.TimeDateStamp)});
    }
  }
  return fields;
}

// Exports by name (those without one by ordinal): a row's value is the
// ordinal and where it goes, so that renumbered, re-forwarded, added and
// removed exports each show as such.
Fields export_fields(const FileStructures& file) {
  Fields fields;
  const ExportsReading& exports = file.exports;
  // No rows unless the export directory was read; the directory's fields come first, then one row
  // per export.
  if (!exports.read) return fields;
  const ImageExportDirectory& d = exports.fields;
  fields.push_back({"Name", exports.name_read ? printable_text(exports.name) : "(unreadable)"});
  fields.push_back({"TimeDateStamp", hex32(d.TimeDateStamp), Noise::ExportTimeDateStamp});
  fields.push_back({"Version", hex16(d.MajorVersion) + "." + hex16(d.MinorVersion)});
  fields.push_back({"Base", std::to_string(d.Base)});
  fields.push_back({"NumberOfFunctions", std::to_string(d.NumberOfFunctions)});
  fields.push_back({"NumberOfNames", std::to_string(d.NumberOfNames)});
  for (const ExportedFunction& function : exports.functions) {
    std::string target =
        function.forwarded
            ? "-> " + (function.forwarder ? printable_text(*function.forwarder) : "(unreadable)")
            : "RVA " + hex32(function.rva);
    std::string value = "ordinal " + std::to_string(function.ordinal) + "  " + target;
    // An export without a name is keyed "#" plus its ordinal, so its value holds only the target.
    if (function.names.empty()) {
      fields.push_back({"#" + std::to_string(function.ordinal), std::move(target)});
      continue;
    }
    // One row per name with the same value; the last name takes the value by move and earlier
    // names copy it.
    for (std::size_t n = 0; n < function.names.size(); ++n) {
      fields.push_back({printable_text(function.names[n].name),
                        n + 1 < function.names.size() ? value : std::move(value)});
    }
  }
  return fields;
}

std::string resource_path(const std::vector<ResourceId>& path, const char* type_name) {
  std::string text;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) text += "/";
    // The first component is the type's name where one is given; the rest come from
    // ResourceId::text(), joined with "/".
    text += i == 0 && type_name ? std::string(type_name) : printable_text(path[i].text());
  }
  return text;
}

// Each leaf a row named by its path (type by name, name or id, language),
// its value its size, code page and SHA-256: leaves added, removed and
// changed.
Fields resource_fields(const FileStructures& file) {
  Fields fields;
  const ResourcesReading& resources = file.resources;
  // Only the root directory's TimeDateStamp is a row here; the other directories' stamps appear
  // only in named_spans, which starts at index 1.
  if (!resources.present || resources.directories.empty()) return fields;
  fields.push_back({"TimeDateStamp", hex32(resources.directories[0].fields.TimeDateStamp),
                    Noise::ResourceTimeDateStamp});
  fields.push_back({"Leaves", std::to_string(resources.leaves.size())});
  std::vector<std::string> keys;
  keys.reserve(resources.leaves.size());
  for (const ResourceLeaf& leaf : resources.leaves) {
    keys.push_back(resource_path(leaf.path, leaf.type_name));
  }
  number_repeats(keys);
  for (std::size_t i = 0; i < resources.leaves.size(); ++i) {
    const ResourceLeaf& leaf = resources.leaves[i];
    // Digests are matched to leaves by index; a missing or empty digest shows "(not digested)".
    const std::string& digest = i < file.resource_digests.size() ? file.resource_digests[i] : "";
    fields.push_back({std::move(keys[i]), "size " + std::to_string(leaf.fields.Size) +
                                              "  code page " +
                                              std::to_string(leaf.fields.CodePage) + "  SHA-256 " +
                                              (digest.empty() ? "(not digested)" : digest)});
  }
  return fields;
}

Fields version_fields(const FileStructures& file) {
  Fields fields;
  const VersionInfoReading& version = file.version;
  if (!version.present) return fields;
  // The fixed part's rows appear only when it was read. FileDate is the MS dword then the LS dword
  // as 16 hex digits.
  if (version.fixed) {
    const VsFixedFileInfo& fixed = *version.fixed;
    fields.push_back({"FileVersion", version.file_version});
    fields.push_back({"ProductVersion", version.product_version});
    fields.push_back({"FileFlagsMask", hex32(fixed.dwFileFlagsMask)});
    fields.push_back({"FileFlags", hex32(fixed.dwFileFlags)});
    fields.push_back({"FileOS", hex32(fixed.dwFileOS)});
    fields.push_back({"FileType", hex32(fixed.dwFileType)});
    fields.push_back({"FileSubtype", hex32(fixed.dwFileSubtype)});
    fields.push_back({"FileDate", hex32(fixed.dwFileDateMS) + hex32(fixed.dwFileDateLS)});
  }
  for (const VersionStringTable& table : version.string_tables) {
    for (const VersionString& string : table.strings) {
      // Keyed by table key and string key, e.g. "040904B0 FileVersion", so the same string in two
      // languages stays two rows.
      fields.push_back({printable_text(table.key) + " " + printable_text(string.key),
                        printable_text(string.value)});
    }
  }
  for (const VersionTranslation& translation : version.translations) {
    // A translation's language and code page form the key and the value is just "yes", so an added
    // or removed translation shows as present on one side.
    fields.push_back(
        {"Translation " + hex16(translation.language) + hex16(translation.code_page), "yes"});
  }
  return fields;
}

Fields manifest_fields(const FileStructures& file) {
  Fields fields;
  const ManifestReading& manifest = file.manifest;
  if (!manifest.present) return fields;
  // A manifest that isn't text gives only the Encoding row.
  fields.push_back({"Encoding", manifest.text.lines ? manifest_encoding_name(manifest.text.encoding)
                                                    : "not text"});
  if (!manifest.text.lines) return fields;
  const std::vector<std::string>& lines = *manifest.text.lines;
  // Lines are keyed by number, so an inserted line shows every later line as changed.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    fields.push_back({"Line " + std::to_string(i + 1), printable_text(lines[i])});
  }
  return fields;
}

Fields load_config_fields(const FileStructures& file) {
  Fields fields;
  const LoadConfigReading& reading = file.load_config;
  std::size_t index = 0;
  // Every visited field advances index, but only the first fields_read become rows, so a shorter
  // directory gives a prefix of the layout.
  const auto add = [&](const char* name, auto value) {
    if (index++ < reading.fields_read) fields.push_back({name, hex_field(value)});
  };
  if (reading.pe32_plus) {
    visit_fields_of_load_config64(reading.fields64, add);
  } else {
    visit_fields_of_load_config32(reading.fields32, add);
  }
  const std::uint32_t guard_flags =
      reading.pe32_plus ? reading.fields64.GuardFlags : reading.fields32.GuardFlags;
  // The names row goes right after GuardFlags, and the stride row after that when the flags give a
  // non-zero stride. Nothing is inserted when GuardFlags was not among the fields read.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name != "GuardFlags") continue;
    fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                  {"GuardFlags names", joined(reading.guard_flag_names)});
    const std::uint32_t stride = guard_function_table_stride(guard_flags);
    if (stride != 0) {
      fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                    {"Guard function table stride", std::to_string(stride)});
    }
    break;
  }
  return fields;
}

Fields tls_fields(const FileStructures& file) {
  Fields fields;
  const TlsReading& reading = file.tls;
  if (!reading.span) return fields;
  const auto add = [&fields](const char* name, auto value) {
    fields.push_back({name, hex_field(value)});
  };
  if (reading.pe32_plus) {
    visit_fields_of_tls_directory(reading.fields64, add);
  } else {
    visit_fields_of_tls_directory(reading.fields32, add);
  }
  fields.push_back({"Callbacks", std::to_string(reading.callbacks.size()) +
                                     (reading.callbacks_terminated ? "" : " (no terminator)")});
  for (std::size_t i = 0; i < reading.callbacks.size(); ++i) {
    // A PE32 callback is cast to 32 bits, giving 8 hex digits; a PE32+ one keeps the width of its
    // stored type.
    fields.push_back({"Callback " + std::to_string(i + 1),
                      reading.pe32_plus
                          ? hex_field(reading.callbacks[i])
                          : hex_field(static_cast<std::uint32_t>(reading.callbacks[i]))});
  }
  return fields;
}

Fields clr_fields(const FileStructures& file) {
  Fields fields;
  const ClrReading& reading = file.clr;
  if (!reading.header) return fields;
  visit_fields_of_cor20_header(*reading.header, [&fields](const char* name, auto value) {
    fields.push_back({name, hex_field(value)});
  });
  // The flag names row is inserted right after the first "Flags" row.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == "Flags") {
      fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    {"Flags names", joined(reading.flag_names)});
      break;
    }
  }
  // The metadata version row needs both the metadata root and its version string.
  if (reading.metadata && reading.metadata->version) {
    fields.push_back({"Metadata version", printable_text(*reading.metadata->version)});
  }
  return fields;
}

// One row from each file's field of that name (nullptr where a file has
// none). With `take`, a field's value is moved into the row at its last use.
FieldRow make_row(std::string name, const std::vector<Field*>& found, bool take,
                  bool directory_ignored, const ContentOptions& options) {
  // With take, a field's value is moved out only at its last occurrence in found. When a file is
  // compared with itself, both entries point to one field, so the first copy must not read a
  // moved-from string.
  FieldRow row;
  row.name = std::move(name);
  row.values.reserve(found.size());
  Noise noise = Noise::None;
  const char* cause = nullptr;
  bool always_counts = false;
  bool follows_bytes = false;
  for (std::size_t f = 0; f < found.size(); ++f) {
    Field* field = found[f];
    // A side without the field gives an empty value, which differs from any non-empty value on the
    // other side.
    if (!field) {
      row.values.emplace_back();
      continue;
    }
    const bool last_use = f + 1 == found.size() || found[f + 1] != field;
    if (take && last_use) {
      row.values.emplace_back(std::move(field->value));
    } else {
      row.values.emplace_back(field->value);
    }
    // Once any side's field always counts, its cause is kept and later sides change nothing.
    // Otherwise noise, cause and follows_bytes come from the last side with the field, file 2
    // where both have it.
    if (field->always_counts) {
      always_counts = true;
      cause = field->cause;
    }
    if (always_counts) continue;
    follows_bytes = field->follows_bytes;
    noise = field->noise;
    cause = field->cause;
  }
  if (always_counts) noise = Noise::None;
  // Only two values can differ; a single file's row never does.
  row.differs = found.size() == 2 && row.values[0] != row.values[1];
  // A row that always counts is never ignored. Otherwise an ignored directory, ignored noise, or
  // --reproducible with a byte-following field each ignore it.
  row.ignored = !always_counts && (directory_ignored || options.ignores(noise) ||
                                   (options.reproducible && follows_bytes));
  // A note is set only on a differing row: the noise's reason when there is noise, else the
  // field's cause.
  if (row.differs) {
    if (noise != Noise::None) {
      row.note = std::string("rebuild noise: ") + noise_info(noise).why;
    } else if (cause) {
      row.note = cause;
    }
  }
  return row;
}

// The files' fields side by side: file 1's order, with file 2's other
// fields where they stand among its own.
// `files` are each file's fields, or the one file's twice where a file is
// compared with itself; the fields are taken apart as the rows are made.
std::vector<FieldRow> paired(const std::vector<Fields*>& files, const std::string& directory,
                             const ContentOptions& options) {
  // An empty directory, used by the Rich header and Authenticode tables, can never be ignored by
  // directory.
  const bool directory_ignored = !directory.empty() && options.ignored.count(directory) > 0;
  std::vector<FieldRow> rows;
  // The same fields in the same order, as two builds of one source mostly
  // have them (and a file beside itself always): paired as they stand.
  if (files.size() == 1 || (files.size() == 2 && files[0] == files[1]) ||
      (files.size() == 2 && files[0]->size() == files[1]->size() &&
       std::equal(files[0]->begin(), files[0]->end(), files[1]->begin(),
                  [](const Field& a, const Field& b) { return a.name == b.name; }))) {
    rows.reserve(files[0]->size());
    std::vector<Field*> found(files.size());
    for (std::size_t i = 0; i < files[0]->size(); ++i) {
      for (std::size_t f = 0; f < files.size(); ++f) found[f] = &(*files[f])[i];
      rows.push_back(
          make_row(std::move((*files[0])[i].name), found, true, directory_ignored, options));
    }
    return rows;
  }
  // Otherwise looked up by name, never searched: a debug directory of
  // thousands of entries is tens of thousands of fields.
  std::vector<std::unordered_map<std::string_view, Field*>> by_name(files.size());
  std::array<std::vector<std::string_view>, 2> file_names;
  for (std::size_t f = 0; f < files.size(); ++f) {
    file_names[f].reserve(files[f]->size());
    for (Field& field : *files[f]) {
      // emplace keeps the first field of a repeated name, so every row of that name shows the
      // first field's values.
      by_name[f].emplace(field.name, &field);
      file_names[f].push_back(field.name);
    }
  }
  const std::vector<std::string_view> names = merged_names(file_names[0], file_names[1]);
  rows.reserve(names.size());
  // A name may stand twice: values copied, not taken.
  std::vector<Field*> found(files.size());
  for (const std::string_view name : names) {
    for (std::size_t f = 0; f < files.size(); ++f) {
      const auto at = by_name[f].find(name);
      found[f] = at == by_name[f].end() ? nullptr : at->second;
    }
    rows.push_back(make_row(std::string(name), found, false, directory_ignored, options));
  }
  return rows;
}

}  // namespace

std::string printable_text(std::string_view bytes) {
  const auto plain = [](char c) { return c >= 0x20 && c < 0x7F; };
  // Names are nearly always plain ASCII: taken whole.
  if (std::all_of(bytes.begin(), bytes.end(), plain)) return std::string(bytes);
  std::string text;
  std::size_t i = 0;
  const auto escape = [&text](unsigned char byte) {
    text += "\\x";
    text += HexDigits(byte, 2).view();
  };
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    std::uint32_t code_point = 0;
    const std::size_t length = utf8_sequence(bytes.substr(i), code_point);
    // Control bytes, DEL and any byte where utf8_sequence finds no sequence are written as "\x"
    // and two hex digits, one byte at a time: "a\tb" becomes "a\x09b". Other sequences are copied
    // whole, so non-ASCII UTF-8 stays readable.
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      escape(byte);
      ++i;
      continue;
    }
    text.append(bytes.substr(i, length));
    i += length;
  }
  return text;
}

std::vector<StructureTable> structure_tables(const std::vector<const FileStructures*>& files,
                                             const ContentOptions& options) {
  struct Kind {
    std::string key;
    std::string title;
    const char* directory;  // its directory entry's name, for --ignore
    // Builds one file's rows for this table; a file without the structure gives no rows.
    std::function<Fields(const FileStructures&)> fields;
  };
  // The table order is the order of this list: debug tables, Rich header, certificate table and
  // Authenticode, then one table per signature, then the tables in rest.
  std::vector<Kind> kinds = {
      {"debug_directory", "Debug directory", "Debug",
       [](const FileStructures& f) { return debug_fields(f.debug); }},
      {"codeview", "CodeView", "Debug",
       [](const FileStructures& f) { return codeview_fields(f.debug); }},
      {"repro", "REPRO", "Debug", [](const FileStructures& f) { return repro_fields(f.debug); }},
      {"rich_header", "Rich header", "", rich_fields},
      {"certificates", "Certificate table", "Certificate", certificate_fields},
      {"authenticode", "Authenticode", "", authenticode_fields},
  };
  // Each signature its own table, paired by their order in the files.
  std::size_t signatures = 0;
  // As many signature tables as the file with the most signatures has.
  for (const FileStructures* file : files) {
    signatures = std::max(signatures, file->signatures.signatures.size());
  }
  for (std::size_t i = 0; i < signatures; ++i) {
    // Keys "signature", "signature_2", ... and titles numbered from 1.
    kinds.push_back({i == 0 ? "signature" : "signature_" + std::to_string(i + 1),
                     "Signature " + std::to_string(i + 1), "Certificate",
                     [i](const FileStructures& f) { return signature_fields(f, i); }});
  }
  const Kind rest[] = {
      {"imports", "Imports", "Import", import_fields},
      {"delay_imports", "Delay-load imports", "DelayImport", delay_import_fields},
      {"bound_imports", "Bound imports", "BoundImport", bound_import_fields},
      {"exports", "Exports", "Export", export_fields},
      {"resources", "Resources", "Resource", resource_fields},
      {"version", "Version information", "Resource", version_fields},
      {"manifest", "Manifest", "Resource", manifest_fields},
      {"load_config", "Load config", "LoadConfig", load_config_fields},
      {"tls", "TLS", "TLS", tls_fields},
      {"clr_header", "CLR header", "CLRRuntimeHeader", clr_fields},
  };
  kinds.insert(kinds.end(), std::begin(rest), std::end(rest));
  std::vector<StructureTable> tables;
  for (const Kind& kind : kinds) {
    std::vector<Fields> fields;
    // sides holds pointers into fields. Reserving first keeps push_back from reallocating and
    // leaving earlier pointers dangling.
    fields.reserve(files.size());
    std::vector<Fields*> sides;
    bool any = false;
    for (std::size_t f = 0; f < files.size(); ++f) {
      // A file beside itself: its fields made once.
      if (f > 0 && files[f] == files[0]) {
        // fields[0] exists because files[0] was always built first; the same list then stands on
        // both sides.
        sides.push_back(&fields[0]);
        continue;
      }
      fields.push_back(kind.fields(*files[f]));
      sides.push_back(&fields.back());
      any = any || !fields.back().empty();
    }
    // A table with no rows on any side is left out.
    if (!any) continue;
    tables.push_back({kind.key, kind.title, paired(sides, kind.directory, options)});
  }
  return tables;
}

// Every span carries a name, the directory whose --ignore covers it, and its noise where it has
// some. Spans with an empty directory are never ignored by directory.
std::vector<NamedSpan> named_spans(const FileStructures& structures) {
  std::vector<NamedSpan> spans;
  const std::vector<std::string> names = debug_entry_names(structures.debug);
  for (std::size_t i = 0; i < structures.debug.entries.size(); ++i) {
    const DebugEntry& entry = structures.debug.entries[i];
    const std::string name = "Debug entry " + names[i];
    spans.push_back({entry.span, name, "Debug"});
    spans.push_back(
        {{entry.span.offset + 4, 4}, name + " TimeDateStamp", "Debug", Noise::DebugTimeDateStamp});
    if (entry.payload) spans.push_back({*entry.payload, name + " payload", "Debug"});
    if (entry.codeview) {
      const CodeViewRecord& record = *entry.codeview;
      // After the 4-byte signature: RSDS's GUID and age, NB10's offset,
      // time stamp and age; NB10's offset is no noise.
      const std::uint64_t skip = record.format == CodeViewFormat::Rsds ? 4 : 8;
      if (record.fixed_fields.size > skip) {
        spans.push_back({{record.fixed_fields.offset + skip, record.fixed_fields.size - skip},
                         "CodeView GUID and age",
                         "Debug",
                         Noise::CodeViewIdentity});
      }
      spans.push_back({record.pdb_path_span, "CodeView PDB path", "Debug"});
    }
    if (entry.repro)
      spans.push_back({entry.repro->hash_span, "REPRO hash", "Debug", Noise::ReproHash});
  }
  if (structures.rich.header) {
    // The Rich header's span has no directory and no noise.
    spans.push_back({structures.rich.header->span, "Rich header", ""});
  }
  const CertificateTableReading& certificates = structures.certificates;
  if (certificates.alignment.size > 0) {
    spans.push_back({certificates.alignment, "Certificate table alignment", "Certificate",
                     Noise::Signature, true});
  }
  for (std::size_t i = 0; i < certificates.entries.size(); ++i) {
    const CertificateEntry& entry = certificates.entries[i];
    const std::string name = "Certificate entry " + std::to_string(i + 1);
    spans.push_back({entry.span, name, "Certificate", Noise::Signature});
    // Padding that is not zero, and bytes after the last entry, are no
    // signer's and no signature covers them: never noise, and not ignored
    // with the certificate table either (data hidden in a signed file sits
    // there).
    if (entry.padding.size > 0 && entry.padding_zero) {
      spans.push_back({entry.padding, name + " padding", "Certificate", Noise::Signature});
    } else if (entry.padding.size > 0) {
      spans.push_back({entry.padding, name + " padding, not zero", ""});
    }
  }
  if (certificates.after_entries.size > 0) {
    spans.push_back({certificates.after_entries, "Certificate table after the last entry", ""});
  }
  for (const FileSignature& signature : structures.signatures.signatures) {
    // Bytes after a signature's blob are named unless they are padding.
    if (signature.after_blob.size == 0 || signature.after_blob_is_padding) continue;
    spans.push_back(
        {signature.after_blob,
         "Certificate entry " + std::to_string(signature.entry + 1) + " after its signature", ""});
  }
  const auto add_module_spans = [&spans](const ImportedModule& module, const std::string& what,
                                         const char* row) {
    // These span names keep the DLL name as written, not lower-cased as in the import rows; the
    // name's span is added only when the name was read.
    const std::string dll = module.name_read ? printable_text(module.name) : "(unreadable)";
    spans.push_back({module.lookup_table, what + " " + dll + " lookup table", row});
    if (module.address_table) {
      spans.push_back({*module.address_table, what + " " + dll + " address table", row});
    }
    if (module.name_read) spans.push_back({module.name_span, what + " " + dll + " name", row});
  };
  if (structures.imports.present) {
    spans.push_back({structures.imports.table, "Import descriptors", "Import"});
    for (const ImportedDll& dll : structures.imports.dlls)
      add_module_spans(dll, "Import", "Import");
  }
  if (structures.imports.delay_present) {
    spans.push_back(
        {structures.imports.delay_table, "Delay-load import descriptors", "DelayImport"});
    for (const DelayImportedDll& dll : structures.imports.delay_dlls) {
      add_module_spans(dll, "Delay-load import", "DelayImport");
    }
  }
  if (structures.imports.bound_present) {
    spans.push_back({structures.imports.bound_table, "Bound imports", "BoundImport"});
  }
  if (structures.exports.read) {
    const ExportsReading& exports = structures.exports;
    spans.push_back({exports.directory, "Export directory", "Export"});
    spans.push_back({exports.functions_table, "Export address table", "Export"});
    spans.push_back({exports.names_table, "Export name pointers", "Export"});
    spans.push_back({exports.ordinals_table, "Export ordinals", "Export"});
  }
  // Index 0, the root, is skipped here; its stamp is the TimeDateStamp row of resource_fields.
  for (std::size_t i = 1; i < structures.resources.directories.size(); ++i) {
    const ResourceDirectoryTable& table = structures.resources.directories[i];
    spans.push_back({table.time_date_stamp,
                     "Resource table " + resource_path(table.path, nullptr) + " TimeDateStamp",
                     "Resource", Noise::ResourceTimeDateStamp});
  }
  for (const ResourceLeaf& leaf : structures.resources.leaves) {
    // Only leaves whose data span is known are named.
    if (leaf.data) {
      spans.push_back(
          {*leaf.data, "Resource " + resource_path(leaf.path, leaf.type_name), "Resource"});
    }
  }
  // The load config span is named only when at least one field was read.
  if (structures.load_config.fields_read > 0) {
    spans.push_back({structures.load_config.span, "Load config", "LoadConfig"});
  }
  if (structures.tls.span) spans.push_back({*structures.tls.span, "TLS directory", "TLS"});
  if (structures.tls.callbacks_span) {
    spans.push_back({*structures.tls.callbacks_span, "TLS callbacks", "TLS"});
  }
  if (structures.clr.header) {
    spans.push_back({structures.clr.span, "CLR header", "CLRRuntimeHeader"});
  }
  if (const auto& metadata = structures.clr.metadata) {
    spans.push_back({metadata->span, "CLR metadata root", "CLRRuntimeHeader"});
    if (metadata->version_span) {
      spans.push_back({*metadata->version_span, "CLR metadata version", "CLRRuntimeHeader"});
    }
  }
  return spans;
}

}  // namespace twinlens::cli
