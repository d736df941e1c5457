/* A host program as a C user writes one, linked against libkeyurl.so:
   c_host URL [PATH] prints the result, the message's bytes in hex and the
   path buffer after the call. */
#include <stdio.h>
#include <string.h>

#include "keyurl.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: c_host URL [PATH]\n");
    return 2;
  }
  char path[260] = "";
  if (argc > 2) snprintf(path, sizeof path, "%s", argv[2]);
  char message[42] = "";
  int stored = SetWebAddr(argv[1], path, message);
  printf("%d ", stored);
  for (size_t i = 0; i < strlen(message); ++i) printf("%02X", (unsigned char)message[i]);
  printf(" %s\n", path[0] != '\0' ? path : "-");
  return 0;
}
