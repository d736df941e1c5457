/* The bare floor of a key write: the same request/answer round trips as the
   write, on one descriptor of the key's node.
   floor NODE REQUESTS_FILE prints two times in milliseconds: from before the
   open to after the close (what any program that finds the key closed must
   pay: the driver starts the device at the first open), and the round trips
   alone. REQUESTS_FILE holds one request report per line in hex. */
#include <fcntl.h>
#include <linux/hidraw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor NODE REQUESTS_FILE\n");
    return 2;
  }
  FILE* in = fopen(argv[2], "r");
  if (in == NULL) {
    perror(argv[2]);
    return 1;
  }
  static unsigned char requests[4096][64];
  static size_t lengths[4096];
  size_t count = 0;
  char line[512];
  while (count < 4096 && fgets(line, sizeof line, in) != NULL) {
    size_t n = 0;
    for (char* p = line; n < 64;) {
      unsigned value;
      int used;
      if (sscanf(p, "%2x%n", &value, &used) != 1) break;
      requests[count][n++] = (unsigned char)value;
      p += used;
      while (*p == ' ') ++p;
    }
    if (n > 0) lengths[count++] = n;
  }
  fclose(in);

  double start = Now();
  int fd = open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  double opened = Now();
  for (size_t i = 0; i < count; ++i) {
    unsigned char report[64];
    memcpy(report, requests[i], lengths[i]);
    if (ioctl(fd, HIDIOCSFEATURE(lengths[i]), report) < 0) {
      perror("HIDIOCSFEATURE");
      return 1;
    }
    memset(report, 0, sizeof report);
    report[0] = 1;
    if (ioctl(fd, HIDIOCGFEATURE(lengths[i]), report) < 0) {
      perror("HIDIOCGFEATURE");
      return 1;
    }
  }
  double exchanged = Now();
  close(fd);
  double closed = Now();
  printf("%.2f %.2f %zu\n", closed - start, exchanged - opened, count);
  return 0;
}
