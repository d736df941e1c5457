/* A C host that calls SetWebAddr through the linker: keyurl.dll's import
 * library on Windows (keyurl.dll.a or keyurl.lib), libkeyurl.so on Linux.
 *
 *   example_import URL [DEVICE_PATH]
 *
 * With no DEVICE_PATH the library finds the key and reports the path it
 * used, which a host keeps for later calls. Prints the return value, the
 * path buffer and the message in UTF-8; exits 0 when the address was stored,
 * 1 when not, 2 on wrong usage. */
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

// docs-begin: c-import-call
#include "keyurl.h" /* SetWebAddr, WINAPI (stdcall) on Windows */

/* The message is GBK (code page 936) on every system: turned into UTF-8
 * here, so that it reads the same in a file, a pipe or a UTF-8 terminal. */
static void message_to_utf8(const char* gbk, char* utf8, size_t size) {
#ifdef _WIN32
  wchar_t wide[64];
  int n = MultiByteToWideChar(936, 0, gbk, -1, wide, 64);
  if (n == 0 || WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, (int)size, NULL, NULL) == 0)
    utf8[0] = '\0';
#else
  iconv_t cd = iconv_open("UTF-8", "GBK");
  char* in = (char*)gbk;
  size_t in_left = strlen(gbk), out_left = size - 1;
  char* out = utf8;
  if (cd == (iconv_t)-1 || iconv(cd, &in, &in_left, &out, &out_left) == (size_t)-1) out = utf8;
  *out = '\0';
  if (cd != (iconv_t)-1) iconv_close(cd);
#endif
}
// docs-end: c-import-call

int main(int argc, char** argv) {
  char device_path[260] = ""; /* a device interface path fits MAX_PATH */
  char message[42] = "";      /* the longest message, NUL included */
  char text[128];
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

  // docs-begin: c-import-main
  result = SetWebAddr(argv[1], device_path, message);
  message_to_utf8(message, text, sizeof text);
  printf("SetWebAddr returned %d\n", result);
  printf("device path: %s\n", device_path);
  printf("message: %s\n", text);
  // docs-end: c-import-main
  return result == 1 ? 0 : 1;
}
