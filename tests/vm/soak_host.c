/* One host process storing a web address again and again, as a program that
   rewrites the key's record in a loop does:
     soak_host COUNT
   Call i stores "http://soak.example/" followed by i in decimal. Before the
   first call, and after the first, the tenth and the last, it prints its open
   descriptors, the bytes it holds from malloc and its resident memory
   ("first fds=N heap_bytes=N anon_kb=N file_kb=N"); for every call that does
   not store it prints "failed I", and it exits 1 when any failed. */
#include <dirent.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "keyurl.h"

static int OpenDescriptors(void) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == NULL) return -1;
  int count = 0;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL)
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1; /* the directory's own descriptor */
}

/* The process's resident memory of its own (heap, stacks: what a leak
   grows), and the resident pages of its files (code, mapped as it runs). */
static void ResidentKb(long* anon_kb, long* file_kb) {
  *anon_kb = *file_kb = -1;
  FILE* status = fopen("/proc/self/status", "r");
  if (status == NULL) return;
  char line[256];
  while (fgets(line, sizeof line, status) != NULL) {
    sscanf(line, "RssAnon: %ld", anon_kb);
    sscanf(line, "RssFile: %ld", file_kb);
  }
  fclose(status);
}

/* Written without stdio, whose buffer would come into being between two
   measurements. heap_bytes: what the process has taken from malloc and not
   given back. */
static void Show(const char* when) {
  long anon_kb, file_kb;
  const int fds = OpenDescriptors();
  ResidentKb(&anon_kb, &file_kb);
  const struct mallinfo2 heap = mallinfo2();
  char line[160];
  const int n = snprintf(line, sizeof line, "%s fds=%d heap_bytes=%zu anon_kb=%ld file_kb=%ld\n",
                         when, fds, heap.uordblks + heap.hblkhd, anon_kb, file_kb);
  if (write(1, line, (size_t)n) != n) exit(3);
}

int main(int argc, char** argv) {
  if (argc != 2 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: soak_host COUNT\n");
    return 2;
  }
  const int count = atoi(argv[1]);
  Show("before");
  int failures = 0;
  char path[260] = "";
  for (int i = 0; i < count; ++i) {
    char url[64];
    char message[42] = "";
    snprintf(url, sizeof url, "http://soak.example/%d", i);
    if (SetWebAddr(url, path, message) != 1) {
      char line[32];
      const int n = snprintf(line, sizeof line, "failed %d\n", i);
      if (write(1, line, (size_t)n) != n) return 3;
      ++failures;
    }
    if (i == 0) Show("first");
    if (i == 9) Show("tenth");
  }
  Show("last");
  return failures == 0 ? 0 : 1;
}
