// The Authenticode digest of a PE file: what a signature signs, and what
// Windows computes again to check it. Every byte of the file in file order
// except the optional header's CheckSum, the certificate directory entry
// and the certificate table; a file without a table is digested as if
// padded with zeros to a multiple of 8, as a signer pads it before it
// appends one. A signed file and its unsigned build therefore have the same
// digest: two files with equal digests are the same program whatever their
// signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pe/crypto/digest.h"
#include "pe/image/image.h"

namespace twinlens {

// The parts of the file the digest leaves out, in file order.
std::vector<FileSpan> authenticode_exclusions(const Image& image);

// The digest in each of `kinds`, in one reading of the file; nothing when
// the file could not be read whole.
std::optional<std::vector<std::vector<std::uint8_t>>> authenticode_digests(
    const Image& image, const std::vector<DigestKind>& kinds);

}  // namespace twinlens
