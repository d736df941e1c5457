// A Windows host of keyurl.dll for the VM tier, run under Wine against the
// key on Wine's own HID stack. It loads keyurl.dll from its own folder, as a
// host that ships the DLL beside itself does, and answers commands on stdin,
// one per line, so that one process runs every case for its DLL:
//
//   list                  every present HID interface as Wine's SetupDi,
//                         HidD_GetAttributes and HidP_GetCaps present it
//   set URL_HEX PATH_HEX  SetWebAddr(URL, path buffer, message buffer), "-"
//                         for an empty URL or path; prints the result, the
//                         whole message and path buffers in hex, and on x86
//                         how many argument bytes the call left on the stack
//   bare PATH_HEX REPORTS_HEX
//                         the bare floor of a write: opens PATH once, sends
//                         each request report (REPORTS_HEX: hex reports joined
//                         by ',') as a feature report and reads the answer
//                         (report 1) after each, closes; prints the
//                         milliseconds from before the open to after the close
//   terminate PID         TerminateProcess on that process, as the task
//                         manager ends one; prints whether it was ended
//   quit
// The ready line names the process's own ID ("pid=N") for terminate.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/winapi.h"

namespace {

using SetWebAddrFn = int(WINAPI*)(const char*, char*, char*);

// Sizes a host is told to give (260 and 42), with room after them so that a
// write past what the library should write shows in the fill.
constexpr std::size_t kPathBuffer = 260;
constexpr std::size_t kMessageBuffer = 64;
constexpr unsigned char kFill = 0x5A;

void PrintHex(const char* name, const unsigned char* bytes, std::size_t n) {
  std::printf(" %s=", name);
  for (std::size_t i = 0; i < n; ++i) std::printf("%02X", bytes[i]);
}

bool FromHex(const char* text, std::string* out) {
  out->clear();
  if (std::strcmp(text, "-") == 0) return true;
  const std::size_t n = std::strlen(text);
  if (n % 2 != 0) return false;
  for (std::size_t i = 0; i < n; i += 2) {
    unsigned value = 0;
    if (std::sscanf(text + i, "%2x", &value) != 1) return false;
    out->push_back(static_cast<char>(value));
  }
  return true;
}

void ListOne(const char* path, int index) {
  std::printf("hid %d", index);
  HANDLE device = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    std::printf(" opened=0 error=%lu path=%s\n", static_cast<unsigned long>(GetLastError()), path);
    return;
  }
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (HidD_GetAttributes(device, &attributes)) {
    std::printf(" opened=1 id=%04x:%04x version=%04x", attributes.VendorID, attributes.ProductID,
                attributes.VersionNumber);
  } else {
    std::printf(" opened=1 id=none");
  }
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  HIDP_CAPS caps{};
  if (HidD_GetPreparsedData(device, &preparsed) &&
      HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
    std::printf(" usage=%04x:%04x input=%u output=%u feature=%u", caps.UsagePage, caps.Usage,
                caps.InputReportByteLength, caps.OutputReportByteLength,
                caps.FeatureReportByteLength);
  } else {
    std::printf(" caps=none");
  }
  if (preparsed != nullptr) HidD_FreePreparsedData(preparsed);
  CloseHandle(device);
  std::printf(" path=%s\n", path);
}

void List() {
  GUID guid;
  HidD_GetHidGuid(&guid);
  HDEVINFO set =
      SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    std::printf("listed none error=%lu\n", static_cast<unsigned long>(GetLastError()));
    return;
  }
  int count = 0;
  for (DWORD member = 0;; ++member) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, member, &data)) break;
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    std::vector<char> buffer(size + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr)) {
      std::printf("hid %d detail-error=%lu\n", count++, static_cast<unsigned long>(GetLastError()));
      continue;
    }
    ListOne(detail->DevicePath, count++);
  }
  SetupDiDestroyDeviceInfoList(set);
  std::printf("listed %d\n", count);
}

// Calls SetWebAddr as a stdcall caller does and measures what the call left
// on the stack: a 32-bit host (VB6, Delphi) pushes the three arguments and
// relies on the function to remove them, so anything left over would corrupt
// the caller's frame. The stack pointer is kept in esi, which the callee must
// preserve.
#if defined(__i386__)
struct StackCall {
  SetWebAddrFn function;
  const char* url;
  char* path;
  char* message;
};

int CallLeavingStack(SetWebAddrFn function, const char* url, char* path, char* message,
                     long* left) {
  StackCall call{function, url, path, message};
  int result = 0;
  long bytes = 0;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl 12(%%ebx)\n\t"
      "pushl 8(%%ebx)\n\t"
      "pushl 4(%%ebx)\n\t"
      "call *(%%ebx)\n\t"
      "movl %%esi, %%ecx\n\t"
      "subl %%esp, %%ecx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result), "=c"(bytes)
      : "b"(&call)
      : "edx", "esi", "memory", "cc");
  *left = bytes;
  return result;
}
#endif

void Set(SetWebAddrFn function, const std::string& url, const std::string& path) {
  unsigned char path_buffer[kPathBuffer];
  unsigned char message[kMessageBuffer];
  std::memset(path_buffer, kFill, sizeof path_buffer);
  std::memset(message, kFill, sizeof message);
  std::memcpy(path_buffer, path.c_str(), path.size() + 1);

  const DWORD started = GetTickCount();
#if defined(__i386__)
  long left = 0;
  const int result = CallLeavingStack(function, url.c_str(), reinterpret_cast<char*>(path_buffer),
                                      reinterpret_cast<char*>(message), &left);
#else
  const int result = function(url.c_str(), reinterpret_cast<char*>(path_buffer),
                              reinterpret_cast<char*>(message));
#endif
  const DWORD took = GetTickCount() - started;

  std::printf("set result=%d", result);
#if defined(__i386__)
  std::printf(" stack=%ld", left);
#else
  std::printf(" stack=-");
#endif
  std::printf(" ms=%lu", static_cast<unsigned long>(took));
  PrintHex("message", message, sizeof message);
  PrintHex("path", path_buffer, sizeof path_buffer);
  std::printf("\n");
}

void Bare(const std::string& path, const std::string& reports_hex) {
  std::vector<std::string> reports;
  std::size_t from = 0;
  while (from <= reports_hex.size()) {
    const std::size_t comma = std::min(reports_hex.find(',', from), reports_hex.size());
    std::string report;
    if (!FromHex(reports_hex.substr(from, comma - from).c_str(), &report) || report.empty()) {
      std::printf("bare error=bad-report\n");
      return;
    }
    reports.push_back(report);
    from = comma + 1;
  }
  LARGE_INTEGER frequency, started, ended;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&started);
  HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    std::printf("bare error=open-%lu\n", static_cast<unsigned long>(GetLastError()));
    return;
  }
  int done = 0;
  for (std::string& report : reports) {
    if (!HidD_SetFeature(device, report.data(), static_cast<ULONG>(report.size()))) break;
    std::string answer(report.size(), '\0');
    answer[0] = 1;
    if (!HidD_GetFeature(device, answer.data(), static_cast<ULONG>(answer.size()))) break;
    ++done;
  }
  CloseHandle(device);
  QueryPerformanceCounter(&ended);
  const double ms = 1e3 * static_cast<double>(ended.QuadPart - started.QuadPart) /
                    static_cast<double>(frequency.QuadPart);
  std::printf("bare done=%d of=%zu ms=%.2f\n", done, reports.size(), ms);
}

void Terminate(const char* pid_text) {
  const DWORD pid = static_cast<DWORD>(std::strtoul(pid_text, nullptr, 10));
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  const BOOL ended = process != nullptr && TerminateProcess(process, 9);
  const DWORD error = ended ? 0 : GetLastError();
  if (process != nullptr) CloseHandle(process);
  std::printf("terminated result=%d error=%lu\n", ended ? 1 : 0, static_cast<unsigned long>(error));
}

std::string Beside(const char* file) {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string dir(self, n);
  return dir.substr(0, dir.find_last_of('\\') + 1) + file;
}

}  // namespace

int main() {
  // Whole lines to the driver as soon as they are written, however stdout
  // reaches it.
  std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
  const std::string dll_path = Beside("keyurl.dll");
  HMODULE dll = LoadLibraryA(dll_path.c_str());
  if (dll == nullptr) {
    std::printf("error %s not loaded (%lu)\n", dll_path.c_str(),
                static_cast<unsigned long>(GetLastError()));
    return 2;
  }
  auto function = reinterpret_cast<SetWebAddrFn>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(dll, "SetWebAddr")));
  if (function == nullptr) {
    std::printf("error SetWebAddr not exported\n");
    return 2;
  }
  std::printf("ready %s pid=%lu bits=%u\n", dll_path.c_str(),
              static_cast<unsigned long>(GetCurrentProcessId()),
              static_cast<unsigned>(8 * sizeof(void*)));
  std::fflush(stdout);

  static char line[1 << 17];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    // The second and third words: URL and path for set, path and reports
    // for bare.
    static char command[16], first[1 << 16], second[1 << 16];
    command[0] = first[0] = second[0] = '\0';
    const int fields = std::sscanf(line, "%15s %65535s %65535s", command, first, second);
    std::string url, path;
    if (fields >= 1 && std::strcmp(command, "list") == 0) {
      List();
    } else if (fields == 3 && std::strcmp(command, "set") == 0 && FromHex(first, &url) &&
               FromHex(second, &path) && path.size() < kPathBuffer) {
      Set(function, url, path);
    } else if (fields == 3 && std::strcmp(command, "bare") == 0 && FromHex(first, &path)) {
      Bare(path, second);
    } else if (fields == 2 && std::strcmp(command, "terminate") == 0) {
      Terminate(first);
    } else if (fields >= 1 && std::strcmp(command, "quit") == 0) {
      break;
    } else {
      std::printf("error unknown command: %s\n", line);
    }
    std::fflush(stdout);
  }
  FreeLibrary(dll);
  return 0;
}
