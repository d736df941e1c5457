// Why the key lock cannot be had on Windows: the library opens it as a
// semaphore of count 1 by its name, which fails when another program holds
// an object of another kind by that name, or one the user may not open.
#include <windows.h>

#include "programs/common/lock_refusal.h"

bool CheckKeyLock(const char* name, std::string* problem) {
  HANDLE lock = CreateSemaphoreA(nullptr, 1, 1, name);
  if (lock != nullptr) {
    CloseHandle(lock);
    return true;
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
  *problem = std::string("The key lock, the semaphore \"") + name + "\", cannot be opened: error " +
             std::to_string(code) + (reason.empty() ? "" : " (" + reason + ")") + ".";
  return false;
}
