// A C++ host: the same header as C, the buffers as std::array, the message
// decoded from GBK into a std::string of UTF-8.
//
//   example_cpp URL [DEVICE_PATH]
//
// Prints the return value, the path buffer and the message; exits 0 when the
// address was stored, 1 when not, 2 on wrong usage.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

// docs-begin: cpp
#include "keyurl.h"  // extern "C"; WINAPI (stdcall) on Windows

// The message is GBK (code page 936) whatever the system's code page is.
std::string MessageAsUtf8(const char* gbk) {
#ifdef _WIN32
  std::array<wchar_t, 64> wide{};
  std::array<char, 192> utf8{};
  if (MultiByteToWideChar(936, 0, gbk, -1, wide.data(), static_cast<int>(wide.size())) == 0 ||
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, utf8.data(), static_cast<int>(utf8.size()),
                          nullptr, nullptr) == 0)
    return {};
  return utf8.data();
#else
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::array<char, 192> utf8{};
  char* in = const_cast<char*>(gbk);
  char* out = utf8.data();
  std::size_t in_left = std::strlen(gbk), out_left = utf8.size() - 1;
  const bool converted = iconv(cd, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  return converted ? std::string(utf8.data(), out) : std::string();
#endif
}

struct WebAddrResult {
  int returned;
  std::string device_path;
  std::string message;
};

// device_path: empty to let the library find the key.
WebAddrResult StoreWebAddr(const std::string& url, const std::string& device_path) {
  std::array<char, 260> path{};  // a device interface path fits MAX_PATH
  std::array<char, 42> message{};
  device_path.copy(path.data(), path.size() - 1);
  const int returned = SetWebAddr(url.c_str(), path.data(), message.data());
  return {returned, path.data(), MessageAsUtf8(message.data())};
}
// docs-end: cpp

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s URL [DEVICE_PATH]\n", argv[0]);
    return 2;
  }
  const std::string device_path = argc == 3 ? argv[2] : "";
  if (device_path.size() >= 260) {
    std::fprintf(stderr, "device path too long\n");
    return 2;
  }
  const WebAddrResult result = StoreWebAddr(argv[1], device_path);
  std::printf("SetWebAddr returned %d\n", result.returned);
  std::printf("device path: %s\n", result.device_path.c_str());
  std::printf("message: %s\n", result.message.c_str());
  return result.returned == 1 ? 0 : 1;
}
