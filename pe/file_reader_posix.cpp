/*
 * Opens files on POSIX and wraps the descriptor of a regular file in a reader that reads at
 * absolute offsets with pread, takes its size from fstat and keeps the device and inode seen at
 * opening as its identity. open_file_for_reading records a reason in OpenTrouble and marks FIFOs,
 * sockets and character devices as streams, then hands the descriptor to reader_of_regular_file,
 * which closes it when it refuses. A reader closes its descriptor when destroyed.
 */
#include "pe/file_reader_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace twinlens {
namespace {

class PosixFileReader : public FileReader {
 public:
  // `info` is the file's status when it was opened.
  PosixFileReader(int fd, const struct stat& info)
      : fd_(fd),
        identity_(static_cast<std::uint64_t>(info.st_dev),
                  static_cast<std::uint64_t>(info.st_ino)) {}
  ~PosixFileReader() override { ::close(fd_); }
  // Copying is deleted so that exactly one reader ever closes the descriptor.
  PosixFileReader(const PosixFileReader&) = delete;
  PosixFileReader& operator=(const PosixFileReader&) = delete;

  std::size_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    if (offset < 0) return 0;
    std::size_t total = 0;
    // pread may return fewer bytes than asked, so the loop asks again from offset + total; a
    // return of 0 (end of file) or an error ends it, and the caller sees the shorter total.
    while (total < count) {
      const ssize_t got = ::pread(fd_, buffer + total, count - total,
                                  static_cast<off_t>(offset) + static_cast<off_t>(total));
      // A read interrupted by a signal is simply retried.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      total += static_cast<std::size_t>(got);
    }
    return total;
  }

  // An open file keeps its device and number: asked once, when opened.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity() override { return identity_; }

  std::int64_t size() override {
    struct stat info {};
    // A failed fstat reports 0, the same as an empty file.
    return ::fstat(fd_, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
  }

 private:
  int fd_;
  std::pair<std::uint64_t, std::uint64_t> identity_;
};

}  // namespace

std::unique_ptr<FileReader> reader_of_regular_file(int fd) {
  // Only regular files have headers to read; a directory, pipe or device does
  // not.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFileReader>(fd, info);
}

std::unique_ptr<FileReader> open_file_for_reading(const std::filesystem::path& path,
                                                  OpenTrouble& trouble) {
  trouble = {};
  if (path.empty()) {
    trouble.reason = std::strerror(ENOENT);
    return nullptr;
  }
  // O_NONBLOCK keeps the open itself from waiting on a pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    trouble.reason = std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  // When fstat fails here the reason stays empty, and the generic one is filled in below if the
  // second check also refuses.
  if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
    trouble.reason = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    trouble.stream = S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode);
  }
  // The descriptor is handed over in every case: closed on refusal, owned by the reader otherwise.
  std::unique_ptr<FileReader> reader = reader_of_regular_file(fd);
  if (!reader && trouble.reason.empty()) trouble.reason = "not a regular file";
  return reader;
}

std::unique_ptr<FileReader> open_file_for_reading(const std::filesystem::path& path) {
  OpenTrouble trouble;
  return open_file_for_reading(path, trouble);
}

}  // namespace twinlens
