// The structures inside a file that tell builds apart, read and decoded for
// twinlens-diff: the debug directory (its CodeView record and REPRO hash),
// the Rich header and the signature. Each becomes a table of named fields,
// compared field by field between two files; and each says where its parts
// lie, so that differing bytes can be put down to them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/contents.h"
#include "pe/crypto/signature.h"
#include "pe/image/certificate_table.h"
#include "pe/image/debug_directory.h"
#include "pe/image/exports.h"
#include "pe/image/image.h"
#include "pe/image/imports.h"
#include "pe/image/manifest.h"
#include "pe/image/resources.h"
#include "pe/image/rich_header.h"
#include "pe/image/runtime_directories.h"
#include "pe/image/version_info.h"
#include "pe/signing/signatures.h"

namespace twinlens::cli {

// Bytes from the file as text: valid UTF-8 as it is, every other byte and
// every control character as \xNN, so that what is printed is valid UTF-8
// and one line (a PDB path is bytes, in no stated encoding).
std::string printable_text(std::string_view bytes);

// The resources' data is digested leaf by leaf; leaves that share or
// overlap bytes are each digested, up to this many times the file's size in
// all (a tree of 65,536 leaves each spanning the whole file would otherwise
// read it 65,536 times).
inline constexpr std::uint64_t kResourceBytesPerFileByte = 2;

struct FileStructures {
  DebugDirectoryReading debug;
  RichHeaderReading rich;
  std::string rich_hash;  // MD5 of the Rich header's clear bytes, as the common tools give it
  CertificateTableReading certificates;
  // Every signature, checked against the file; and its Authenticode digest.
  SignaturesReading signatures;
  ImportsReading imports;
  // MD5 of import_hash_input(imports), as the common tools give the import
  // hash; empty without imports.
  std::string import_hash;
  ExportsReading exports;
  ResourcesReading resources;
  // Each leaf's SHA-256, in the leaves' order; empty where it was left out
  // (kResourceBytesPerFileByte).
  std::vector<std::string> resource_digests;
  VersionInfoReading version;
  ManifestReading manifest;
  LoadConfigReading load_config;
  TlsReading tls;
  ClrReading clr;

  // What the readers had to say about the file ("debug directory claims ...").
  std::vector<std::string> notes() const;
};

// Reads the structures of a complete file (every read bounded, see the
// readers' limits).
FileStructures read_structures(const Image& image);

// One decoded field of a structure, beside the other file's.
struct FieldRow {
  std::string name;
  // Per file: the field's text, or nothing where that file has no such field.
  std::vector<std::optional<std::string>> values;
  bool differs = false;
  bool ignored = false;  // rebuild noise with --reproducible, or --ignore of its directory
  // Why it differs, where that is known: rebuild noise, or its usual cause.
  std::string note;

  bool counts() const { return differs && !ignored; }
};

struct StructureTable {
  // "debug_directory", "codeview", "repro", "rich_header", "certificates",
  // "authenticode", "signature" (the first), "signature_2", ...
  std::string key;
  std::string title;  // "Debug directory", ..., "Signature 2"
  std::vector<FieldRow> rows;
};

// The tables of one file (shown) or two (compared); a table only where a
// file has the structure.
std::vector<StructureTable> structure_tables(const std::vector<const FileStructures*>& files,
                                             const ContentOptions& options);

// Where the structures' parts lie in a file, named, with the rebuild noise
// each is, for the comparison of bytes to put differing bytes down to.
struct StructureSpan {
  FileSpan span;
  std::string name;
  std::string row_name;  // the directory entry's, for --ignore
  Noise noise = Noise::None;
  // The noise (and --ignore) hold only for bytes the other file lacks.
  bool only_alone = false;
};
std::vector<StructureSpan> structure_spans(const FileStructures& structures);

}  // namespace twinlens::cli
