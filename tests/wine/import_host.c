/* A host with no C runtime at all, so that any linker can link it against an
 * import library of keyurl.dll and kernel32 alone: lld-link with keyurl.lib,
 * as Microsoft's linker would, or MinGW's ld with keyurl.dll.a. It stores a
 * web address in the key the library finds and prints the result and the
 * message's bytes. */
#include <windows.h>

#include "keyurl.h"

static void Put(HANDLE out, const char* text) {
  DWORD length = 0;
  DWORD written;
  while (text[length] != '\0') ++length;
  WriteFile(out, text, length, &written, NULL);
}

void HostMain(void) {
  static const char digits[] = "0123456789ABCDEF";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char path[260];
  char message[64];
  char hex[2 * sizeof message + 2];
  int stored;
  int i;
  int n = 0;

  path[0] = '\0'; /* empty: the library finds the key */
  stored = SetWebAddr("http://example.com/", path, message);
  Put(out, stored == 1 ? "SetWebAddr returned 1\n" : "SetWebAddr returned 0\n");
  for (i = 0; i < (int)sizeof message - 1 && message[i] != '\0'; ++i) {
    hex[n++] = digits[(unsigned char)message[i] >> 4];
    hex[n++] = digits[(unsigned char)message[i] & 15];
  }
  hex[n++] = '\n';
  hex[n] = '\0';
  Put(out, "message: ");
  Put(out, hex);
  ExitProcess(stored == 1 ? 0 : 1);
}
