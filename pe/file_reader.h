// Read-only access to one file, closed when the reader goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace twinlens {

class FileReader {
 public:
  virtual ~FileReader() = default;  // closes the file
  // Reads up to `count` bytes at an absolute offset, in one call to the
  // system, and returns how many were read: fewer at the end of the file,
  // none past it, for a negative offset or for a count of 0.
  virtual std::size_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) = 0;
  // The file's size in bytes as it is now. Readers that can ask their system
  // do; the default finds it with reads of single bytes (about 2 log2(size)).
  virtual std::int64_t size();
  // What tells the file apart from every other on the system (device and
  // file number), where the system says; two readers with the same identity
  // read the same file, as hard links do.
  virtual std::optional<std::pair<std::uint64_t, std::uint64_t>> identity() { return {}; }
};

// Opens an existing file for reading only, without keeping other programs
// from reading, writing or deleting it. Returns nullptr when it cannot.
std::unique_ptr<FileReader> open_file_for_reading(const std::filesystem::path& path);

// Why open_file_for_reading gave no reader.
struct OpenTrouble {
  // The system's words ("Permission denied", "No such file or directory"),
  // or "not a regular file" for what opened but cannot be read at offsets.
  std::string reason;
  // A pipe, FIFO, socket or character device: bytes that can be read once,
  // from start to end (standard input, a process substitution).
  bool stream = false;
};
std::unique_ptr<FileReader> open_file_for_reading(const std::filesystem::path& path,
                                                  OpenTrouble& trouble);

// How a caller opens its files, so that tests can put a wrapper in between.
using FileOpener = std::function<std::unique_ptr<FileReader>(const std::filesystem::path&)>;

}  // namespace twinlens
