/* A C host that links keyurl.dll through its import library.
 *
 *   example_import URL [DEVICE_PATH]
 *
 * With no DEVICE_PATH the library finds the key and reports the path it
 * used, which a host keeps for later calls. */
#include <stdio.h>
#include <string.h>

#include <windows.h>

#include "keyurl.h"

int main(int argc, char** argv) {
  char device_path[260] = "";  /* a device interface path fits MAX_PATH */
  char message[42];            /* the longest message, NUL included */
  int result;

  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s URL [DEVICE_PATH]\n", argv[0]);
    return 2;
  }
  if (argc == 3) {
    if (strlen(argv[2]) >= sizeof device_path) {
      fprintf(stderr, "device path too long\n");
      return 2;
    }
    strcpy(device_path, argv[2]);
  }

  result = SetWebAddr(argv[1], device_path, message);
  /* The message is in code page 936; the console shows it only under that
     code page, so it is printed as bytes too. */
  printf("SetWebAddr returned %d\n", result);
  printf("device path: %s\n", device_path);
  printf("message bytes:");
  for (size_t i = 0; message[i] != '\0'; ++i) printf(" %02X", (unsigned char)message[i]);
  printf("\n");
  return result == 1 ? 0 : 1;
}
