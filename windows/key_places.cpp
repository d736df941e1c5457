// Where a key sits on Windows: its device interface path names the bus and
// the port already; the serial number is the key's string descriptor, asked
// through hid.dll. That function is looked up when wanted, not imported: a
// hid.dll without it (an old system, a stand-in) must not keep a program
// from starting.
#include <windows.h>

#include "export/keyurl_internal.h"

KeyPlace KeyPlaceOf(const std::string& path) {
  KeyPlace place;
  using SerialFn = BOOLEAN(WINAPI*)(HANDLE, PVOID, ULONG);
  HMODULE hid = GetModuleHandleA("hid.dll");
  if (hid == nullptr) return place;
  auto serial_of = reinterpret_cast<SerialFn>(
      reinterpret_cast<void*>(GetProcAddress(hid, "HidD_GetSerialNumberString")));
  if (serial_of == nullptr) return place;
  HANDLE device = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return place;
  // A USB string descriptor holds at most 126 UTF-16 units.
  wchar_t serial[127] = {};
  const bool have = serial_of(device, serial, sizeof serial - sizeof serial[0]) != FALSE;
  CloseHandle(device);
  if (!have || serial[0] == L'\0') return place;
  const int n = WideCharToMultiByte(CP_UTF8, 0, serial, -1, nullptr, 0, nullptr, nullptr);
  if (n > 1) {
    place.serial.resize(static_cast<std::size_t>(n - 1));
    WideCharToMultiByte(CP_UTF8, 0, serial, -1, place.serial.data(), n, nullptr, nullptr);
  }
  return place;
}
