// Helpers shared by the Wine tests: the messages as Wine's own code page 936
// tables encode them, and the HID interfaces Wine lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/winapi.h"

inline const wchar_t kSuccessText[] = L"设置成功。";
inline const wchar_t kLengthText[] = L"输入的网址不能大于255个字符，请重新输入。";
inline const wchar_t kWriteFailureText[] = L"写入加密锁错误，可能是写密码不正确。";

// The text in code page 936, with its terminating NUL.
inline std::string Cp936(const wchar_t* text) {
  const int n = WideCharToMultiByte(936, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(936, 0, text, -1, bytes.data(), n, nullptr, nullptr);
  return bytes;
}

struct HidInterface {
  std::string path;
  bool opened = false;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
};

// Every present HID interface, in the order SetupDi lists them, with the IDs
// that HidD_GetAttributes reports (through whichever hid.dll is loaded).
inline std::vector<HidInterface> ListHidInterfaces() {
  std::vector<HidInterface> list;
  GUID guid;
  HidD_GetHidGuid(&guid);
  HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return list;
  for (DWORD member = 0;; ++member) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, member, &data)) break;
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    std::vector<char> buffer(size + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr)) continue;
    HidInterface entry;
    entry.path = detail->DevicePath;
    HANDLE device = CreateFileA(entry.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device != INVALID_HANDLE_VALUE) {
      HIDD_ATTRIBUTES attributes{};
      attributes.Size = sizeof attributes;
      if (HidD_GetAttributes(device, &attributes)) {
        entry.opened = true;
        entry.vendor = attributes.VendorID;
        entry.product = attributes.ProductID;
      }
      CloseHandle(device);
    }
    list.push_back(entry);
  }
  SetupDiDestroyDeviceInfoList(set);
  return list;
}

inline std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

constexpr std::uint16_t kWineHidVendor = 0x845e;
