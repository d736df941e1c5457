/* One host process storing a web address again and again, as a program that
   rewrites the key's record in a loop does:
     soak_host COUNT
   Call i stores "http://soak.example/" followed by i in decimal. After the
   first call and after the last it prints its open descriptors and resident
   memory ("first fds=N rss_kb=N", "last fds=N rss_kb=N"); for every call that
   does not store it prints "failed I", and it exits 1 when any failed. */
#include <dirent.h>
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

static long ResidentKb(void) {
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == NULL) return -1;
  long size = 0, resident = -1;
  if (fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
  fclose(statm);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int main(int argc, char** argv) {
  if (argc != 2 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: soak_host COUNT\n");
    return 2;
  }
  const int count = atoi(argv[1]);
  int failures = 0;
  char path[260] = "";
  for (int i = 0; i < count; ++i) {
    char url[64];
    char message[42] = "";
    snprintf(url, sizeof url, "http://soak.example/%d", i);
    if (SetWebAddr(url, path, message) != 1) {
      printf("failed %d\n", i);
      ++failures;
    }
    if (i == 0) printf("first fds=%d rss_kb=%ld\n", OpenDescriptors(), ResidentKb());
  }
  printf("last fds=%d rss_kb=%ld\n", OpenDescriptors(), ResidentKb());
  return failures == 0 ? 0 : 1;
}
