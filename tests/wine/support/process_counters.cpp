/*
 * Counts what another process holds, so that samples taken over a run can be compared.
 * read_process_counters combines the documented counters with the system's extended handle list.
 * It filters that list to the process and names registry keys by copying each handle into this
 * process and querying its type and name. Counters come back empty when the platform reports zero
 * or the call fails. Windows are counted by walking the top-level, child and message-only windows
 * the process owns.
 */
#include "support/process_counters.h"

#include <psapi.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

// Declared here with the classes as plain numbers: the SDK's enumerations
// leave out the extended handle list.
extern "C" __declspec(dllimport) LONG NTAPI
    NtQuerySystemInformation(ULONG information_class, PVOID information, ULONG length,
                             PULONG needed);
extern "C" __declspec(dllimport) LONG NTAPI
    NtQueryObject(HANDLE handle, ULONG information_class, PVOID information, ULONG length,
                  PULONG needed);

namespace twinlens::test {
namespace {

// SystemExtendedHandleInformation: the system's handle list with full
// process IDs. Wine and Windows both answer it.
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr ULONG kObjectNameInformation = 1;
constexpr ULONG kObjectTypeInformation = 2;
// NtQuerySystemInformation's status when the buffer is too small for the list.
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004UL);

// One entry of the extended handle list, read in place from the returned buffer, so field order
// and sizes must match the system's layout.
struct HandleEntryEx {
  PVOID object;
  ULONG_PTR process_id;
  ULONG_PTR handle_value;
  ULONG granted_access;
  USHORT creator_back_trace_index;
  USHORT object_type_index;
  ULONG handle_attributes;
  ULONG reserved;
};

// The list header; entries[1] is only the first of count entries that run on through the buffer.
struct HandleListEx {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntryEx entries[1];
};

// The start of OBJECT_NAME_INFORMATION and OBJECT_TYPE_INFORMATION.
struct CountedText {
  USHORT length;  // bytes
  USHORT maximum_length;
  PWSTR buffer;
};

// The type name or the object name behind another process's handle, read
// through a copy of the handle.
std::wstring object_text(HANDLE process, ULONG_PTR handle, ULONG information_class) {
  // NtQueryObject needs a handle of this process, so the other process's handle is copied here
  // first. A handle that cannot be copied gives an empty text.
  HANDLE copy = nullptr;
  if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(handle), GetCurrentProcess(), &copy, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    return L"";
  }
  alignas(CountedText) unsigned char buffer[2048];
  ULONG needed = 0;
  std::wstring text;
  // A negative status is a failure and leaves the text empty; that includes text too long for the
  // 2048-byte buffer.
  if (NtQueryObject(copy, information_class, buffer, sizeof buffer, &needed) >= 0) {
    const auto* counted = reinterpret_cast<const CountedText*>(buffer);
    // length counts bytes and is halved into characters, e.g. 16 bytes give 8. No terminator is
    // relied on.
    if (counted->buffer != nullptr) text.assign(counted->buffer, counted->length / sizeof(wchar_t));
  }
  CloseHandle(copy);
  return text;
}

bool ends_with(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct ListedHandles {
  std::uint32_t all = 0;
  std::uint32_t open_dialog_keys = 0;
};

std::optional<ListedHandles> listed_handles(HANDLE process) {
  const DWORD process_id = GetProcessId(process);
  // Starts at 64 KiB. On a mismatch the buffer grows to at least double its size and to needed
  // plus 4 KiB, since the list can grow between calls. After eight mismatches there is no answer.
  std::vector<unsigned char> buffer(1 << 16);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG needed = 0;
    const LONG status = NtQuerySystemInformation(kSystemExtendedHandleInformation, buffer.data(),
                                                 static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch) {
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
      continue;
    }
    // Any other failure means the list is not available here.
    if (status < 0) return std::nullopt;
    const auto* list = reinterpret_cast<const HandleListEx*>(buffer.data());
    ListedHandles listed;
    // Whether each object type index is Key is cached, so the type name is queried once per type,
    // not once per handle.
    std::map<USHORT, bool> is_key;  // by object type
    for (ULONG_PTR i = 0; i < list->count; ++i) {
      const HandleEntryEx& entry = list->entries[i];
      if (entry.process_id != process_id) continue;
      ++listed.all;
      auto type = is_key.find(entry.object_type_index);
      if (type == is_key.end()) {
        const bool key = object_text(process, entry.handle_value, kObjectTypeInformation) == L"Key";
        type = is_key.emplace(entry.object_type_index, key).first;
      }
      // Only keys have their names read. The name is matched by its end, since the full name
      // begins with the hive's path.
      if (type->second &&
          ends_with(object_text(process, entry.handle_value, kObjectNameInformation),
                    L"\\ComDlg32\\LastVisitedMRU")) {
        ++listed.open_dialog_keys;
      }
    }
    return listed;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> answered(DWORD value) {
  // Zero is treated as no answer and gives an empty counter.
  if (value == 0) return std::nullopt;
  return value;
}

struct WindowCount {
  DWORD process_id;
  std::uint32_t count;
};

// Named, not lambdas: the 32-bit callbacks must be stdcall.
BOOL CALLBACK count_child(HWND, LPARAM context) {
  ++reinterpret_cast<WindowCount*>(context)->count;
  return TRUE;
}

BOOL CALLBACK count_top_level(HWND window, LPARAM context) {
  auto& c = *reinterpret_cast<WindowCount*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == c.process_id) {
    ++c.count;
    // EnumChildWindows walks all descendants, so nested children count too.
    EnumChildWindows(window, count_child, context);
  }
  return TRUE;
}

std::uint32_t count_windows(DWORD process_id) {
  WindowCount c{process_id, 0};
  EnumWindows(count_top_level, reinterpret_cast<LPARAM>(&c));
  // Message-only windows are no top-level windows to EnumWindows.
  for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
       window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process_id) {
      ++c.count;
      EnumChildWindows(window, count_child, reinterpret_cast<LPARAM>(&c));
    }
  }
  return c.count;
}

}  // namespace

ProcessCounters read_process_counters(HANDLE process) {
  ProcessCounters counters;
  DWORD handles = 0;
  // If the call fails, the counter stays empty.
  if (GetProcessHandleCount(process, &handles)) counters.handles = answered(handles);
  if (const auto listed = listed_handles(process)) {
    counters.listed_handles = listed->all;
    counters.open_dialog_keys = listed->open_dialog_keys;
  }
  counters.gdi_objects = answered(GetGuiResources(process, GR_GDIOBJECTS));
  counters.user_objects = answered(GetGuiResources(process, GR_USEROBJECTS));
  counters.windows = count_windows(GetProcessId(process));
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  // The _EX struct with its own size yields PrivateUsage. A failed call leaves both memory figures
  // at 0.
  if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                           sizeof memory)) {
    counters.private_bytes = memory.PrivateUsage;
    counters.working_set = memory.WorkingSetSize;
  }
  return counters;
}

}  // namespace twinlens::test
