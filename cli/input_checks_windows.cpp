// What keyurl.exe checks of its input: what is at a --device path where no
// key answered.
#include <windows.h>

#include "cli/input_checks.h"

std::string DescribeDevicePath(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Device interface paths (\\?\hid#...) have no file attributes either.
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "nothing is there";
    return "";
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "it is a directory, not a device";
  return "it is a file, not a device";
}
