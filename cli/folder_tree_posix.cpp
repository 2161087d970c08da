#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/folder_tree.h"
#include "pe/file_reader_posix.h"

namespace twinlens::cli {

namespace {

std::string system_reason(int error) {
  return std::strerror(error);
}

// What a file that is neither a regular file nor a folder is.
const char* other_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

void set_kind(FolderEntry& entry, mode_t mode) {
  if (S_ISREG(mode)) {
    entry.kind = EntryKind::File;
  } else if (S_ISDIR(mode)) {
    entry.kind = EntryKind::Folder;
  } else {
    entry.kind = EntryKind::Other;
    entry.note = other_kind(mode);
  }
}

// Each level of nesting the walk is inside holds a descriptor per side:
// deep trees need more than the usual soft limit of 1,024, so take what the
// hard limit allows, once. Returns the highest descriptor a folder may have:
// the rest stay for the files being read.
int folder_descriptor_ceiling() {
  static const int ceiling = [] {
    constexpr rlim_t kSpare = 64;
    constexpr rlim_t kEnough = 1 << 20;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return static_cast<int>(kEnough);
    if (limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kEnough) {
      return static_cast<int>(kEnough);
    }
    return static_cast<int>(limit.rlim_cur > 2 * kSpare ? limit.rlim_cur - kSpare
                                                        : limit.rlim_cur / 2);
  }();
  return ceiling;
}

class PosixFolder : public Folder {
 public:
  explicit PosixFolder(int fd) : fd_(fd) {
    struct stat info {};
    if (::fstat(fd_, &info) == 0) {
      identity_ = {static_cast<std::uint64_t>(info.st_dev),
                   static_cast<std::uint64_t>(info.st_ino)};
    }
  }
  ~PosixFolder() override { ::close(fd_); }
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;

  bool list(std::vector<FolderEntry>& entries, std::string& trouble) override {
    // fdopendir takes the descriptor it is given; the folder keeps its own
    // for opening what is in it.
    const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const folder = listing < 0 ? nullptr : ::fdopendir(listing);
    if (folder == nullptr) {
      trouble = system_reason(errno);
      if (listing >= 0) ::close(listing);
      return false;
    }
    errno = 0;
    while (const dirent* found = ::readdir(folder)) {
      const char* name = found->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      FolderEntry entry;
      entry.name = name;
      told_apart(entry, found->d_type);
      entries.push_back(std::move(entry));
      errno = 0;
    }
    const int error = errno;
    ::closedir(folder);
    if (error != 0) {
      trouble = system_reason(error);
      return false;
    }
    return true;
  }

  std::unique_ptr<Folder> open_folder(const FolderEntry& entry, std::string& trouble) override {
    const int fd = open_entry(entry, O_DIRECTORY, trouble);
    if (fd < 0) return nullptr;
    // Descriptors are handed out lowest first: this one's number is about
    // how many are open.
    if (fd > folder_descriptor_ceiling()) {
      ::close(fd);
      trouble = "nested too deeply for the open-files limit";
      return nullptr;
    }
    return std::make_unique<PosixFolder>(fd);
  }

  std::unique_ptr<FileReader> open_file(const FolderEntry& entry,
                                        std::string& trouble) const override {
    // O_NONBLOCK: should the entry have become a FIFO since the listing, the
    // open does not wait for a writer, and the reader refuses it.
    const int fd = open_entry(entry, O_NONBLOCK, trouble);
    if (fd < 0) return nullptr;
    std::unique_ptr<FileReader> reader = reader_of_regular_file(fd);
    if (!reader) trouble = "no longer a regular file";
    return reader;
  }

  FolderIdentity identity() const override { return identity_; }

 private:
  // Opens an entry for reading, and not through a link that appeared after
  // the listing (O_NOFOLLOW, unless the entry was a link); -1 with the reason.
  int open_entry(const FolderEntry& entry, int flags, std::string& trouble) const {
    const int fd =
        ::openat(fd_, entry.name.c_str(),
                 flags | O_RDONLY | O_CLOEXEC | O_NOCTTY | (entry.through_link ? 0 : O_NOFOLLOW));
    if (fd < 0) trouble = system_reason(errno);
    return fd;
  }

  // The kind from the directory entry's type where the file system gives it;
  // otherwise, and for links, from the file's status.
  void told_apart(FolderEntry& entry, unsigned char type) const {
    if (type != DT_LNK && type != DT_UNKNOWN) {
      set_kind(entry, static_cast<mode_t>(DTTOIF(type)));
      return;
    }
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(fd_, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.note = system_reason(errno);
        return;
      }
      if (!S_ISLNK(info.st_mode)) {
        set_kind(entry, info.st_mode);
        return;
      }
    }
    // A symbolic link: what it ends at, if anything.
    entry.through_link = true;
    struct stat info {};
    if (::fstatat(fd_, entry.name.c_str(), &info, 0) != 0) {
      entry.note = system_reason(errno);
      return;
    }
    set_kind(entry, info.st_mode);
  }

  int fd_;
  FolderIdentity identity_;
};

}  // namespace

std::unique_ptr<Folder> open_folder_argument(const std::string& path, std::string& trouble) {
  folder_descriptor_ceiling();  // the limit raised before the walk opens anything
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    trouble = system_reason(errno);
    return nullptr;
  }
  return std::make_unique<PosixFolder>(fd);
}

bool names_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace twinlens::cli
