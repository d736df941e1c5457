/* A C host that loads keyurl.dll at run time with LoadLibraryA, as hosts
 * without the import library do.
 *
 *   example_loadlibrary URL [DEVICE_PATH] */
#include <stdio.h>
#include <string.h>

#include <windows.h>

/* SetWebAddr is stdcall (WINAPI) and exported undecorated on x86 and x64. */
typedef int(WINAPI* SetWebAddrFn)(const char* url, char* device_path, char* message);

int main(int argc, char** argv) {
  char device_path[260] = "";
  char message[42];
  HMODULE dll;
  SetWebAddrFn set_web_addr;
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

  dll = LoadLibraryA("keyurl.dll");
  if (dll == NULL) {
    fprintf(stderr, "keyurl.dll not loaded (error %lu)\n", GetLastError());
    return 2;
  }
  set_web_addr = (SetWebAddrFn)(void (*)(void))GetProcAddress(dll, "SetWebAddr");
  if (set_web_addr == NULL) {
    fprintf(stderr, "SetWebAddr not exported\n");
    FreeLibrary(dll);
    return 2;
  }

  result = set_web_addr(argv[1], device_path, message);
  printf("SetWebAddr returned %d\n", result);
  printf("device path: %s\n", device_path);
  printf("message bytes:");
  for (size_t i = 0; message[i] != '\0'; ++i) printf(" %02X", (unsigned char)message[i]);
  printf("\n");
  FreeLibrary(dll);
  return result == 1 ? 0 : 1;
}
