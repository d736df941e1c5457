// keyurl.exe: the command on Windows, with the library linked in and the
// system's HID stack, SetupDi and registry underneath.
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/machine.h"
#include "platform/winapi.h"
#include "writer/key_lock.h"

const char* const kProgramName = "keyurl";
const bool kVirtualKey = false;
const KeyOptionReader kKeyOptionReader = nullptr;
int (*const kWatchCommand)(const Options&) = WatchCommand;

bool MachineStart(const Options&, std::string*) { return true; }

bool MachineFinish(const Options&, bool, std::string*) { return true; }

// The library opens the lock as a semaphore of count 1 by this name; that
// fails when another program holds an object of another kind by the name, or
// one the user may not open.
bool MachineLockProblem(std::string* problem) {
  HANDLE lock = CreateSemaphoreA(nullptr, 1, 1, KEY_LOCK_NAME);
  if (lock != nullptr) {
    CloseHandle(lock);
    return false;
  }
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  std::string reason;
  if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr) > 0) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
      reason.resize(static_cast<std::size_t>(n - 1));
      WideCharToMultiByte(CP_UTF8, 0, text, -1, reason.data(), n, nullptr, nullptr);
    }
    LocalFree(text);
  }
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                             reason.back() == '.')) {
    reason.pop_back();
  }
  *problem = std::string("The key lock, the semaphore \"") + KEY_LOCK_NAME +
             "\", cannot be opened: error " + std::to_string(code) +
             (reason.empty() ? "" : " (" + reason + ")") + ".";
  return true;
}

// Discovery opens every interface without asking for read or write access,
// which Windows grants whoever holds the device, so a key it lists has always
// opened.
void MachineUnopenedKeys(const std::vector<std::string>&, std::vector<UnopenedKey>*) {}

// A device interface path names the bus and the port already; the serial
// number is the key's string descriptor, asked through hid.dll. It is looked
// up when wanted, not imported: a hid.dll without it (an old system, a
// stand-in) must not keep the command from starting.
KeyPlace MachineKeyPlace(const std::string& path) {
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

std::string MachineRefusalHint() { return ""; }

bool MachineVirtualKey(VirtualKeyView*, std::string* error) {
  *error = "keyurl has no virtual key.";
  return false;
}
