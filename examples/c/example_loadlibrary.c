/* A C host that loads the library at run time, as hosts without the import
 * library do: LoadLibraryA("keyurl.dll") on Windows, dlopen of
 * libkeyurl.so.1 on Linux.
 *
 *   example_loadlibrary URL [DEVICE_PATH]
 *
 * Prints the return value, the path buffer and the message in UTF-8; exits 0
 * when the address was stored, 1 when not, 2 on wrong usage or when the
 * library cannot be loaded. */
#include <stdio.h>
#include <string.h>

// docs-begin: c-loadlibrary
#ifdef _WIN32
#include <windows.h>
/* SetWebAddr is stdcall (WINAPI) and exported undecorated on x86 and x64. */
typedef int(WINAPI* SetWebAddrFn)(const char* url, char* device_path, char* message);
#define KEYURL_LIBRARY "keyurl.dll"
#define open_library(name) ((void*)LoadLibraryA(name))
#define find_function(library, name) ((void (*)(void))GetProcAddress((HMODULE)(library), name))
#define close_library(library) FreeLibrary((HMODULE)(library))
#else
#include <dlfcn.h>
#include <iconv.h>
typedef int (*SetWebAddrFn)(const char* url, char* device_path, char* message);
#define KEYURL_LIBRARY "libkeyurl.so.1" /* the soname: no -dev package needed */
#define open_library(name) dlopen(name, RTLD_NOW)
#define find_function(library, name) ((void (*)(void))dlsym(library, name))
#define close_library(library) dlclose(library)
#endif
// docs-end: c-loadlibrary

/* The message is GBK (code page 936) on every system. */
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

int main(int argc, char** argv) {
  char device_path[260] = "";
  char message[42] = "";
  char text[128];
  void* library;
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

  // docs-begin: c-loadlibrary-call
  library = open_library(KEYURL_LIBRARY);
  if (library == NULL) {
    fprintf(stderr, "%s not loaded\n", KEYURL_LIBRARY);
    return 2;
  }
  set_web_addr = (SetWebAddrFn)find_function(library, "SetWebAddr");
  if (set_web_addr == NULL) {
    fprintf(stderr, "SetWebAddr not exported\n");
    close_library(library);
    return 2;
  }
  result = set_web_addr(argv[1], device_path, message);
  // docs-end: c-loadlibrary-call

  message_to_utf8(message, text, sizeof text);
  printf("SetWebAddr returned %d\n", result);
  printf("device path: %s\n", device_path);
  printf("message: %s\n", text);
  close_library(library);
  return result == 1 ? 0 : 1;
}
