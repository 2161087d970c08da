// What another process holds, as Windows counts it: kernel handles, windows,
// GDI and USER objects, and memory. A counter the platform does not answer
// (Wine's stubs answer 0) is left empty, so that callers use only what counts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

namespace twinlens::test {

struct ProcessCounters {
  std::optional<std::uint32_t> handles;         // GetProcessHandleCount
  std::optional<std::uint32_t> listed_handles;  // the system's handle list, this process's entries
  // Of the listed handles, those to the registry key where Wine's open dialog
  // keeps its most recently visited folders: Wine leaves one open per dialog.
  std::uint32_t open_dialog_keys = 0;
  std::optional<std::uint32_t> gdi_objects;   // GetGuiResources
  std::optional<std::uint32_t> user_objects;  // GetGuiResources
  std::uint32_t windows = 0;        // top-level, child and message-only windows of the process
  std::uint64_t private_bytes = 0;  // GetProcessMemoryInfo
  std::uint64_t working_set = 0;    // GetProcessMemoryInfo
};

ProcessCounters read_process_counters(HANDLE process);

}  // namespace twinlens::test
