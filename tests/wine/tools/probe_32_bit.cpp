// Runs only where 32-bit Windows programs run, and then says so; the Wine
// session's probe looks for exactly this line.
#include <cstdio>

static_assert(sizeof(void*) == 4, "the probe is a 32-bit program");

int main() {
  std::puts("32-bit code runs");
  return 0;
}
