#include <windows.h>

#include <string>

#include "cli/folder_tree.h"
#include "pe/file_reader_win32.h"
#include "pe/wide_text.h"

namespace twinlens::cli {

namespace {

class Win32Folder : public Folder {
 public:
  Win32Folder(std::wstring path, FolderIdentity identity)
      : path_(std::move(path)), identity_(identity) {}

  bool list(std::vector<FolderEntry>& entries, std::string& trouble) override {
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW((path_ + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return true;  // not even "." : an empty root
      trouble = system_reason(error);
      return false;
    }
    do {
      const wchar_t* name = found.cFileName;
      if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
      FolderEntry entry;
      entry.name = name;
      const DWORD attributes = found.dwFileAttributes;
      // A symbolic link or junction is what its attributes say, a file or a
      // folder, and is opened through: the file API follows it.
      if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        entry.kind = EntryKind::Other;
        entry.note = "a device";
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = EntryKind::Folder;
      } else {
        entry.kind = EntryKind::File;
      }
      entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
      trouble = system_reason(error);
      return false;
    }
    return true;
  }

  std::unique_ptr<Folder> open_folder(const FolderEntry& entry, std::string& trouble) override {
    return open_folder_at(path_ + L"\\" + entry.name, trouble);
  }

  std::unique_ptr<FileReader> open_file(const FolderEntry& entry,
                                        std::string& trouble) const override {
    // A file that opens but is not on a disk leaves no error of its own.
    SetLastError(ERROR_SUCCESS);
    std::unique_ptr<FileReader> reader =
        open_file_for_reading(std::filesystem::path(path_ + L"\\" + entry.name));
    if (!reader) {
      const DWORD error = GetLastError();
      trouble = error == ERROR_SUCCESS ? "not a regular file" : system_reason(error);
    }
    return reader;
  }

  FolderIdentity identity() const override { return identity_; }

  // Opens the folder at a full \\?\ path, for its identity: the volume and
  // the file index, which a link to it shares.
  static std::unique_ptr<Folder> open_folder_at(std::wstring path, std::string& trouble) {
    // A drive's root opens as \\?\C:\; without the backslash, the volume would.
    const std::wstring open_path = !path.empty() && path.back() == L':' ? path + L"\\" : path;
    const HANDLE folder = CreateFileW(open_path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
      trouble = system_reason(GetLastError());
      return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(folder, &information) != 0;
    const DWORD error = GetLastError();
    CloseHandle(folder);
    if (!known) {
      trouble = system_reason(error);
      return nullptr;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      trouble = system_reason(ERROR_DIRECTORY);
      return nullptr;
    }
    const FolderIdentity identity{
        information.dwVolumeSerialNumber,
        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    return std::make_unique<Win32Folder>(std::move(path), identity);
  }

 private:
  std::wstring path_;
  FolderIdentity identity_;
};

}  // namespace

std::unique_ptr<Folder> open_folder_argument(const std::string& path, std::string& trouble) {
  std::wstring full = full_file_path(utf8_to_wide(path), true);
  // Without a trailing backslash: the entries' paths add their own.
  while (!full.empty() && full.back() == L'\\') full.pop_back();
  return Win32Folder::open_folder_at(std::move(full), trouble);
}

bool names_folder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(full_file_path(utf8_to_wide(path), true).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace twinlens::cli
