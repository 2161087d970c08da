/* Calls functions of one DLL, twice.dll, that two import libraries name:
   GNU ld writes an import descriptor for each library, so the program
   imports the DLL through two descriptors; linked against one library that
   names all three, through one. */
void First(void);
void Second(void);
void Third(void);

int main(void) {
  First();
  Second();
  Third();
  return 0;
}
