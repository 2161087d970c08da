// The application manifest (resource type 24) as lines of text: the XML
// the loader reads for the side-by-side assemblies, the requested execution
// level and the like, for a comparison line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/image/image.h"
#include "pe/image/resources.h"

namespace twinlens {

// Bytes of a manifest read: manifests run to a few KiB; a leaf that claims
// more is read this far and said to be cut.
inline constexpr std::size_t kMaxManifestSize = 1024 * 1024;
// Lines kept: a manifest of a few KiB has a hundred or so.
inline constexpr std::size_t kMaxManifestLines = 20000;

enum class ManifestEncoding { Utf8, Utf8Bom, Utf16LeBom };

struct ManifestText {
  // The lines as UTF-8, split at LF with a CR before it dropped; nothing
  // when the bytes are not text (neither UTF-8 nor UTF-16LE with its BOM).
  std::optional<std::vector<std::string>> lines;
  ManifestEncoding encoding = ManifestEncoding::Utf8;
  std::vector<std::string> notes;
};

// "UTF-8", "UTF-8 with BOM", "UTF-16LE with BOM".
const char* manifest_encoding_name(ManifestEncoding encoding);

// The lines of a manifest's bytes (at most kMaxManifestSize of them are
// looked at).
ManifestText decode_manifest(const std::vector<std::uint8_t>& bytes);

struct ManifestReading {
  bool present = false;          // the file has a MANIFEST leaf whose data it holds
  std::optional<FileSpan> span;  // the bytes read
  ManifestText text;
};

// The first MANIFEST leaf of the tree, read from the file and decoded.
ManifestReading read_manifest(const Image& image, const ResourcesReading& resources);

}  // namespace twinlens
