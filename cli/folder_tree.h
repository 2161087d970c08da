// Where twinlens-diff's folder mode meets the file system: the entries of a
// folder, each told apart by its directory entry before anything is opened,
// and the folders and files among them opened relative to their folder.
//
// On POSIX a folder is an open descriptor, and its entries are opened with
// openat: nesting deeper than a path can be long is followed as far as the
// open-files limit allows (two descriptors per level while the walk is
// inside it). On Windows a folder is its full \\?\ path, which the wide file
// API takes up to 32,767 characters long.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pe/file_reader.h"

namespace twinlens::cli {

// A name as the file system has it: bytes on POSIX, UTF-16 on Windows.
using NativeName = std::filesystem::path::string_type;

// What an entry is, after following a symbolic link to its end.
enum class EntryKind {
  File,     // a regular file
  Folder,   // a folder
  Other,    // a FIFO, a device, a socket: never opened
  Trouble,  // could not be told (a dangling link, an entry that went away)
};

struct FolderEntry {
  NativeName name;
  EntryKind kind = EntryKind::Trouble;
  bool through_link = false;  // POSIX: a symbolic link to it, which opening it follows
  // Other: what it is ("a FIFO"); Trouble: why it cannot be told.
  std::string note;
};

// Tells folders apart: a folder met again inside itself is a loop.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool operator==(const FolderIdentity& other) const {
    return device == other.device && node == other.node;
  }
};

// An open folder. Its files may be opened from several threads at once.
class Folder {
 public:
  virtual ~Folder() = default;
  // Every entry but "." and "..", in no particular order; false with the
  // reason when the folder cannot be read.
  virtual bool list(std::vector<FolderEntry>& entries, std::string& trouble) = 0;
  // An entry of kind Folder; nullptr with the reason when it cannot be opened.
  virtual std::unique_ptr<Folder> open_folder(const FolderEntry& entry, std::string& trouble) = 0;
  // An entry of kind File, opened for reading only if it is still a regular
  // file; nullptr with the reason otherwise.
  virtual std::unique_ptr<FileReader> open_file(const FolderEntry& entry,
                                                std::string& trouble) const = 0;
  virtual FolderIdentity identity() const = 0;
};

// A folder named on the command line (UTF-8); nullptr with the reason when it
// cannot be opened.
std::unique_ptr<Folder> open_folder_argument(const std::string& path, std::string& trouble);

// Whether a command-line argument names a folder (or a link to one).
bool names_folder(const std::string& path);

// A name found in a folder as the command prints it, valid UTF-8 that says
// which name it was: text as it is; a backslash as \\; each byte that is not
// part of valid UTF-8 as \xNN (two upper-case hex digits), and so each
// control character below 0x80 (0x00 to 0x1F, 0x7F); the C1 controls
// U+0080 to U+009F as \u0080 to \u009F; on Windows, a UTF-16 unit that is
// half of a broken surrogate pair as \uD800 to \uDFFF.
std::string printable_name(const NativeName& name);
std::string printable_bytes(std::string_view name);     // POSIX names
std::string printable_utf16(std::u16string_view name);  // Windows names

}  // namespace twinlens::cli
