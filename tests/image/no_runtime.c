/* A program without a C runtime, for LLVM's lld-link to link without the
   Microsoft libraries: its files carry the debug entries that linker writes
   (CodeView, REPRO, extended DLL characteristics). */
int mainCRTStartup(void) {
  return 0;
}
