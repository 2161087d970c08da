/*
 * Finds where a directory entry's RVA lies in the file through the image's section mapping, and
 * adds a note naming `what` when no byte of the file holds it.
 */
#include "pe/image/directory_reading.h"

namespace twinlens {

std::optional<FileSpan> directory_span(const Image& image, const DirectoryEntry& entry,
                                       const char* what, std::vector<std::string>& notes) {
  std::optional<FileSpan> span = image.file_span_of_rva(entry.rva);
  if (!span) {
    notes.push_back(std::string(what) + " at RVA " + hex_text(entry.rva) +
                    " lies in no byte of the file");
  }
  return span;
}

}  // namespace twinlens
