// The structures inside a file that twinlens-diff reads and decodes: the
// debug directory (its CodeView record and REPRO hash), the Rich header,
// the certificate table and the signature, imports, exports, resources and
// what they hold, the load config, TLS and the CLR header. The one list of
// readers the command runs, here and not in pe/image because the import
// hash, the Rich header's hash, the resources' digests and the signature
// come from pe/crypto, which the readers do not link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/crypto/signature.h"
#include "pe/image/certificate_table.h"
#include "pe/image/clr_header.h"
#include "pe/image/debug_directory.h"
#include "pe/image/exports.h"
#include "pe/image/image.h"
#include "pe/image/imports.h"
#include "pe/image/load_config.h"
#include "pe/image/manifest.h"
#include "pe/image/resources.h"
#include "pe/image/rich_header.h"
#include "pe/image/tls_directory.h"
#include "pe/image/version_info.h"
#include "pe/signing/signatures.h"

namespace twinlens::cli {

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

}  // namespace twinlens::cli
