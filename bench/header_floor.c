/* The floor of the folder benchmark: what reading PE headers costs at the
 * least. Walks the folders given, and for every regular file in them opens
 * it, reads its three header chunks (64 bytes at 0; 248 at e_lfanew when the
 * first two are "MZ"; NumberOfSections * 40 bytes behind those when they
 * start with "PE\0\0") and closes it. Nothing else: no rows, no output but
 * the counts.
 *
 * Usage: twinlens_header_floor DIR...
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static unsigned char sections[65535 * 40];
static long files, pe_files;

static void read_headers(int fd) {
  unsigned char dos[64], nt[248];
  int32_t e_lfanew;
  uint16_t count;
  ++files;
  if (pread(fd, dos, sizeof dos, 0) != (ssize_t)sizeof dos || dos[0] != 'M' || dos[1] != 'Z')
    return;
  memcpy(&e_lfanew, dos + 60, sizeof e_lfanew);
  if (e_lfanew < 0 || pread(fd, nt, sizeof nt, e_lfanew) != (ssize_t)sizeof nt ||
      memcmp(nt, "PE\0\0", 4) != 0) {
    return;
  }
  memcpy(&count, nt + 6, sizeof count);
  if (pread(fd, sections, (size_t)count * 40, e_lfanew + 248) == (ssize_t)count * 40) ++pe_files;
}

static void walk(int folder_fd) {
  DIR* folder = fdopendir(folder_fd);
  struct dirent* entry;
  if (folder == NULL) {
    close(folder_fd);
    return;
  }
  while ((entry = readdir(folder)) != NULL) {
    const char* name = entry->d_name;
    int fd;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (entry->d_type == DT_DIR) {
      fd = openat(dirfd(folder), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) walk(fd);
    } else if (entry->d_type == DT_REG) {
      fd = openat(dirfd(folder), name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd >= 0) {
        read_headers(fd);
        close(fd);
      }
    }
  }
  closedir(folder);
}

int main(int argc, char** argv) {
  int i;
  for (i = 1; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      perror(argv[i]);
      return 2;
    }
    walk(fd);
  }
  printf("%ld files, %ld PE files\n", files, pe_files);
  return 0;
}
