/* A program without a C runtime, for LLVM's lld-link, that carries the
   structures a C runtime would bring: a load config (_load_config_used, up
   to the guard tables) and thread-local storage with two callbacks
   (_tls_used). The linker points directory entries 10 and 9 at them. */
#include <stddef.h>

#if defined(_WIN64)
#define CALLBACK_CONVENTION
#else
#define CALLBACK_CONVENTION __stdcall
#endif

typedef void(CALLBACK_CONVENTION* TlsCallback)(void*, unsigned long, void*);

static void CALLBACK_CONVENTION on_thread_a(void* module, unsigned long reason, void* reserved) {
  (void)module;
  (void)reason;
  (void)reserved;
}
static void CALLBACK_CONVENTION on_thread_b(void* module, unsigned long reason, void* reserved) {
  (void)module;
  (void)reason;
  (void)reserved;
}

unsigned long _tls_index = 0;
char tls_template[32] = {1, 2, 3};
const TlsCallback tls_callbacks[] = {on_thread_a, on_thread_b, 0};

const struct {
  const void* start;
  const void* end;
  unsigned long* index;
  const TlsCallback* callbacks;
  unsigned int zero_fill;
  unsigned int characteristics;
} _tls_used = {tls_template, tls_template + sizeof tls_template, &_tls_index, tls_callbacks, 16,
               0x00300000};

size_t security_cookie = 0xBB40E64E;

/* The fields up to GuardLongJumpTargetCount; pointer-sized fields are
   size_t, as in winnt.h's two layouts. */
const struct {
  unsigned int Size;
  unsigned int TimeDateStamp;
  unsigned short MajorVersion, MinorVersion;
  unsigned int GlobalFlagsClear, GlobalFlagsSet, CriticalSectionDefaultTimeout;
  size_t DeCommitFreeBlockThreshold, DeCommitTotalFreeThreshold, LockPrefixTable;
  size_t MaximumAllocationSize, VirtualMemoryThreshold;
#if defined(_WIN64)
  size_t ProcessAffinityMask;
  unsigned int ProcessHeapFlags;
#else
  unsigned int ProcessHeapFlags;
  size_t ProcessAffinityMask;
#endif
  unsigned short CSDVersion, DependentLoadFlags;
  size_t EditList, SecurityCookie, SEHandlerTable, SEHandlerCount;
  size_t GuardCFCheckFunctionPointer, GuardCFDispatchFunctionPointer;
  size_t GuardCFFunctionTable, GuardCFFunctionCount;
  unsigned int GuardFlags;
  unsigned short CodeIntegrityFlags, CodeIntegrityCatalog;
  unsigned int CodeIntegrityCatalogOffset, CodeIntegrityReserved;
  size_t GuardAddressTakenIatEntryTable, GuardAddressTakenIatEntryCount;
  size_t GuardLongJumpTargetTable, GuardLongJumpTargetCount;
} _load_config_used = {.Size = sizeof _load_config_used,
                       .TimeDateStamp = 0x5F3759DF,
                       .MajorVersion = 1,
                       .MinorVersion = 2,
                       .GlobalFlagsClear = 0x10,
                       .GlobalFlagsSet = 0x20,
                       .CriticalSectionDefaultTimeout = 300,
                       .SecurityCookie = (size_t)&security_cookie,
                       .GuardFlags = 0x10000100};

int mainCRTStartup(void) {
  return tls_template[0];
}
