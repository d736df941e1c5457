/* A C host of keyurl: host URL PATH calls SetWebAddr once and prints the
   result, the message's bytes in hex and the path buffer after the call. */
#include <stdio.h>
#include <string.h>

#include <keyurl.h>

int main(int argc, char** argv) {
  char path[260] = "";
  char message[42] = "";
  size_t i;
  int stored;
  if (argc != 3 || strlen(argv[2]) >= sizeof path) {
    fprintf(stderr, "usage: host URL PATH\n");
    return 2;
  }
  strcpy(path, argv[2]);
  stored = SetWebAddr(argv[1], path, message);
  printf("%d ", stored);
  for (i = 0; i < sizeof message && message[i] != '\0'; ++i) printf("%02X", (unsigned char)message[i]);
  printf(" %s\n", path[0] != '\0' ? path : "-");
  return 0;
}
