// The keys there are, whether a path is one, and whether a node opens, for
// the programs.
#include <cstdio>

#include "export/keyurl_internal.h"
#include "key/device_record.h"
#include "key/discovery.h"
#include "platform/winapi.h"

std::vector<KeyFound> ListKeys() {
  std::vector<KeyFound> keys;
  for (int index = 0; index < KEY_MAX_INTERFACE_MEMBERS; ++index) {
    char path[KEY_DEVICE_PATH_BUFFER] = "";
    if (FindKey(path, index) != 1) break;
    KeyFound found;
    found.path = path;
    KeyDeviceRecord record;
    // With its capabilities, neither read nor write access asked: as
    // discovery opens it.
    if (OpenDeviceRecord(path, false, false, false, false, true, &record)) {
      found.opened = true;
      found.vendor = record.attributes.VendorID;
      found.product = record.attributes.ProductID;
      found.version = record.attributes.VersionNumber;
      CloseDeviceRecord(&record);
    }
    keys.push_back(found);
  }
  return keys;
}

bool ProbeKey(const char* path) {
  KeyDeviceRecord record;
  char copy[KEY_DEVICE_PATH_BUFFER];
  std::snprintf(copy, sizeof copy, "%s", path);
  if (!OpenKey(&record, copy)) return false;
  CloseDeviceRecord(&record);
  return true;
}

NodeAccess KeyNodeAccess(const std::string& path) {
  HANDLE node = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (node != INVALID_HANDLE_VALUE) {
    CloseHandle(node);
    return NodeAccess::kOpens;
  }
  return GetLastError() == ERROR_ACCESS_DENIED ? NodeAccess::kDenied : NodeAccess::kFails;
}
