/*
 * keyurl: store a web address in the USB key (vendor 0x3689, product 0x8762).
 *
 * SetWebAddr(url, device_path, message)
 *   url          NUL-terminated web address, taken as bytes (at most 165 are
 *                stored; longer ones fail).
 *   device_path  in/out buffer of at least 260 bytes. Empty: the library
 *                finds the first key and writes its path here; pass it again
 *                on later calls.
 *   message      out buffer of at least 42 bytes; receives one of three
 *                NUL-terminated messages in code page 936 (GBK).
 * Returns 1 when the whole record was written, 0 otherwise (and then shows
 * the message in an error box).
 */
#ifndef KEYURL_H
#define KEYURL_H

#ifdef _WIN32
#include <windows.h>
#define KEYURL_CALL WINAPI
#else
#define KEYURL_CALL
#endif

#if defined(KEYURL_BUILDING) && !defined(_WIN32)
#define KEYURL_EXPORT __attribute__((visibility("default")))
#else
#define KEYURL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

KEYURL_EXPORT int KEYURL_CALL SetWebAddr(const char* url, char* device_path, char* message);

#ifdef __cplusplus
}
#endif

#endif
