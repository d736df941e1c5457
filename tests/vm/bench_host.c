/* SetWebAddr timed in-process, as a host program calls it: bench_host URL N
   calls it N times in one process, each with an empty path buffer (so each
   call finds the key), and prints each call's time in milliseconds. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "keyurl.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_host URL N\n");
    return 2;
  }
  int calls = atoi(argv[2]);
  for (int i = 0; i < calls; ++i) {
    char path[260] = "";
    char message[42] = "";
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    int stored = SetWebAddr(argv[1], path, message);
    clock_gettime(CLOCK_MONOTONIC, &b);
    if (stored != 1) {
      fprintf(stderr, "bench_host: call %d failed\n", i);
      return 1;
    }
    printf("%.2f\n", (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6);
  }
  return 0;
}
