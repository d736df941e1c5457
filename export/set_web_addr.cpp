// SetWebAddr, the one function hosts call: the write of the programs'
// StoreWebAddress, with the error box on failure. Kept apart so that a
// program which never calls it (keyurl.exe) never links the box at all.
#include "export/keyurl_internal.h"
#include "keyurl.h"
#include "platform/winapi.h"

namespace {

void ShowErrorBox(const char* message, void*) {
  MessageBoxA(nullptr, message, message, MB_OK | MB_ICONERROR);
}

}  // namespace

extern "C" KEYURL_EXPORT int KEYURL_CALL SetWebAddr(const char* url, char* device_path,
                                                    char* message) {
  KeyurlHooks hooks;
  hooks.failed = ShowErrorBox;
  return StoreWebAddress(url, device_path, message, hooks);
}
