/*
 * Runs each structure reader over one complete image, gathers the results into a FileStructures
 * and adds the hashes the readers do not make. Some readers feed later ones, so read_structures
 * keeps an order: the resources come before their digests, the version info and the manifest, and
 * the certificate table comes before the signatures. notes() then gathers the readers' messages in
 * a fixed order and adds one line for each signature that did not decode.
 */
#include "comparison/file_structures.h"

#include <algorithm>

#include "comparison/contents.h"
#include "pe/crypto/digest.h"

namespace twinlens::cli {

std::vector<std::string> FileStructures::notes() const {
  std::vector<std::string> all = debug.notes;
  all.insert(all.end(), rich.notes.begin(), rich.notes.end());
  all.insert(all.end(), certificates.notes.begin(), certificates.notes.end());
  for (const std::vector<std::string>* more :
       {&imports.notes, &exports.notes, &resources.notes, &version.notes, &manifest.text.notes,
        &load_config.notes, &tls.notes, &clr.notes}) {
    all.insert(all.end(), more->begin(), more->end());
  }
  all.insert(all.end(), signatures.notes.begin(), signatures.notes.end());
  // Signatures are numbered from 1 in the order they were read, so "signature 2: ..." is the
  // second.
  for (std::size_t i = 0; i < signatures.signatures.size(); ++i) {
    const SignatureSummary& summary = signatures.signatures[i].summary;
    if (!summary.decoded) {
      all.push_back("signature " + std::to_string(i + 1) + ": " + summary.failure);
    }
  }
  return all;
}

namespace {

// SHA-256 of each leaf's bytes, read in chunks, within the bound.
std::vector<std::string> resource_digests(const Image& image, const ResourcesReading& resources) {
  std::vector<std::string> digests;
  // Budget example: a 1,000-byte file allows 2,000 bytes. Leaves of 800, 800 and 800 bytes get two
  // digests and an empty third, while a later leaf of up to 400 bytes would still be digested.
  std::uint64_t budget = kResourceBytesPerFileByte * image.file_size();
  std::vector<std::uint8_t> chunk;
  for (const ResourceLeaf& leaf : resources.leaves) {
    if (!leaf.data || leaf.data->size > budget) {
      // An empty entry keeps the digests lined up with the leaves by index.
      digests.emplace_back();
      continue;
    }
    budget -= leaf.data->size;
    Digest digest(DigestKind::Sha256);
    bool whole = true;
    for (std::uint64_t done = 0; done < leaf.data->size && whole;) {
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, leaf.data->size - done));
      // A failed read ends this leaf's loop and leaves it an empty digest; the budget it took is
      // not given back.
      whole = image.read(leaf.data->offset + done, count, chunk);
      if (whole) digest.update(chunk.data(), chunk.size());
      done += count;
    }
    digests.push_back(whole ? to_hex(digest.finish()) : std::string());
  }
  return digests;
}

}  // namespace

FileStructures read_structures(const Image& image) {
  FileStructures structures;
  structures.debug = read_debug_directory(image);
  structures.rich = read_rich_header(image);
  if (structures.rich.header) {
    const std::vector<std::uint8_t>& clear = structures.rich.header->clear_bytes;
    structures.rich_hash = to_hex(digest_of(DigestKind::Md5, clear.data(), clear.size()));
  }
  structures.certificates = read_certificate_table(image);
  structures.imports = read_imports(image);
  // Without any DLLs the import hash stays empty instead of being the hash of an empty text.
  if (!structures.imports.dlls.empty()) {
    const std::string text = import_hash_input(structures.imports);
    structures.import_hash = to_hex(digest_of(
        DigestKind::Md5, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  structures.exports = read_exports(image);
  structures.resources = read_resources(image);
  structures.resource_digests = resource_digests(image, structures.resources);
  structures.version = read_version_info(image, structures.resources);
  structures.manifest = read_manifest(image, structures.resources);
  structures.load_config = read_load_config(image);
  structures.tls = read_tls_directory(image);
  structures.clr = read_clr_header(image);
  structures.signatures = read_signatures(image, structures.certificates);
  return structures;
}

}  // namespace twinlens::cli
