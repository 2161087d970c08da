#include <windows.h>

#include <algorithm>
#include <string>

#include "pe/file_reader.h"
#include "pe/file_reader_win32.h"
#include "pe/wide_text.h"

namespace twinlens {
namespace {

class Win32FileReader : public FileReader {
 public:
  explicit Win32FileReader(HANDLE file) : file_(file) {}
  ~Win32FileReader() override { CloseHandle(file_); }
  // Copying is deleted so that exactly one reader closes the handle.
  Win32FileReader(const Win32FileReader&) = delete;
  Win32FileReader& operator=(const Win32FileReader&) = delete;

  std::size_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    if (offset < 0) return 0;
    std::size_t total = 0;
    while (total < count) {
      // A synchronous handle reads at the OVERLAPPED's offset.
      const auto at = static_cast<std::uint64_t>(offset) + total;
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      // ReadFile takes a DWORD count, so each call asks for at most 2^30 bytes: a 3 GiB request
      // takes three calls, each at the next offset.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - total, 1u << 30));
      DWORD got = 0;
      // A failed call, or 0 bytes at end of file, ends the loop with what was read so far.
      if (!ReadFile(file_, buffer + total, chunk, &got, &where) || got == 0) break;
      total += got;
    }
    return total;
  }

  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity() override {
    BY_HANDLE_FILE_INFORMATION info{};
    // Without file information there is no identity, so this reader cannot be matched with
    // another.
    if (!GetFileInformationByHandle(file_, &info)) return {};
    return std::make_pair(std::uint64_t{info.dwVolumeSerialNumber},
                          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  }

  std::int64_t size() override {
    LARGE_INTEGER size{};
    // A failed query reports 0, the same as an empty file.
    return GetFileSizeEx(file_, &size) ? static_cast<std::int64_t>(size.QuadPart) : 0;
  }

 private:
  HANDLE file_;
};

}  // namespace

std::wstring full_file_path(const std::wstring& path, bool extended_form_always) {
  if (path.rfind(LR"(\\?\)", 0) == 0) return path;
  // Asked with no buffer, the call returns the size needed including the terminator; the second
  // call returns the length without it, so a failure or a result that does not fit falls back to
  // the path as given.
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  if (full.size() < MAX_PATH && !extended_form_always) return full;
  // A share path \\server\share\x becomes \\?\UNC\server\share\x, with its two leading backslashes
  // dropped.
  if (full.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

std::string system_reason(unsigned long error) {
  wchar_t message[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, message, 512, nullptr);
  // Trailing spaces, full stops and line breaks are trimmed so the message can sit inside a
  // sentence.
  while (length > 0 && (message[length - 1] == L'\n' || message[length - 1] == L'\r' ||
                        message[length - 1] == L' ' || message[length - 1] == L'.')) {
    --length;
  }
  // A code the system has no text for is shown by number, such as "error 1234".
  if (length == 0) return "error " + std::to_string(error);
  return wide_to_utf8(std::wstring_view(message, length));
}

std::unique_ptr<FileReader> open_file_for_reading(const std::filesystem::path& path,
                                                  OpenTrouble& trouble) {
  trouble = {};
  if (path.empty()) {
    trouble.reason = system_reason(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const HANDLE file = CreateFileW(full_file_path(path.native(), false).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    trouble.reason = system_reason(GetLastError());
    return nullptr;
  }
  const DWORD type = GetFileType(file);
  // Only disk files can be read at offsets; a pipe, console or unknown type is closed and
  // reported.
  if (type != FILE_TYPE_DISK) {
    CloseHandle(file);
    trouble.reason = "not a regular file";
    trouble.stream = type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
    return nullptr;
  }
  return std::make_unique<Win32FileReader>(file);
}

std::unique_ptr<FileReader> open_file_for_reading(const std::filesystem::path& path) {
  OpenTrouble trouble;
  return open_file_for_reading(path, trouble);
}

}  // namespace twinlens
